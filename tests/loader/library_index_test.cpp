#include "loader/library_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "loader/text_rules.h"
#include "platform/task_pool.h"
#include "serato/decks.h"

namespace vantrel {

// Plan steps as text in failure messages.
void PrintTo(const PlanStep& step, std::ostream* os) {
  *os << step.label << " [";
  for (std::size_t i = 0; i < step.words.size(); ++i) *os << (i ? ", " : "") << step.words[i];
  *os << "]";
}

namespace {

namespace fs = std::filesystem;
using SeratoDB::Asset;
using Words = std::vector<std::string>;

SeratoDB::Row row(std::vector<std::pair<std::string, std::string>> columns) {
  SeratoDB::Row r;
  for (auto& [k, v] : columns) r.set(k, v);
  return r;
}

Asset asset(int64_t id, std::string name, std::string artist, std::string album = "",
            std::string genre = "") {
  return SeratoDB::assetFromRow(row({{"id", std::to_string(id)},
                                     {"name", std::move(name)},
                                     {"artist", std::move(artist)},
                                     {"album", std::move(album)},
                                     {"genre", std::move(genre)}}));
}

TEST(AssetFromRow, ReadsIdAsStrictBase10Integer) {
  const struct {
    const char* text;
    int64_t id;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"12a", 0},
      {" 12", 0},
      {"12 ", 0},
      {"1.0", 0},
      {"1e3", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"\u0661", 0},  // an Arabic-Indic digit is not a decimal digit here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SeratoDB::assetFromRow(row({{"id", c.text}})).id, c.id);
  }
  EXPECT_EQ(SeratoDB::assetFromRow(row({{"name", "x"}})).id, 0);
}

TEST(AssetFromRow, ComputesTheKeys) {
  const Asset a = asset(5, "  Caf\u00e9  Noir ", "BEYONC\u00c9", "Alb\u00fcm", "Hip-Hop");
  EXPECT_EQ(a.id, 5);
  EXPECT_EQ(a.name, "  Caf\u00e9  Noir ");
  EXPECT_EQ(a.artist, "BEYONC\u00c9");
  EXPECT_EQ(a.hay, "  cafe  noir  beyonce album hip-hop");
  EXPECT_EQ(a.nName, "caf\u00e9 noir");
  EXPECT_EQ(a.nArtist, "beyonc\u00e9");

  // Missing columns read as empty texts; the hay still carries their separators.
  const Asset bare = SeratoDB::assetFromRow(row({{"id", "1"}, {"name", "Song"}}));
  EXPECT_EQ(bare.artist, "");
  EXPECT_EQ(bare.hay, "song   ");
  EXPECT_EQ(bare.nArtist, "");
}

TEST(Library, BuiltFromRowsHoldsWhatAssetFromRowGives) {
  SeratoDB::Rows rows;
  const std::vector<std::vector<std::string>> fields = {
      {"1", "Closer (Clean)", "Alpha & Beta", "Album", "House"},
      {"2", "F\u00fcr Immer", "Sof\u00eda Chen", "", "Jersey Club"},
      {"3", "\u5b87\u591a\u7530", "\u30d2\u30ab\u30eb", "\u039f\u0394\u039f\u03a3", ""},
      {"x", "Cafe\u0301\u00A0 Noir", "\U0001F525 DJ", "Caf\u00e9", "\u0130"},
      {"5", "", "", "", ""},
  };
  for (const auto& f : fields)
    rows.push_back(
        row({{"id", f[0]}, {"name", f[1]}, {"artist", f[2]}, {"album", f[3]}, {"genre", f[4]}}));
  rows.push_back(row({{"id", "6"}, {"name", "No Album Column"}, {"artist", "Z"}}));
  // Enough rows for the build to be shared out to several threads and for the count to be
  // split in two across the parts they built.
  for (int i = 0; i < 24000; ++i) rows.push_back(rows[i % 6]);
  TaskPool pool(4);
  const std::optional<Library> built = buildLibrary(rows, pool);
  ASSERT_TRUE(built);
  const Library& lib = *built;
  ASSERT_EQ(lib.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(lib.asset(i), SeratoDB::assetFromRow(rows[i])) << "row " << i;
  }
  EXPECT_EQ(lib.assets().size(), rows.size());
  EXPECT_EQ(lib.matchCount({"cafe", "noir"}), 1 + 24000 / 6);
  EXPECT_EQ(lib.matchCount({"o"}), 4 * (1 + 24000 / 6));  // not the Greek or empty rows
  EXPECT_EQ(lib.exactMatches("no album column", "").size(), 1 + 24000 / 6);
}

TEST(Library, MatchCountNeedsEveryFoldedWord) {
  const Library lib({asset(1, "Lovely Day", "Bill Withers"), asset(2, "Love Me Do", "The Beatles"),
                     asset(3, "Caf\u00e9 del Mar", "Energy 52", "Trance"),
                     asset(4, "Day Tripper", "The Beatles")});
  const struct {
    const char* name;
    Words words;
    int64_t expected;
  } cases[] = {
      {"inside a longer word", {"love"}, 2},
      {"every word needed", {"love", "day"}, 1},
      {"case and accents folded on both sides", {"CAF\u00c9"}, 1},
      {"bare word finds accented hay", {"cafe", "trance"}, 1},
      {"artist field", {"beatles"}, 2},
      {"no words", {}, 0},
      {"only empty words", {"", ""}, 0},
      {"empty words ignored", {"", "beatles", ""}, 2},
      {"absent word", {"beatles", "zebra"}, 0},
      {"never across two tracks", {"withers  love"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lib.matchCount(c.words), c.expected);
  }
}

TEST(Library, LargeScanAgreesWithTrackByTrackCount) {
  // Big enough for the scan to be split across threads.
  std::vector<Asset> assets;
  for (int i = 0; i < 40000; ++i)
    assets.push_back(asset(i + 1, "Song " + std::to_string(i) + (i % 7 ? " Remix" : " Edit"),
                           i % 3 ? "Alpha" : "Beta Crew", "Album " + std::to_string(i % 101),
                           i % 2 ? "House" : "Hip-Hop"));
  TaskPool pool(4);
  const Library lib(assets, &pool);
  for (const Words& words : {Words{"song"}, Words{"remix", "beta"}, Words{"edit", "house", "99"},
                             Words{"album 100", "crew"}, Words{"e"}, Words{"nowhere"}}) {
    SCOPED_TRACE(words.front());
    std::vector<std::string> keys;
    for (const auto& w : words) keys.push_back(fold(w));
    const auto naive = std::count_if(assets.begin(), assets.end(), [&](const Asset& a) {
      return std::all_of(keys.begin(), keys.end(),
                         [&](const std::string& k) { return a.hay.find(k) != std::string::npos; });
    });
    EXPECT_EQ(lib.matchCount(words), naive);
  }
}

TEST(Library, ShortKeysNeverMatchAcrossTwoHays) {
  // Keys of one or two byte pairs skip the signatures and scan the joined buffer.
  Asset first = asset(1, "", "");
  first.hay = "xa";
  Asset second = asset(2, "", "");
  second.hay = "by";
  const Library lib({first, second});
  EXPECT_EQ(lib.matchCount({"ab"}), 0);
  EXPECT_EQ(lib.matchCount({"a", "b"}), 0);
  EXPECT_EQ(lib.matchCount({"xa"}), 1);
  EXPECT_EQ(lib.matchCount({"y"}), 1);
  EXPECT_EQ(lib.matchCount({"x", "a"}), 1);
  // A key holding a NUL must not match the framing between two hays.
  EXPECT_EQ(lib.matchCount({std::string("a\0", 2)}), 0);
  EXPECT_EQ(lib.matchCount({std::string("a\0b", 3)}), 0);
}

TEST(Library, HayWithItsOwnNulStillCountsAsOneTrack) {
  Asset odd = asset(1, "a", "b");
  odd.hay = std::string("left\0right", 10);
  const Library lib({odd, asset(2, "right", "x")});
  EXPECT_EQ(lib.matchCount({"left", "right"}), 1);
  EXPECT_EQ(lib.matchCount({"right"}), 2);
  EXPECT_EQ(lib.matchCount({"t", "l"}), 1);
  EXPECT_EQ(lib.matchCount({"ri"}), 2);
}

TEST(Library, ExactMatchesCompareNormalisedNameAndArtist) {
  const Library lib({asset(1, "Closer", "Alpha & Beta"), asset(2, "  CLOSER ", "Alpha"),
                     asset(3, "Closer", ""), asset(4, "Closer (Clean)", "Alpha"),
                     asset(5, "Closer", "Gamma")});
  auto ids = [&](std::string_view title, std::string_view artist) {
    std::vector<int64_t> out;
    for (const auto& a : lib.exactMatches(title, artist)) out.push_back(a.id);
    return out;
  };
  EXPECT_THAT(ids("closer", ""), ::testing::ElementsAre(1, 2, 3, 5));
  EXPECT_THAT(ids("Closer", "alpha"), ::testing::ElementsAre(1, 2));  // equal or contains
  EXPECT_THAT(ids("Closer", "Alpha & Beta & Gamma"), ::testing::ElementsAre(1, 2, 5));
  EXPECT_THAT(ids("Closer", "Delta"), ::testing::ElementsAre());  // no artist matches none
  EXPECT_THAT(ids("Closer (Clean)", "ALPHA"), ::testing::ElementsAre(4));
  EXPECT_THAT(ids("  ", "Alpha"), ::testing::ElementsAre());
}

TEST(AddStep, SkipsEmptyAndRepeatedWordLists) {
  std::vector<PlanStep> plan;
  addStep(plan, "TITLE + ARTIST", {"Closer", "Alpha"});
  addStep(plan, "TITLE", {});
  addStep(plan, "TITLE", {"Closer", "Alpha"});
  addStep(plan, "ARTIST", {"closer", "Alpha"});  // the comparison is case-sensitive
  EXPECT_EQ(plan, (std::vector<PlanStep>{{"TITLE + ARTIST", {"Closer", "Alpha"}},
                                         {"ARTIST", {"closer", "Alpha"}}}));
}

// A temporary home folder with Serato 5's master.sqlite, the process clock faked.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("vantrel-index-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    const char* old = getenv("HOME");
    if (old) oldHome_ = old;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (oldHome_.empty())
      unsetenv("HOME");
    else
      setenv("HOME", oldHome_.c_str(), 1);
    fs::remove_all(home_);
  }

