// Reading a home as the substitute Serato does: the asset table, else database V2; crates
// matched to tracks by path; what the history leaves on the decks; files that are not files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "browser.h"
#include "fixture/fixture.h"
#include "library.h"
#include "support/samples.h"
#include "support/temp_home.h"

namespace decksim {
namespace {

namespace fs = std::filesystem;
namespace fixture = vantrel::fixture;
using vantrel::testing::hasSample;
using vantrel::testing::samples;
using vantrel::testing::TempDir;

TEST(Library, FromAssetsElseDatabaseV2WithCratesAndDecks) {
  for (bool master : {true, false}) {
    SCOPED_TRACE(master ? "master.sqlite" : "database V2");
    TempDir home;
    fixture::HomeOptions o;
    o.tracks = 120;
    o.historyRows = 20;
    o.master = master;
    o.deck1 = 4;
    o.deck2 = fixture::kEmptyDeck;
    const auto w = fixture::writeHome(home.path(), o);
    const Library lib = readLibrary(home.path());
    EXPECT_EQ(lib.source, master ? "master.sqlite" : "database V2");
    ASSERT_EQ(lib.tracks.size(), w.tracks.size());
    for (std::size_t i : {std::size_t{0}, std::size_t{77}, w.tracks.size() - 1}) {
      SCOPED_TRACE(i);
      const LibraryTrack& t = lib.tracks[i];
      EXPECT_EQ(t.id, w.tracks[i].id);
      EXPECT_EQ(t.title, w.tracks[i].title);
      EXPECT_EQ(t.artist, w.tracks[i].artist);
      EXPECT_EQ(t.album, w.tracks[i].album);
      EXPECT_EQ(t.genre, w.tracks[i].genre);
      EXPECT_EQ(t.key, w.tracks[i].key);
      EXPECT_EQ(t.path, w.tracks[i].path);
      EXPECT_NEAR(t.bpm, w.tracks[i].bpm, 0.01);
      EXPECT_NEAR(t.seconds, static_cast<double>(w.tracks[i].lengthMs) / 1000, 1.0);
      EXPECT_FALSE(t.folded.empty());
    }
    // Crates by name, a nested crate just after its parent, each track found by its path.
    ASSERT_EQ(lib.crates.size(), w.crates.size());
    for (const Crate& c : lib.crates) {
      SCOPED_TRACE(c.name);
      const auto wanted = std::find_if(w.crates.begin(), w.crates.end(),
                                       [&c](const auto& s) { return s.name == c.name; });
      ASSERT_NE(wanted, w.crates.end());
      EXPECT_EQ(c.tracks, wanted->tracks);
    }
    const auto parent = std::find_if(lib.crates.begin(), lib.crates.end(),
                                     [](const Crate& c) { return c.name == "Fresh Picks"; });
    ASSERT_NE(parent, lib.crates.end());
    ASSERT_NE(parent + 1, lib.crates.end());
    EXPECT_EQ((parent + 1)->name, "Fresh Picks%%Bangers");

    const auto loads = readOpenLoads(fixture::masterPath(home.path()));
    if (master) {
      ASSERT_EQ(loads.size(), 1u);
      EXPECT_EQ(loads[0].deck, 1);
      EXPECT_EQ(loads[0].title, w.tracks[4].title);
      EXPECT_EQ(loads[0].assetId, w.tracks[4].id);
    } else {
      EXPECT_TRUE(loads.empty());
    }
  }
}

// Without master.sqlite the browser lists the home's database V2 and each drive's after it, as
// the program merges them: a drive's paths made whole, so a home crate naming one finds it.
TEST(Library, EveryDrivesDatabaseV2FollowsTheHomes) {
  vantrel::testing::TempHome home;
  fixture::HomeOptions o;
  o.tracks = 30;
  o.master = false;
  o.historyRows = 0;
  o.crates = 0;
  const auto w = fixture::writeHome(home.path(), o);
  fixture::DriveOptions d;
  d.tracks = 12;
  d.bareNames = true;
  const fs::path usb = home.drives() / "USB";
  const auto drive = fixture::writeDrive(usb, d);
  const std::string whole = (usb / drive.tracks[5].path).relative_path().string();
  vantrel::testing::writeFile(fixture::subcratesFolder(home.path()) / "Gig.crate",
                              fixture::crateFile({"/" + whole}));

  const Library lib = readLibrary(home.path());
  EXPECT_EQ(lib.source, "database V2");
  ASSERT_EQ(lib.tracks.size(), w.tracks.size() + drive.tracks.size());
  const LibraryTrack& first = lib.tracks[w.tracks.size()];
  EXPECT_EQ(first.title, drive.tracks[0].title);
  EXPECT_EQ(first.id, static_cast<int64_t>(w.tracks.size()) + 1);
  EXPECT_EQ(first.fileName, drive.tracks[0].fileName);
  EXPECT_EQ(lib.tracks[w.tracks.size() + 5].path, whole);
  EXPECT_EQ(lib.tracks[0].path, w.tracks[0].path);  // the home's as they were
  ASSERT_EQ(lib.crates.size(), 1u);
  EXPECT_EQ(lib.crates[0].tracks, std::vector<std::size_t>{w.tracks.size() + 5});

  // The browser lists a drive's song for its title.
  Browser browser(lib);
  browser.setSearch(drive.tracks[5].title);
  const auto& rows = browser.rows();
  EXPECT_NE(std::find(rows.begin(), rows.end(), w.tracks.size() + 5), rows.end());

  // Taken out, the drive's songs go.
  fs::remove_all(usb);
  EXPECT_EQ(readLibrary(home.path()).tracks.size(), w.tracks.size());
}

TEST(Library, RealCratesAndFilesThatAreNotFiles) {
  const fs::path drive = "Holzhaus__triseratops/tests/data/library/usb_drive/_Serato_";
  if (hasSample(drive)) {
    const fs::path real = samples() / drive;
    std::ifstream in(real / "Subcrates" / "French House.crate", std::ios::binary);
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    const auto paths = cratePaths(bytes);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "ALAN BRAXE - INTRO ( Max Padovani Remix).mp3");
    // The drive's library file alone: tracks from database V2, its two crates matched.
    TempDir home;
    fs::create_directories(home.path() / "Music");
    fs::copy(real, home.path() / "Music" / "_Serato_", fs::copy_options::recursive);
    const Library lib = readLibrary(home.path());
    EXPECT_EQ(lib.source, "database V2");
    EXPECT_EQ(lib.tracks.size(), 4u);
    ASSERT_EQ(lib.crates.size(), 2u);
    EXPECT_EQ(lib.crates[0].name, "80s Mashup");
    EXPECT_EQ(lib.crates[0].tracks.size(), 1u);
    EXPECT_EQ(lib.crates[1].tracks.size(), 2u);
  }

