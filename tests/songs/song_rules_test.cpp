// The song rules against song_cases.json, the one table of cases the page's own rules
// (page/logic.js, tests/page/songs.test.js) are held to as well: a case added there runs on both.
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "songs/song_key.h"

namespace vantrel::songs {
namespace {

using nlohmann::json;

// One list of the table; none when the file is missing or malformed (SongCases fails then).
std::vector<json> cases(const char* list) {
  static const json table = [] {
    std::ifstream in(VANTREL_SOURCE_DIR "/tests/songs/song_cases.json");
    return json::parse(in, nullptr, false);
  }();
  if (!table.is_object() || !table.contains(list) || !table[list].is_array()) return {};
  return table[list].get<std::vector<json>>();
}

std::u16string units(const json& s) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(s.get<std::string>());
  return {u.getBuffer(), static_cast<std::size_t>(u.length())};
}

std::string utf8(std::u16string_view s) {
  std::string out;
  icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}

TEST(SongCases, EveryListIsThereAndNoTwoSongsShareAKey) {
  for (const char* list : {"coreTitle", "allArtists", "fileTitle", "songs"}) {
    EXPECT_FALSE(cases(list).empty()) << list;
  }
  // Tracks of different songs must not group: the table's songs need keys of their own.
  std::set<std::string> keys;
  for (const json& song : cases("songs")) {
    EXPECT_TRUE(keys.insert(song["key"].get<std::string>()).second) << song["key"];
  }
}

// Each case is [input, expected]; the failure prints the case.
class CoreTitle : public ::testing::TestWithParam<json> {};
TEST_P(CoreTitle, CutsTagsCreditsAndPunctuation) {
  EXPECT_EQ(utf8(coreTitle(units(GetParam()[0]))), GetParam()[1]);
}
INSTANTIATE_TEST_SUITE_P(Table, CoreTitle, ::testing::ValuesIn(cases("coreTitle")));

// The native side needs only the main artist: the first of all the artists the page names.
class MainArtist : public ::testing::TestWithParam<json> {};
TEST_P(MainArtist, IsTheFirstOfAllArtists) {
  const json& all = GetParam()[1];
  EXPECT_EQ(utf8(mainArtist(units(GetParam()[0]))), all.empty() ? json("") : all[0]);
}
INSTANTIATE_TEST_SUITE_P(Table, MainArtist, ::testing::ValuesIn(cases("allArtists")));

class FileTitle : public ::testing::TestWithParam<json> {};
TEST_P(FileTitle, DropsAShortExtension) {
  EXPECT_EQ(utf8(fileTitle(units(GetParam()[0]))), GetParam()[1]);
}
INSTANTIATE_TEST_SUITE_P(Table, FileTitle, ::testing::ValuesIn(cases("fileTitle")));

// {"key", "tracks": [[title, artist]...]}: every version of the song has its key.
class SongKey : public ::testing::TestWithParam<json> {};
TEST_P(SongKey, EveryVersionHasItsSongsKey) {
  for (const json& track : GetParam()["tracks"]) {
    EXPECT_EQ(utf8(songKey(units(track[0]), units(track[1]))), GetParam()["key"]) << track;
  }
}
INSTANTIATE_TEST_SUITE_P(Table, SongKey, ::testing::ValuesIn(cases("songs")));

// The library's keys (SongKeys) are the same keys, over the whole table in one run: a credit
// seen before takes its remembered main artist, and no key keeps a part of the one before.
TEST(SongKeys, AreSongKeyForEveryTrackOfTheTable) {
  SongKeys keys;
  for (int round = 0; round < 2; ++round) {
    for (const json& song : cases("songs")) {
      for (const json& track : song["tracks"]) {
        EXPECT_EQ(utf8(keys.of(units(track[0]), units(track[1]))), song["key"]) << track;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::songs