  // Runs statements on master.sqlite, creating it and its folder.
  void exec(const std::string& sql) {
    const fs::path db = SeratoDB::masterDatabase();
    fs::create_directories(db.parent_path());
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  void createFull() {
    exec(
        "CREATE TABLE asset (id INTEGER PRIMARY KEY, name TEXT, artist TEXT, album TEXT,"
        " genre TEXT, bpm REAL)");
  }
  void add(int64_t id, const std::string& name, const std::string& artist,
           const std::string& album = "", const std::string& genre = "") {
    exec("INSERT INTO asset (id, name, artist, album, genre) VALUES (" + std::to_string(id) +
         ", '" + name + "', '" + artist + "', '" + album + "', '" + genre + "')");
  }
  std::vector<int64_t> ids() {
    std::vector<int64_t> out;
    for (const auto& a : SeratoDB::assets(index_)) out.push_back(a.id);
    return out;
  }

  fs::path home_;
  std::string oldHome_;
  vantrel::testing::FakeClock clock_;
  ScopedClock scoped_{clock_};
  TaskPool pool_;
  LibraryIndex index_{pool_};
};

TEST_F(IndexTest, ReadsEveryAssetRowWithItsKeysAndSaysHowMany) {
  createFull();
  add(3, "Caf\u00e9 Noir", "Alpha", "Night Album", "House");
  add(1, "Closer", "Beta");
  add(2, "Closer", "Beta");  // duplicates stay: they are separate rows
  ::testing::internal::CaptureStdout();
  const auto list = SeratoDB::assets(index_);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Vantrel LOAD] Serato library: 3 songs\n");
  ASSERT_EQ(list.size(), 3u);
  std::vector<int64_t> got;
  for (const auto& a : list) got.push_back(a.id);
  EXPECT_THAT(got, ::testing::UnorderedElementsAre(1, 2, 3));
  const auto cafe =
      std::find_if(list.begin(), list.end(), [](const Asset& a) { return a.id == 3; });
  EXPECT_EQ(*cafe, asset(3, "Caf\u00e9 Noir", "Alpha", "Night Album", "House"));
  EXPECT_EQ(SeratoDB::matchCount(index_, {"cafe", "house"}), 1);
  EXPECT_EQ(SeratoDB::matchCount(index_, {"closer"}), 2);
}