  // A smart crate lists the tracks its file holds, after the crates.
  const fs::path smartCrate = "bvandercar-vt__serato-tools/test/data/TestSmartCrate.scrate";
  if (hasSample(smartCrate)) {
    const fs::path smart = samples() / smartCrate;
    std::ifstream in(smart, std::ios::binary);
    const std::vector<unsigned char> bytes(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(cratePaths(bytes).size(), 8u);
    TempDir home;
    fixture::HomeOptions o;
    o.tracks = 40;
    o.historyRows = 5;
    o.crates = 2;
    const auto w = fixture::writeHome(home.path(), o);
    const fs::path folder = home.path() / "Music" / "_Serato_" / "SmartCrates";
    fs::create_directories(folder);
    fs::copy_file(smart, folder / "A New Smart.scrate");  // sorts before the crates' names
    const auto ours = fixture::crateFile({w.tracks[3].path, w.tracks[1].path});
    vantrel::testing::writeFile(folder / "Mine.scrate",
                                std::vector<uint8_t>(ours.begin(), ours.end()));
    const Library lib = readLibrary(home.path());
    ASSERT_EQ(lib.crates.size(), 4u);
    EXPECT_FALSE(lib.crates[1].smart);
    EXPECT_EQ(lib.crates[2].name, "A New Smart");
    EXPECT_TRUE(lib.crates[2].smart);
    EXPECT_TRUE(lib.crates[2].tracks.empty());  // none of its tracks is in this library
    EXPECT_EQ(lib.crates[3].tracks, (std::vector<std::size_t>{3, 1}));
  }

  // A FIFO named like the library file or a crate, a folder named like master.sqlite, a
  // truncated crate: read past without waiting, nothing listed from them.
  TempDir home;
  const fs::path serato = home.path() / "Music" / "_Serato_";
  fs::create_directories(serato / "Subcrates");
  fs::create_directories(fixture::masterPath(home.path()));
  ASSERT_EQ(mkfifo((serato / "database V2").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((serato / "Subcrates" / "Pipe.crate").c_str(), 0600), 0);
  auto crate = fixture::crateFile({"Users/dj/Music/a.mp3"});
  crate.resize(crate.size() - 3);
  vantrel::testing::writeFile(serato / "Subcrates" / "Cut.crate",
                              std::vector<uint8_t>(crate.begin(), crate.end()));
  const Library lib = readLibrary(home.path());
  EXPECT_EQ(lib.source, "none");
  EXPECT_TRUE(lib.tracks.empty());
  ASSERT_EQ(lib.crates.size(), 1u);
  EXPECT_EQ(lib.crates[0].name, "Cut");
  EXPECT_TRUE(cratePaths(crate).empty());
  EXPECT_TRUE(readOpenLoads(fixture::masterPath(home.path())).empty());
}

// The words the loader types for songs in other scripts: a Cyrillic word, a run of kanji and
// kana, and an accented name, in any case and with or without the accent, find their tracks.
TEST(Library, SearchFindsOtherScriptsIgnoringCaseAndAccents) {
  Library lib;
  lib.source = "test";
  const struct {
    int64_t id;
    const char* title;
    const char* artist;
  } rows[] = {
      {1, "\u041c\u0430\u043c\u0430",
       "\u0418\u0432\u0430\u043d \u041a\u0443\u043f\u0430\u043b\u0430"},
      {2, "\u041f\u0430\u043f\u0430",
       "\u0418\u0432\u0430\u043d \u041a\u0443\u043f\u0430\u043b\u0430"},
      {3, "\u0401\u043b\u043a\u0430", "\u041a\u0438\u043d\u043e"},
      {4, "\u591c\u306b\u99c6\u3051\u308b", "YOASOBI"},
      {5, "\u7fa4\u9752", "YOASOBI"},
      {6, "\u30c0\u30f3\u30b9", "Someone"},
      {7, "Halo", "Beyonc\u00e9"},
      {8, "Halo", "Beyonce\u0301"},  // decomposed
      {9, "Halo", "Beyonce"},
  };
  for (const auto& r : rows) {
    LibraryTrack t;
    t.id = r.id;
    t.title = r.title;
    t.artist = r.artist;
    foldTrack(t);
    lib.tracks.push_back(std::move(t));
  }
  Browser b(std::move(lib));
  const struct {
    const char* query;
    std::vector<int64_t> expected;
  } cases[] = {
      {"\u041c\u0430\u043c\u0430 \u0418\u0432\u0430\u043d \u041a\u0443\u043f\u0430\u043b\u0430",
       {1}},
      {"\u043c\u0430\u043c\u0430", {1}},
      {"\u041c\u0410\u041c\u0410", {1}},
      {"\u0418\u0432\u0430\u043d \u041a\u0443\u043f\u0430\u043b\u0430", {1, 2}},
      {"\u0435\u043b\u043a\u0430", {3}},  // ё without its dots
      {"\u0401\u041b\u041a\u0410", {3}},
      {"\u591c\u306b\u99c6\u3051\u308b YOASOBI", {4}},
      {"\u591c\u306b", {4}},
      {"yoasobi", {4, 5}},
      {"\u30c0\u30f3\u30b9", {6}},
      {"beyonce", {7, 8, 9}},
      {"Beyonc\u00e9", {7, 8, 9}},
      {"BEYONCE\u0301", {7, 8, 9}},
      {"\u041c\u0430\u043c\u0430\u0430", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    b.setSearch(c.query);
    std::vector<int64_t> got;
    for (uint32_t i : b.rows()) got.push_back(b.library().tracks[i].id);
    EXPECT_EQ(got, c.expected);
  }
}

}  // namespace
}  // namespace decksim
