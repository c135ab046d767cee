// The model of Serato the loader tests drive: the loader's macOS keys reach the deck
// simulator's own model as the X11 key sink maps them, its search finds text in any script,
// and its loading rules write the history rows the loader reads.

#include "fakes/fake_serato.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "fixture.h"
#include "loader/serato_focus.h"
#include "serato/decks.h"
#include "support/temp_home.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using Front = FakeSerato::Front;
using Song = FakeSerato::Song;

Song song(const std::string& title, const std::string& artist) {
  Song s;
  s.track.title = title;
  s.track.artist = artist;
  s.track.fileName = title + ".mp3";
  s.track.path = "Users/dj/Music/" + s.track.fileName;
  s.track.fileType = "mp3";
  s.track.lengthMs = 200000;
  return s;
}

// One key press, or typed text when `text` is not empty.
struct Step {
  uint16_t code = 0;
  uint64_t flags = 0;
  std::string text;
};
Step typed(std::string text) { return {0, 0, std::move(text)}; }

class FakeSeratoTest : public ::testing::Test {
 protected:
  // Songs with ids from 1 in master.sqlite; Serato in front, ready for keys.
  FakeSerato& make(std::vector<Song> songs) {
    std::vector<fixture::Track> tracks;
    for (std::size_t i = 0; i < songs.size(); ++i) {
      songs[i].track.id = static_cast<int64_t>(i) + 1;
      tracks.push_back(songs[i].track);
    }
    fixture::writeMaster(home_.master(), tracks, fixture::History{});
    serato_ = std::make_unique<FakeSerato>(std::move(songs), home_.master());
    serato_->setFront(Front::Serato);
    serato_->setPanelKey(false);
    return *serato_;
  }
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      if (s.text.empty()) {
        serato_->pressKey(FakeSerato::kSeratoPid, s.code, s.flags);
      } else {
        for (char32_t c : codePoints(s.text)) serato_->typeCharacter(FakeSerato::kSeratoPid, c);
      }
    }
  }
  // The search, then the first row onto deck 2, as the loader does it.
  void search(const std::string& text) {
    run({{keys::kF, flags::kControl},
         {keys::kA, flags::kCommand},
         typed(text),
         {keys::kTab, 0},
         {keys::kRight, flags::kShift | flags::kArrow}});
  }
  std::string endTime(int64_t historyId) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_open_v2(home_.master().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT end_time FROM history_entry WHERE id = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(st, 1, historyId);
      if (sqlite3_step(st) == SQLITE_ROW) out = std::to_string(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  TempHome home_;
  FakeClock clock_;
  ScopedClock scoped_{clock_};
  std::unique_ptr<FakeSerato> serato_;
};

TEST_F(FakeSeratoTest, SearchFindsAnyScriptIgnoringCaseAndAccents) {
  const std::vector<Song> library = {song("Halo", "Beyoncé"), song("Группа крови", "Кино"),
                                     song("夜に駆ける", "YOASOBI"), song("Straße", "Müller"),
                                     song("Levels", "Avicii")};
  struct Case {
    const char* query;
    std::optional<std::size_t> onDeck;  // the first row, loaded onto deck 2
  };
  const Case cases[] = {
      {"beyonce", 0}, {"BEYONCÉ halo", 0}, {"кино", 1},          {"ГРУППА Крови", 1},   {"駆け", 2},
      {"strasse", 3}, {"muller", 3},       {"avicii levels", 4}, {"zzz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    FakeSerato& s = make(library);
    search(c.query);
    EXPECT_EQ(s.field(), c.query);
    EXPECT_EQ(s.onDeck(2), c.onDeck);
    EXPECT_EQ(s.events().back(), c.onDeck ? "load 2" : "refused 2") << s.outcomes().back();
  }
}

TEST_F(FakeSeratoTest, KeysAsTheX11SinkMapsThem) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string field;
    std::vector<std::string> events;
  };
  const uint64_t arrow = flags::kArrow;
  const Case cases[] = {
      {"Command+A selects the text, Delete clears it",
       {{keys::kF, flags::kControl}, typed("abc"), {keys::kA, flags::kCommand}, {keys::kDelete, 0}},
       "",
       {"C-f", "type abc", "M-a", "Delete"}},
      {"Delete takes the last character, not its last byte",
       {{keys::kF, flags::kControl}, typed("Кино\u6771"), {keys::kDelete, 0}, {keys::kDelete, 0}},
       "Кин",
       {"C-f", "type Кино\u6771", "Delete", "Delete"}},
      {"a typed character replaces the selection",
       {{keys::kF, flags::kControl}, typed("Café"), {keys::kA, flags::kCommand}, typed("é")},
       "é",
       {"C-f", "type Café", "M-a", "type é"}},
      {"Control+A is Command+A on X11",
       {{keys::kF, flags::kControl}, typed("ab"), {keys::kA, flags::kControl}, typed("c")},
       "c",
       {"C-f", "type ab", "key 0/262144", "type c"}},
      {"nothing is typed before Control+F",
       {typed("xy"), {keys::kF, flags::kControl}, typed("z")},
       "z",
       {"type xy", "C-f", "type z"}},
      {"the arrow bits mean nothing; crate steps join",
       {{keys::kDown, arrow},
        {keys::kUp, arrow},
        {keys::kUp, flags::kControl | flags::kShift | arrow},
        {keys::kUp, flags::kControl | flags::kShift | arrow}},
       "",
       {"Down", "Up", "crate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerato& s = make({song("Levels", "Avicii")});
    run(c.steps);
    EXPECT_EQ(s.field(), c.field);
    EXPECT_EQ(s.events(), c.events);
  }
}

// Serato's rules for loading onto a deck and ejecting it, and the rows the loader reads.
TEST_F(FakeSeratoTest, LoadsOverAStoppedTrackAndAPlayingOneOnlyUnprotected) {
  enum class Holds { Nothing, Stopped, Playing };
  struct Case {
    const char* name;
    Holds holds;
    bool protect;
    const char* load;   // the load's event
    const char* eject;  // the eject's event afterwards
  };
  const Case cases[] = {
      {"empty deck", Holds::Nothing, true, "load 2", "eject 2"},
      {"stopped track", Holds::Stopped, true, "load 2", "eject 2"},
      {"playing, protected", Holds::Playing, true, "refused 2", "refused eject 2"},
      {"playing, unprotected", Holds::Playing, false, "load 2", "eject 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerato& s = make({song("Levels", "Avicii"), song("Wake Me Up", "Avicii")});
    EXPECT_TRUE(s.protectPlayingDeck());
    if (c.holds != Holds::Nothing) s.putOnDeck(2, 0, c.holds == Holds::Playing);
    s.setProtectPlayingDeck(c.protect);
    const auto before = SeratoDB::decks();  // none while the history is empty
    const int64_t oldRow = before && before->onDecks.count(2) ? before->onDecks.at(2).id : 0;
    ASSERT_EQ(oldRow > 0, c.holds != Holds::Nothing);
    const int64_t latest = SeratoDB::latestHistoryId();

    search("Wake Me Up");
    EXPECT_EQ(s.events().back(), c.load) << s.outcomes().back();
    const bool loaded = std::string(c.load) == "load 2";
    const auto after = SeratoDB::decks();
    ASSERT_TRUE(after.has_value());
    ASSERT_EQ(after->onDecks.count(2), 1u);
    if (loaded) {
      // The new track, stopped, on its own new row; the old row ended.
      EXPECT_EQ(s.onDeck(2), 1u);
      EXPECT_FALSE(s.playing(2));
      EXPECT_GT(after->onDecks.at(2).id, latest);
      EXPECT_EQ(after->onDecks.at(2).title, "Wake Me Up");
      if (oldRow > 0) {
        EXPECT_GT(std::stoll(endTime(oldRow)), 0) << "the replaced row is still open";
      }
    } else {
      EXPECT_EQ(s.onDeck(2), 0u);
      EXPECT_TRUE(s.playing(2));
      EXPECT_EQ(SeratoDB::latestHistoryId(), latest);
      EXPECT_EQ(endTime(oldRow), "-1");
    }

    // The eject keys never empty a playing deck; stopped, it empties.
    run({{keys::kRight, flags::kShift | flags::kOption | flags::kArrow}});
    EXPECT_EQ(s.events().back(), c.eject);
    if (std::string(c.eject) == "eject 2") {
      EXPECT_EQ(s.onDeck(2), std::nullopt);
    } else {
      s.setPlaying(2, false);
      run({{keys::kRight, flags::kShift | flags::kOption | flags::kArrow}});
      EXPECT_EQ(s.events().back(), "eject 2");
      EXPECT_EQ(s.onDeck(2), std::nullopt);
    }
    const auto ejected = SeratoDB::decks();
    ASSERT_TRUE(ejected.has_value());
    EXPECT_EQ(ejected->onDecks.count(2), 0u);
  }
}

// Keys that reach Serato while another window has the focus change nothing.
TEST_F(FakeSeratoTest, StrayKeysChangeNothing) {
  FakeSerato& s = make({song("Levels", "Avicii")});
  s.setPanelKey(true);
  search("Levels");
  EXPECT_EQ(s.strayKeys(), 4 + 6);  // four presses and six characters
  EXPECT_TRUE(s.events().empty());
  EXPECT_EQ(s.onDeck(2), std::nullopt);
  EXPECT_EQ(s.field(), "");
}

}  // namespace
}  // namespace vantrel