// The index reads its rows by position, many thousand at a time: every asset, in row order,
// is what assetFromRow makes of the same row, across those batches and for NULLs, accents and
// bytes that are no UTF-8.
TEST_F(IndexTest, RowsReadInBatchesGiveWhatAssetFromRowGives) {
  createFull();
  exec(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40000) "
      "INSERT INTO asset (id, name, artist, album, genre) SELECT x, 'Song ' || x, "
      "CASE x % 4 WHEN 0 THEN 'Caf\u00e9 Crew' WHEN 1 THEN NULL WHEN 2 THEN CAST(x'41ff' AS TEXT)"
      " ELSE 'Band ' || (x % 50) END, CASE WHEN x % 7 = 0 THEN NULL ELSE 'Album' END, 'House' "
      "FROM c");
  const auto rows = SeratoDB::query(SeratoDB::masterDatabase(),
                                    "SELECT id, name, artist, album, genre FROM asset", 400000);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 40000u);
  ::testing::internal::CaptureStdout();
  const auto list = SeratoDB::assets(index_);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(list.size(), rows->size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    ASSERT_EQ(list[i], assetFromRow((*rows)[i])) << "row " << i;
  }
}

TEST_F(IndexTest, FallsBackToNameAndArtistWithoutAlbumOrGenre) {
  exec(
      "CREATE TABLE asset (id INTEGER PRIMARY KEY, name TEXT, artist TEXT);"
      "INSERT INTO asset VALUES (7, 'Levels', 'Avicii');");
  const auto list = SeratoDB::assets(index_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 7);
  EXPECT_EQ(list[0].hay, "levels avicii  ");
}

