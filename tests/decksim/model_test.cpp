// The substitute Serato without a display: search, the search field's editing, the list's
// selection, crates and order, Serato's keyboard and loading rules, and the history rows.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "browser.h"
#include "fixture/fixture.h"
#include "serato/decks.h"
#include "simulator.h"
#include "support/temp_home.h"

namespace decksim {
namespace {

LibraryTrack track(int64_t id, std::string title, std::string artist, std::string album = "",
                   std::string genre = "", std::string comment = "") {
  LibraryTrack t;
  t.id = id;
  t.title = std::move(title);
  t.artist = std::move(artist);
  t.album = std::move(album);
  t.genre = std::move(genre);
  t.comment = std::move(comment);
  t.path = "Users/dj/Music/" + std::to_string(id) + ".mp3";
  t.seconds = 200;
  foldTrack(t);
  return t;
}

// A small library: ids 1-7, two crates ("Latin" and "Latin%%Bachata").
Library smallLibrary() {
  Library lib;
  lib.source = "test";
  lib.tracks = {
      track(1, "Halo", "Beyoncé", "I Am... Sasha Fierce", "Pop", "DJcity"),
      track(2, "Crazy In Love (Dirty)", "BEYONCE ft. Jay-Z", "", "R&B"),
      track(3, "Crazy In Love (Clean)", "Beyoncé feat. Jay-Z", "", "R&B"),
      track(4, "夜に駆ける", "YOASOBI", "THE BOOK", "J-Pop"),
      track(5, "Straße", "Müller", "", "Techno", "Purchased at Beatport.com"),
      track(6, "Obsesión", "Aventura", "We Broke the Rules", "Bachata"),
      track(7, "Love 🎧 Song", "Ẅeird Ünicode", "", "Pop"),
  };
  lib.crates = {{"Latin", {5, 3}}, {"Latin%%Bachata", {5}}};
  return lib;
}

std::vector<int64_t> ids(const Browser& b) {
  std::vector<int64_t> out;
  for (uint32_t i : b.rows()) out.push_back(b.library().tracks[i].id);
  return out;
}

TEST(Search, EveryWordInOneFieldIgnoringCaseAndAccents) {
  Browser b(smallLibrary());
  struct Case {
    const char* query;
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"", {1, 2, 3, 4, 5, 6, 7}},
      {"beyonce", {1, 2, 3}},
      {"BEYONCÉ", {1, 2, 3}},
      {"crazy love", {2, 3}},
      {"love crazy clean", {3}},
      {"  crazy   dirty ", {2}},
      {"beyonce halo", {1}},
      {"sasha", {1}},     // album
      {"r&b", {2, 3}},    // genre
      {"beatport", {5}},  // comment
      {"strasse", {5}},   // ß folds to ss
      {"muller", {5}},    // ü without its dots
      {"obsesion", {6}},
      {"駆け", {4}},  // CJK, inside a word
      {"yoasobi 夜", {4}},
      {"🎧", {7}},
      {"weird unicode", {7}},
      {"halo pop", {1}},    // words in two different fields
      {"halobeyonce", {}},  // no word reaches across two fields
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    b.setSearch(c.query);
    EXPECT_EQ(ids(b), c.expected);
  }
}

TEST(SearchField, EditsAsATextField) {
  Browser b(smallLibrary());
  b.focusSearch();
  for (char32_t c : U"crazx") b.type(c);
  b.backspace();
  b.type(U'y');
  EXPECT_EQ(b.searchUtf8(), "crazy");
  EXPECT_EQ(ids(b), (std::vector<int64_t>{2, 3}));

  // Select all, then a typed character replaces the whole text.
  b.selectAllSearch();
  EXPECT_EQ(b.selectionBegin(), 0u);
  EXPECT_EQ(b.selectionEnd(), 5u);
  b.type(U'h');
  EXPECT_EQ(b.searchUtf8(), "h");
  // Select all, then BackSpace clears it.
  b.selectAllSearch();
  b.backspace();
  EXPECT_EQ(b.searchUtf8(), "");
  EXPECT_EQ(b.rows().size(), 7u);
  b.backspace();  // nothing before the caret
  EXPECT_EQ(b.searchUtf8(), "");

  // Caret moves; Delete takes the character after it.
  b.setSearch("abcd");
  b.caretLeft();
  b.caretLeft();
  b.deleteForward();
  b.type(U'X');
  EXPECT_EQ(b.searchUtf8(), "abXd");
  b.caretHome();
  b.backspace();
  EXPECT_EQ(b.searchUtf8(), "abXd");

  // Surrogate halves pair up; a lone half and control characters never reach the text.
  struct Case {
    const char* name;
    std::u32string keys;
    const char* text;
  };
  const Case cases[] = {
      {"pair", {0xD83C, 0xDFA7}, "\xF0\x9F\x8E\xA7"},
      {"lone trail", {0xDFA7, U'a'}, "a"},
      {"lone lead then text", {0xD83C, U'a'}, "a"},
      {"controls", {U'\t', U'\n', 0x7F, 0x85, U'b'}, "b"},
      {"accent and CJK", {U'é', U'日'}, "é日"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    b.setSearch("");
    for (char32_t k : c.keys) b.type(k);
    EXPECT_EQ(b.searchUtf8(), c.text);
  }
}

TEST(TrackList, SelectionCratesAndOrder) {
  Browser b(smallLibrary());
  EXPECT_EQ(b.selectedRow(), -1);
  b.focusSearch();
  b.setSearch("crazy");
  b.focusTracks();
  EXPECT_EQ(b.focus(), Browser::Focus::Tracks);
  EXPECT_EQ(b.selectedRow(), 0);
  b.up();
  EXPECT_EQ(b.selectedRow(), 0);  // stays at the top
  b.down();
  b.down();
  b.down();
  EXPECT_EQ(b.selectedRow(), 1);  // stays at the bottom
  EXPECT_EQ(b.selectedTrack()->id, 3);

  // The order: a dirty version listed before its clean one, or the other way round.
  ASSERT_TRUE(b.setOrder("ids 3, 2"));
  EXPECT_EQ(ids(b), (std::vector<int64_t>{3, 2}));
  ASSERT_TRUE(b.setOrder("title"));
  EXPECT_EQ(ids(b), (std::vector<int64_t>{3, 2}));  // "(clean)" < "(dirty)"
  ASSERT_TRUE(b.setOrder("library"));
  EXPECT_EQ(ids(b), (std::vector<int64_t>{2, 3}));
  for (const char* bad : {"ids", "ids 1,x", "ids ", "sideways"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(b.setOrder(bad));
    EXPECT_EQ(b.order(), "library");
  }

  // Crates filter the list, keep its order, and step up to "All..." and stay there.
  b.setSearch("");
  ASSERT_TRUE(b.selectCrate("Latin%%Bachata"));
  EXPECT_EQ(ids(b), (std::vector<int64_t>{6}));
  b.crateUp();
  EXPECT_EQ(b.crateName(b.crate()), "Latin");
  EXPECT_EQ(ids(b), (std::vector<int64_t>{4, 6}));
  b.setSearch("obsesion");
  EXPECT_EQ(ids(b), (std::vector<int64_t>{6}));
  b.crateUp();
  b.crateUp();
  EXPECT_EQ(b.crate(), 0u);
  EXPECT_EQ(b.crateName(0), "All...");
  EXPECT_EQ(ids(b), (std::vector<int64_t>{6}));
  EXPECT_FALSE(b.selectCrate("Nope"));
}

// Records what would be written.
struct FakeHistory : HistoryWriter {
  std::vector<std::string>* log;
  explicit FakeHistory(std::vector<std::string>* l) : log(l) {}
  int64_t load(int deck, const LibraryTrack& t) override {
    log->push_back("load " + std::to_string(deck) + " #" + std::to_string(t.id));
    return 100 + static_cast<int64_t>(log->size());
  }
  void eject(int deck) override { log->push_back("eject " + std::to_string(deck)); }
  void played(int64_t id) override { log->push_back("played " + std::to_string(id)); }
};

Keystroke press(Key key, char32_t c = 0, bool shift = false, bool control = false,
                bool alt = false) {
  return {key, c, shift, control, alt};
}

TEST(Keyboard, SeratosShortcutsAndLoadingRules) {
  std::vector<std::string> written;
  Simulator sim(smallLibrary(), std::make_unique<FakeHistory>(&written));
  const auto ch = [](char32_t c) { return press(Key::Character, c); };
  const auto ctrl = [](char32_t c) { return press(Key::Character, c, false, true); };
  struct Step {
    Keystroke key;
    const char* did;
  };
  const Step steps[] = {
      {ch(U'x'), ""},  // the search field has no focus yet
      {ctrl(U'f'), "focus search"},
      {ch(U'c'), "search c"},
      {ch(U'r'), "search cr"},
      {press(Key::Character, U'A', true), "search crA"},
      {ctrl(U'a'), "select all"},
      {ch(U'd'), "search d"},
      {press(Key::BackSpace), "search "},
      {press(Key::Character, U'F', true, true), "focus search"},  // Control+Shift+F too
      {ch(U'c'), "search c"},
      {ch(U'r'), "search cr"},
      {press(Key::Tab), "focus tracks"},
      {ch(U'z'), ""},  // typing in the list does nothing
      {press(Key::Down), "row 1"},
      {press(Key::Down), "row 1"},
      {press(Key::Left, 0, true), "load 1 Crazy In Love (Clean)"},
      {press(Key::Up), "row 0"},
      {press(Key::Left, 0, true), "load 1 Crazy In Love (Dirty) over Crazy In Love (Clean)"},
      {press(Key::Right, 0, true), "load 2 Crazy In Love (Dirty)"},
      {press(Key::Left, 0, true, false, true), "eject 1"},
      {press(Key::Left, 0, true), "load 1 Crazy In Love (Dirty)"},
      {press(Key::Right, 0, false, true, true), ""},  // Control+Alt+Right: nothing
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const std::string did = sim.key(steps[i].key, 10);
    EXPECT_EQ(did.substr(0, std::string(steps[i].did).size()), steps[i].did);
    if (std::string(steps[i].did).empty()) {
      EXPECT_EQ(did, "");
    }
  }
  EXPECT_EQ(written, (std::vector<std::string>{"load 1 #3", "load 1 #2", "load 2 #2", "eject 1",
                                               "load 1 #2"}));
  EXPECT_EQ(sim.decks().deck(1).historyId, 105);
  EXPECT_EQ(sim.decks().deck(2).assetId, 2);

  // A playing deck refuses a load while protected, and its eject keys either way; nothing is
  // written.
  ASSERT_EQ(sim.apply("play 2", 10), "ok play 2");
  EXPECT_EQ(sim.apply("eject 1", 11), "ok eject 1");
  written.clear();
  EXPECT_EQ(sim.key(press(Key::Right, 0, true), 12), "load 2 refused: deck 2 is playing");
  for (bool protect : {true, false}) {
    SCOPED_TRACE(protect ? "protected" : "unprotected");
    sim.setProtectPlayingDeck(protect);
    EXPECT_EQ(sim.key(press(Key::Right, 0, true, false, true), 12),
              "eject 2 refused: deck 2 is playing");
  }
  sim.setProtectPlayingDeck(true);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(sim.decks().deck(2).title, "Crazy In Love (Dirty)");
  EXPECT_TRUE(sim.decks().playing(2, 12));

  // Crates: Control+Shift+Down and Up walk the list; at "All..." it stays.
  sim.key(press(Key::Down, 0, true, true), 13);
  sim.key(press(Key::Down, 0, true, true), 13);
  sim.key(press(Key::Down, 0, true, true), 13);
  EXPECT_EQ(sim.browser().crateName(sim.browser().crate()), "Latin%%Bachata");
  for (const char* expected : {"crate Latin", "crate All...", "crate All..."}) {
    EXPECT_EQ(sim.key(press(Key::Up, 0, true, true), 14), expected);
  }
  // No row selected after the crate changed: nothing loads.
  EXPECT_EQ(sim.key(press(Key::Left, 0, true), 15), "load 1 refused: no row selected");
}

TEST(Commands, CrateOrderSearchLoadAndState) {
  std::vector<std::string> written;
  Simulator sim(smallLibrary(), std::make_unique<FakeHistory>(&written));
  EXPECT_EQ(nlohmann::json::parse(sim.apply("state", 0))["protectPlayingDeck"], true);
  struct Step {
    const char* command;
    const char* answer;
  };
  const Step steps[] = {
      {"crate Latin", "ok crate"},
      {"crate Salsa", "error crate: no crate named Salsa"},
      {"crate All...", "ok crate"},
      {"order ids 3,2", "ok order"},
      {"order upside down", "error order: expected library, title, artist, bpm or ids ID,ID,..."},
      {"search crazy", "ok search"},
      {"load 1 #6", "ok load 1"},
      {"load 1 #5", "ok load 1"},  // over the stopped track
      {"load 2 #99", "error load 2 refused: no track 99"},
      {"load 2 #x", "error load: expected #ASSET_ID"},
      {"load 2 Blue Monday|New Order|443.5", "ok load 2"},
      {"eject 2", "ok eject 2"},
      {"eject 2", "ok eject 2"},
      {"play 3", "error play: deck must be 1 or 2"},
      {"protect off", "ok protect off"},
      {"protect on", "ok protect on"},
      {"protect off", "ok protect off"},
      {"protect maybe", "error protect: expected on or off"},
      {"protect", "error protect: expected on or off"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command);
    EXPECT_EQ(sim.apply(s.command, 1), s.answer);
  }
  // The staged track wrote nothing when loaded; its eject ends whatever is open on deck 2.
  EXPECT_EQ(written, (std::vector<std::string>{"load 1 #6", "load 1 #5", "eject 2"}));

  const auto state = nlohmann::json::parse(sim.apply("state", 2, true));
  EXPECT_EQ(state["active"], true);
  EXPECT_EQ(state["focus"], "tracks");
  EXPECT_EQ(state["search"], "crazy");
  EXPECT_EQ(state["crate"], "All...");
  EXPECT_EQ(state["order"], "ids 3,2");
  EXPECT_EQ(state["row"], -1);
  EXPECT_EQ(state["count"], 2);
  EXPECT_EQ(state["rows"][0]["id"], 3);
  EXPECT_EQ(state["rows"][1]["title"], "Crazy In Love (Dirty)");
  EXPECT_EQ(state["protectPlayingDeck"], false);
  EXPECT_EQ(state["decks"][0]["title"], "Straße");
  EXPECT_EQ(state["decks"][0]["history"], 102);
  EXPECT_EQ(state["decks"][0]["playing"], false);
  EXPECT_EQ(state["decks"][0]["elapsed"], "0:00.0");
  EXPECT_EQ(state["decks"][1]["loaded"], false);
}

// ---------------------------------------------------------------- real history rows

namespace fs = std::filesystem;
namespace fixture = vantrel::fixture;
using vantrel::testing::TempHome;

TEST(History, LoadsAndEjectsWriteRowsTheReadersSee) {
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL" : "rollback journal");
    TempHome home;
    fixture::HomeOptions o;
    o.tracks = 200;
    o.historyRows = 30;
    o.wal = wal;
    o.deck1 = fixture::kEmptyDeck;
    o.deck2 = 7;
    const auto w = fixture::writeHome(home.path(), o);

    Simulator sim(readLibrary(home.path()), std::make_unique<HomeHistory>(home.path()));
    sim.restore(readOpenLoads(fixture::masterPath(home.path())), 0);
    ASSERT_FALSE(sim.decks().deck(1).loaded);
    ASSERT_EQ(sim.decks().deck(2).title, w.tracks[7].title);
    const int64_t before = vantrel::SeratoDB::latestHistoryId();

    // Onto the empty deck: a new open row for the asset, as Serato writes it.
    const LibraryTrack& wanted = sim.browser().library().tracks[41];
    ASSERT_EQ(sim.apply("load 1 #" + std::to_string(wanted.id), 1), "ok load 1");
    auto reading = vantrel::SeratoDB::decks();
    ASSERT_TRUE(reading.has_value());
    ASSERT_EQ(reading->onDecks.count(1), 1u);
    const auto& d1 = reading->onDecks.at(1);
    EXPECT_GT(d1.id, before);
    EXPECT_EQ(d1.id, sim.decks().deck(1).historyId);
    EXPECT_EQ(d1.assetId, wanted.id);
    EXPECT_EQ(d1.title, wanted.title);
    EXPECT_EQ(d1.artist, wanted.artist);
    EXPECT_EQ(d1.file, wanted.fileName);

    // Refused over a playing deck: nothing written.
    ASSERT_EQ(sim.apply("play 1", 2), "ok play 1");
    EXPECT_EQ(sim.apply("load 1 #5", 3), "error load 1 refused: deck 1 is playing");
    EXPECT_EQ(vantrel::SeratoDB::latestHistoryId(), d1.id);

    // The eject ends the deck's row; the other deck keeps its own.
    ASSERT_EQ(sim.apply("eject 1", 4), "ok eject 1");
    reading = vantrel::SeratoDB::decks();
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->onDecks.count(1), 0u);
    EXPECT_EQ(reading->onDecks.at(2).title, w.tracks[7].title);
    EXPECT_EQ(fs::exists(fs::path(fixture::masterPath(home.path()).string() + "-wal")), wal);
  }
}

// One history_entry column of row `id`, as text.
std::string historyColumn(const fs::path& master, int64_t id, const std::string& column) {
  sqlite3* db = nullptr;
  std::string out;
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT " + column + " FROM history_entry WHERE id = ?";
  if (sqlite3_open_v2(master.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, id);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Serato's loading rules against what the deck holds, by the load key and by `load N #ID`, with
// the rows a reader sees: a load over a track ends the old row and opens the new one.
TEST(History, ALoadReplacesWhatTheDeckHolds) {
  enum class Holds { Nothing, Stopped, Playing };
  struct Case {
    const char* name;
    Holds holds;
    bool protect;
    bool byKey;          // Shift+Left on a selected row, else the `load 1 #ID` command
    const char* answer;  // what the key did, or the command's answer (its start)
    bool loads;
  };
  const Case cases[] = {
      {"onto an empty deck", Holds::Nothing, true, true, "load 1 ", true},
      {"over a stopped track", Holds::Stopped, true, true, "load 1 ", true},
      {"over a stopped track, by command", Holds::Stopped, true, false, "ok load 1", true},
      {"onto a playing deck, protected", Holds::Playing, true, true,
       "load 1 refused: deck 1 is playing", false},
      {"onto a playing deck, protected, by command", Holds::Playing, true, false,
       "error load 1 refused: deck 1 is playing", false},
      {"onto a playing deck, unprotected", Holds::Playing, false, true, "load 1 ", true},
      {"onto a playing deck, unprotected, by command", Holds::Playing, false, false, "ok load 1",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    fixture::HomeOptions o;
    o.tracks = 60;
    o.historyRows = 10;
    o.deck1 = fixture::kEmptyDeck;
    o.deck2 = 7;
    fixture::writeHome(home.path(), o);
    const fs::path master = fixture::masterPath(home.path());
    Simulator sim(readLibrary(home.path()), std::make_unique<HomeHistory>(home.path()));
    sim.restore(readOpenLoads(master), 0);
    const int64_t deck2Row = sim.decks().deck(2).historyId;
    ASSERT_GT(deck2Row, 0);
    const auto& tracks = sim.browser().library().tracks;
    const LibraryTrack& first = tracks[20];
    const LibraryTrack& wanted = tracks[41];
    if (c.holds != Holds::Nothing) {
      ASSERT_EQ(sim.apply("load 1 #" + std::to_string(first.id), 1), "ok load 1");
    }
    if (c.holds == Holds::Playing) {
      ASSERT_EQ(sim.apply("play 1", 1), "ok play 1");
    }
    const int64_t oldRow = sim.decks().deck(1).historyId;
    const int64_t before = vantrel::SeratoDB::latestHistoryId();
    if (c.protect) {
      EXPECT_EQ(sim.apply("protect on", 2), "ok protect on");
    } else {
      EXPECT_EQ(sim.apply("protect off", 2), "ok protect off");
    }

    std::string did;
    if (c.byKey) {
      sim.browser().setSearch(wanted.title + " " + wanted.artist);
      sim.browser().focusSearch();
      sim.key(press(Key::Tab), 5);
      ASSERT_NE(sim.browser().selectedTrack(), nullptr);
      ASSERT_EQ(sim.browser().selectedTrack()->id, wanted.id);
      did = sim.key(press(Key::Left, 0, true), 5);
    } else {
      did = sim.apply("load 1 #" + std::to_string(wanted.id), 5);
    }
    EXPECT_EQ(did.rfind(c.answer, 0), 0u) << did;

    const Deck& d = sim.decks().deck(1);
    const auto reading = vantrel::SeratoDB::decks();
    ASSERT_TRUE(reading.has_value());
    if (c.loads) {
      // The new track, stopped at its start, and its own open row.
      EXPECT_EQ(d.title, wanted.title);
      EXPECT_FALSE(sim.decks().playing(1, 6));
      EXPECT_EQ(sim.decks().elapsedText(1, 6), "0:00.0");
      EXPECT_GT(d.historyId, before);
      ASSERT_EQ(reading->onDecks.count(1), 1u);
      EXPECT_EQ(reading->onDecks.at(1).id, d.historyId);
      EXPECT_EQ(reading->onDecks.at(1).assetId, wanted.id);
      if (oldRow > 0) {
        const std::string end = historyColumn(master, oldRow, "end_time");
        EXPECT_GT(std::stoll(end.empty() ? "0" : end), 0) << "the replaced row is still open";
      }
      if (c.byKey && c.holds != Holds::Nothing) {
        EXPECT_NE(did.find(" over " + first.title), std::string::npos) << did;
      }
    } else {
      // Nothing changes, nothing is written.
      EXPECT_EQ(d.title, first.title);
      EXPECT_TRUE(sim.decks().playing(1, 6));
      EXPECT_EQ(d.historyId, oldRow);
      EXPECT_EQ(vantrel::SeratoDB::latestHistoryId(), before);
      EXPECT_EQ(historyColumn(master, oldRow, "end_time"), "-1");
    }
    // The other deck keeps its own row.
    EXPECT_EQ(reading->onDecks.at(2).id, deck2Row);
  }
}

// Another program holding the database: the deck still takes the track after the wait for the
// lock, the answer says no row was written, and nothing hangs.
// Serato's played mark: set once a track has played for kPlayedAfter seconds since its load,
// counted in playing time (pauses and seeks add nothing), once per load; a track only cued and
// swapped out keeps its row unmarked.
TEST(History, ATrackHeardForAWhileGetsThePlayedMark) {
  TempHome home;
  fixture::HomeOptions o;
  o.tracks = 50;
  o.historyRows = 10;
  o.deck1 = fixture::kEmptyDeck;
  o.deck2 = fixture::kEmptyDeck;
  fixture::writeHome(home.path(), o);
  const fs::path master = fixture::masterPath(home.path());
  Simulator sim(readLibrary(home.path()), std::make_unique<HomeHistory>(home.path()));
  const double after = Simulator::kPlayedAfter;

  // Cued on deck 2 and swapped for another track: never marked.
  ASSERT_EQ(sim.apply("load 2 #4", 0), "ok load 2");
  const int64_t cued = sim.decks().deck(2).historyId;
  ASSERT_EQ(sim.apply("play 2", 1), "ok play 2");
  ASSERT_EQ(sim.apply("stop 2", 5), "ok stop 2");
  sim.tick(100);
  ASSERT_EQ(sim.apply("load 2 #6", 101), "ok load 2");
  sim.tick(200);
  EXPECT_EQ(historyColumn(master, cued, "played"), "0");

  ASSERT_EQ(sim.apply("load 1 #3", 0), "ok load 1");
  const int64_t row = sim.decks().deck(1).historyId;
  ASSERT_GT(row, 0);
  ASSERT_EQ(sim.apply("play 1", 10), "ok play 1");
  ASSERT_EQ(sim.apply("seek 1 60", 10 + after / 2), "ok seek 1");  // a jump is not playing time
  ASSERT_EQ(sim.apply("stop 1", 10 + after - 5), "ok stop 1");
  sim.tick(1000);
  EXPECT_EQ(historyColumn(master, row, "played"), "0");
  ASSERT_EQ(sim.apply("play 1", 2000), "ok play 1");
  sim.tick(2000 + 4);
  EXPECT_EQ(historyColumn(master, row, "played"), "0");
  sim.tick(2000 + 5.5);
  EXPECT_EQ(historyColumn(master, row, "played"), "1");
  EXPECT_EQ(historyColumn(master, sim.decks().deck(2).historyId, "played"), "0");

  // Once per load: the fake writer counts the marks.
  std::vector<std::string> written;
  Simulator fake(smallLibrary(), std::make_unique<FakeHistory>(&written));
  ASSERT_EQ(fake.apply("load 1 #2", 0), "ok load 1");
  ASSERT_EQ(fake.apply("play 1", 0), "ok play 1");
  for (double t = 0; t < 3 * after; t += 0.5) fake.tick(t);
  EXPECT_EQ(written, (std::vector<std::string>{"load 1 #2", "played 101"}));
}

TEST(History, ABusyDatabaseCostsTheRowNotTheLoad) {
  TempHome home;
  fixture::HomeOptions o;
  o.tracks = 50;
  o.historyRows = 10;
  o.deck1 = fixture::kEmptyDeck;
  fixture::writeHome(home.path(), o);
  Simulator sim(readLibrary(home.path()), std::make_unique<HomeHistory>(home.path()));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fixture::masterPath(home.path()).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string answer = sim.apply("load 1 #3", 1);
  EXPECT_EQ(answer.rfind("ok load 1 (history not written: ", 0), 0u) << answer;
  EXPECT_TRUE(sim.decks().deck(1).loaded);
  EXPECT_EQ(sim.decks().deck(1).historyId, 0);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(sim.apply("eject 1", 2), "ok eject 1");
  EXPECT_EQ(sim.apply("load 1 #3", 3), "ok load 1");
  EXPECT_GT(sim.decks().deck(1).historyId, 0);
}

TEST(History, NeverWrittenIntoAHomeTheFixtureDidNotMake) {
  TempHome home;
  fixture::HomeOptions o;
  o.tracks = 50;
  o.historyRows = 10;
  o.deck1 = fixture::kEmptyDeck;
  fixture::writeHome(home.path(), o);
  fs::remove(home.path() / ".vantrel-fixture");  // now it looks like a DJ's own home
  const int64_t before = vantrel::SeratoDB::latestHistoryId();
  auto history = std::make_unique<HomeHistory>(home.path());
  EXPECT_FALSE(history->writes());
  Simulator sim(readLibrary(home.path()), std::move(history));
  EXPECT_EQ(sim.apply("load 1 #3", 1), "ok load 1");  // the deck loads all the same
  EXPECT_EQ(sim.decks().deck(1).historyId, 0);
  sim.apply("eject 2", 2);
  EXPECT_EQ(vantrel::SeratoDB::latestHistoryId(), before);
  auto reading = vantrel::SeratoDB::decks();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->onDecks.count(2), 1u);
}

}  // namespace
}  // namespace decksim