TEST_F(IndexTest, KeepsTheListFor900SecondsThenRereads) {
  createFull();
  add(1, "One", "A");
  EXPECT_THAT(ids(), ::testing::ElementsAre(1));
  add(2, "Two", "B");
  clock_.advance(899.5);
  EXPECT_THAT(ids(), ::testing::ElementsAre(1));  // still cached
  clock_.advance(0.5);
  EXPECT_THAT(ids(), ::testing::ElementsAre(1, 2));
  // The refresh restarted the 900 seconds.
  add(3, "Three", "C");
  clock_.advance(600);
  EXPECT_THAT(ids(), ::testing::ElementsAre(1, 2));
  // An unchanged database gives an equal list.
  exec("DELETE FROM asset WHERE id = 3");
  clock_.advance(1000);
  const auto before = SeratoDB::assets(index_);
  clock_.advance(1000);
  EXPECT_EQ(SeratoDB::assets(index_), before);
}

TEST_F(IndexTest, DatabaseThatBecameEmptyOrUnreadableKeepsTheOlderList) {
  createFull();
  add(1, "One", "A");
  add(2, "Two", "B");
  EXPECT_THAT(ids(), ::testing::ElementsAre(1, 2));
  exec("DELETE FROM asset");
  clock_.advance(901);
  ::testing::internal::CaptureStdout();
  EXPECT_THAT(ids(), ::testing::ElementsAre(1, 2));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(SeratoDB::matchCount(index_, {"two"}), 1);
  // The time stayed old, so the next call reads again at once.
  add(5, "Five", "E");
  EXPECT_THAT(ids(), ::testing::ElementsAre(5));

  clock_.advance(901);
  exec("DROP TABLE asset");
  EXPECT_THAT(ids(), ::testing::ElementsAre(5));
  fs::remove(SeratoDB::masterDatabase());
  EXPECT_THAT(ids(), ::testing::ElementsAre(5));
}

TEST_F(IndexTest, WithoutDatabaseTheIndexIsEmptyAndNothingIsCreated) {
  EXPECT_TRUE(SeratoDB::assets(index_).empty());
  EXPECT_EQ(SeratoDB::matchCount(index_, {"closer"}), 0);
  EXPECT_TRUE(SeratoDB::exactMatches(index_, "Closer", "").empty());
  EXPECT_FALSE(fs::exists(SeratoDB::masterDatabase()));
  // Once the database appears it is read at once: an empty list is never cached.
  createFull();
  add(1, "Closer", "Alpha");
  EXPECT_THAT(ids(), ::testing::ElementsAre(1));
}

// The program ending: no read starts, a build under way is left unfinished, and whatever the
// index held stays.
TEST_F(IndexTest, AStopLeavesTheIndexAsItWas) {
  createFull();
  add(1, "Closer", "Alpha");
  std::stop_source stop;
  LibraryIndex index(pool_, stop.get_token());
  ASSERT_EQ(index.current()->size(), 1u);
  add(2, "Levels", "Avicii");
  clock_.advance(901);
  stop.request_stop();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(index.current()->size(), 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  SeratoDB::Rows rows(5000, SeratoDB::Row::fromUniqueColumns({{"id", "1"}, {"name", "x"}}));
  EXPECT_FALSE(buildLibrary(rows, pool_, stop.get_token()).has_value());
}

TEST_F(IndexTest, CallsDuringAReadWaitForItAndShareItsResult) {
  createFull();
  std::string sql = "BEGIN;";
  for (int i = 1; i <= 20000; ++i)
    sql += "INSERT INTO asset (id, name, artist) VALUES (" + std::to_string(i) + ", 'Song " +
           std::to_string(i) + "', 'Artist');";
  exec(sql + "COMMIT;");
  ::testing::internal::CaptureStdout();
  std::vector<std::shared_ptr<const Library>> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([this, &s] { s = index_.current(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Vantrel LOAD] Serato library: 20000 songs\n");
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->size(), 20000u);
}

TEST_F(IndexTest, ExactMatchesGiveTheLibrarySpellingAndIds) {
  createFull();
  add(12, "Closer", "The Alpha & Beta");
  add(40, "CLOSER", "Alpha & Beta");
  add(41, "Closer", "Gamma");
  const auto ex = SeratoDB::exactMatches(index_, "closer ", "alpha & beta");
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0].id, 12);
  EXPECT_EQ(ex[0].name, "Closer");
  EXPECT_EQ(ex[0].artist, "The Alpha & Beta");
  EXPECT_EQ(ex[1].id, 40);
}

struct PlanCase {
  const char* name;
  std::string title, artist;
  std::vector<PlanStep> plan;
};

TEST_F(IndexTest, PlanWithoutLibraryUsesTheRequestsOwnWords) {
  const PlanCase cases[] = {
      {"example",
       "Closer (Clean Intro)",
       "Alpha & Beta",
       {{"TITLE + ARTIST", {"Closer", "Alpha"}}, {"TITLE", {"Closer"}}, {"ARTIST", {"Alpha"}}}},
      {"title only a bracket group",
       "(Intro)",
       "Alpha",
       {{"TITLE + ARTIST", {"Intro", "Alpha"}}, {"TITLE", {"Intro"}}, {"ARTIST", {"Alpha"}}}},
      {"primary artist empty: the full artist",
       "Closer",
       " x Beta",
       {{"TITLE + ARTIST", {"Closer"}}, {"ARTIST", {"x", "Beta"}}}},
      {"artist only separators: no artist step", "Closer", "&&", {{"TITLE + ARTIST", {"Closer"}}}},
      {"artist words repeating the title are dropped",
       "Closer Alpha",
       "alpha",
       {{"TITLE + ARTIST", {"Closer", "Alpha"}}, {"ARTIST", {"alpha"}}}},
      {"no usable words", "!! ? (", "", {}},
      {"one-letter fragments", "a's b's", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchPlan(index_, c.title, c.artist), c.plan);
  }
}

TEST_F(IndexTest, PlanChoosesTheNarrowingArtistAndVersionWords) {
  createFull();
  // [Closer, Alpha] matches 5, [Closer, Alpha, Beta] 2, adding Clean 1, adding Intro 0.
  add(1, "Closer", "Alpha & Beta", "", "Clean");
  add(2, "Closer", "Alpha & Beta");
  add(3, "Closer", "Alpha");
  add(4, "Closer", "Alpha", "Intro Album");
  add(5, "Closer (Extended)", "Alpha");
  add(6, "Closer", "Gamma & Beta");
  EXPECT_EQ(
      searchPlan(index_, "Closer (Clean Intro)", "Alpha & Beta"),
      (std::vector<PlanStep>{{"TITLE + ARTIST + VERSION", {"Closer", "Alpha", "Beta", "Clean"}},
                             {"TITLE + ARTIST", {"Closer", "Alpha", "Beta"}},
                             {"TITLE", {"Closer"}},
                             {"ARTIST", {"Alpha"}}}));
  // The full artist that would lose every match is not used, and a version word that
  // leaves nothing is not added.
  EXPECT_EQ(
      searchPlan(index_, "Closer (Remix)", "Alpha & Delta"),
      (std::vector<PlanStep>{
          {"TITLE + ARTIST", {"Closer", "Alpha"}}, {"TITLE", {"Closer"}}, {"ARTIST", {"Alpha"}}}));
  // A version word the base already holds is skipped; the next one narrows.
  EXPECT_EQ(searchPlan(index_, "Closer (Alpha Extended)", "Alpha"),
            (std::vector<PlanStep>{{"TITLE + ARTIST + VERSION", {"Closer", "Alpha", "Extended"}},
                                   {"TITLE + ARTIST", {"Closer", "Alpha"}},
                                   {"TITLE", {"Closer"}},
                                   {"ARTIST", {"Alpha"}}}));
}

// Songs in other scripts: their words are typed as they are spelled, counted in the folded
// hays whatever their case, and narrowed by version words like any other.
TEST_F(IndexTest, PlanAndCountsForCyrillicAndJapaneseSongs) {
  const std::string mama = "\u041c\u0430\u043c\u0430";                // Мама
  const std::string ivan = "\u0418\u0432\u0430\u043d";                // Иван
  const std::string kupala = "\u041a\u0443\u043f\u0430\u043b\u0430";  // Купала
  const std::string yoru = "\u591c\u306b\u99c6\u3051\u308b";          // 夜に駆ける
  const std::string ai = "\u611b";                                    // 愛
  createFull();
  add(1, mama, ivan + " " + kupala);
  add(2, mama + " (Remix)", ivan + " " + kupala);
  add(3, "\u041f\u0430\u043f\u0430", ivan + " " + kupala);  // Папа
  add(4, mama, "\u0414\u0440\u0443\u0433\u043e\u0439");     // another artist
  add(5, yoru, "YOASOBI");
  add(6, yoru + " (Remix)", "YOASOBI");
  add(7, "\u7fa4\u9752", "YOASOBI");  // 群青
  add(8, ai, "Someone");

  EXPECT_EQ(searchPlan(index_, mama + " (Remix)", ivan + " " + kupala),
            (std::vector<PlanStep>{{"TITLE + ARTIST + VERSION", {mama, ivan, kupala, "Remix"}},
                                   {"TITLE + ARTIST", {mama, ivan, kupala}},
                                   {"TITLE", {mama}},
                                   {"ARTIST", {ivan, kupala}}}));
  EXPECT_EQ(searchPlan(index_, yoru + " (Remix)", "YOASOBI"),
            (std::vector<PlanStep>{{"TITLE + ARTIST + VERSION", {yoru, "YOASOBI", "Remix"}},
                                   {"TITLE + ARTIST", {yoru, "YOASOBI"}},
                                   {"TITLE", {yoru}},
                                   {"ARTIST", {"YOASOBI"}}}));
  // A Latin name written against the Japanese title, without a space.
  EXPECT_EQ(searchPlan(index_, "YOASOBI" + yoru, ""),
            (std::vector<PlanStep>{{"TITLE + ARTIST", {"YOASOBI", yoru}}}));
  EXPECT_EQ(searchPlan(index_, ai, ""), (std::vector<PlanStep>{{"TITLE + ARTIST", {ai}}}));

  const struct {
    const char* name;
    Words words;
    int64_t count;
  } counts[] = {
      {"title and artist", {mama, ivan, kupala}, 2},
      {"with the version word", {mama, ivan, kupala, "Remix"}, 1},
      {"title alone", {mama}, 3},
      {"upper case", {"\u041c\u0410\u041c\u0410"}, 3},
      {"lower case", {"\u043c\u0430\u043c\u0430"}, 3},
      {"artist", {ivan, kupala}, 3},
      {"Japanese title and artist", {yoru, "YOASOBI"}, 2},
      {"part of a Japanese title", {"\u591c\u306b"}, 2},
      {"Japanese title with its version", {yoru, "YOASOBI", "Remix"}, 1},
      {"one CJK character", {ai}, 1},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SeratoDB::matchCount(index_, c.words), c.count);
  }
}

TEST_F(IndexTest, PlanKeepsAtMostThreeVersionWords) {
  createFull();
  // Each of w1..w4 halves the matches, so each narrows while two or more remain.
  for (int i = 0; i < 32; ++i) {
    std::string genre;
    for (int b = 0; b < 4; ++b)
      if (i & (1 << b)) genre += " w" + std::to_string(b + 1);
    add(i + 1, "Closer", "Alpha", "", genre);
  }
  const auto plan = searchPlan(index_, "Closer (w1 w2 w3 w4)", "Alpha");
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan[0], (PlanStep{"TITLE + ARTIST + VERSION", {"Closer", "Alpha", "w1", "w2", "w3"}}));
}

}  // namespace
}  // namespace vantrel
