#include "serato/decks.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "helpers.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

struct HistoryRow {
  int64_t id;
  std::string session;  // SQL literal
  std::string deck;
  std::string start;
  std::string end;
  std::string name;
  std::string fileName = "NULL";
};

// A master.sqlite with Serato's history_entry and the given rows.
void writeMaster(const TempHome& home, const std::vector<HistoryRow>& rows) {
  std::string sql(kMasterSchema);
  for (const auto& r : rows) {
    sql +=
        "INSERT INTO history_entry (id, session_id, deck, start_time, end_time, name, artist, "
        "asset_id, file_name) VALUES (" +
        std::to_string(r.id) + ", " + r.session + ", '" + r.deck + "', " + r.start + ", " + r.end +
        ", '" + r.name + "', 'Artist " + std::to_string(r.id) + "', " +
        std::to_string(r.id + 1000) + ", " +
        (r.fileName == "NULL" ? "NULL" : "'" + r.fileName + "'") + ");";
  }
  exec(home.master(), sql);
}

TEST(Decks, CurrentTracksPerDeck) {
  struct Case {
    const char* name;
    std::vector<HistoryRow> rows;
    std::map<int64_t, std::string> onDecks;  // deck -> title
    std::map<int64_t, int64_t> ids;          // deck -> history id
    int64_t fallbackDeck;
  };
  const Case cases[] = {
      {"open rows on both decks",
       {{1, "5", "1", "100", "-1", "A"}, {2, "5", "2", "110", "-1", "B"}},
       {{1, "A"}, {2, "B"}},
       {{1, 1}, {2, 2}},
       1},
      {"ended rows leave the deck; empty, 0 and text end count as open",
       {{1, "5", "1", "100", "150", "Gone"},
        {2, "5", "1", "160", "''", "Empty end"},
        {3, "5", "2", "170", "0", "Zero end"},
        {4, "5", "3", "180", "'soon'", "Text end"}},
       {{1, "Empty end"}, {2, "Zero end"}, {3, "Text end"}},
       {{1, 2}, {2, 3}, {3, 4}},
       1},
      {"same start: higher id wins",
       {{7, "5", "1", "100", "-1", "Seven"}, {9, "5", "1", "100", "-1", "Nine"}},
       {{1, "Nine"}},
       {{1, 9}},
       1},
      {"later start wins over higher id",
       {{3, "5", "1", "120", "-1", "Three"}, {9, "5", "1", "100", "-1", "Nine"}},
       {{1, "Three"}},
       {{1, 3}},
       1},
      {"newest session only",
       {{1, "4", "1", "100", "-1", "Old"}, {2, "5", "2", "200", "-1", "New"}},
       {{2, "New"}},
       {{2, 2}},
       2},
      {"no session id: every row",
       {{1, "4", "1", "100", "-1", "Old"}, {2, "''", "2", "200", "-1", "New"}},
       {{1, "Old"}, {2, "New"}},
       {{1, 1}, {2, 2}},
       1},
      {"untitled rows ignored, file name stands in",
       {{1, "5", "1", "100", "-1", ""}, {2, "5", "2", "90", "-1", "", "track.mp3"}},
       {{2, "track.mp3"}},
       {{2, 2}},
       2},
      {"fallback is the deck loaded earliest",
       {{1, "5", "2", "100", "-1", "A"}, {2, "5", "1", "200", "-1", "B"}},
       {{1, "B"}, {2, "A"}},
       {{1, 2}, {2, 1}},
       2},
      {"nothing open", {{1, "5", "1", "100", "150", "A"}}, {}, {}, 0},
      {"deck missing counts as 0", {{1, "5", "", "100", "-1", "A"}}, {{0, "A"}}, {{0, 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    writeMaster(home, c.rows);
    auto reading = SeratoDB::decks();
    ASSERT_TRUE(reading.has_value());
    std::map<int64_t, std::string> titles;
    std::map<int64_t, int64_t> ids;
    for (const auto& [deck, track] : reading->onDecks) {
      titles[deck] = track.title;
      ids[deck] = track.id;
      EXPECT_EQ(track.artist, "Artist " + std::to_string(track.id));
      EXPECT_EQ(track.assetId, track.id + 1000);
    }
    EXPECT_EQ(titles, c.onDecks);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(reading->fallbackDeck, c.fallbackDeck);
  }
}

// What the on-air feed shows beside the title: album, tempo and key as the row has them, and the
// history session the decks belong to.
TEST(Decks, TrackDetailsAndSession) {
  TempHome home;
  exec(home.master(),
       kMasterSchema +
           "INSERT INTO history_entry (id, session_id, deck, start_time, end_time, name, artist, "
           "album, bpm, key) VALUES "
           "(1, 11, '1', 100, -1, 'Old', 'A', 'Old album', 90, 'Am'),"
           "(2, 12, '1', 200, -1, 'Get Low', 'Lil Jon', 'Kings of Crunk', 101.5, '8A'),"
           "(3, 12, '2', 210, -1, 'No Tempo', 'B', '', NULL, ''),"
           "(4, 12, '3', 220, -1, 'Bad Tempo', 'C', '', 'fast', '');");
  const auto reading = SeratoDB::decks();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->session, "12");
  ASSERT_EQ(reading->onDecks.size(), 3u);
  const auto& one = reading->onDecks.at(1);
  EXPECT_EQ(one.album, "Kings of Crunk");
  EXPECT_DOUBLE_EQ(one.bpm, 101.5);
  EXPECT_EQ(one.key, "8A");
  EXPECT_EQ(reading->onDecks.at(2).bpm, 0);
  EXPECT_EQ(reading->onDecks.at(2).key, "");
  EXPECT_EQ(reading->onDecks.at(3).bpm, 0);
}

TEST(Decks, Summary) {
  testing::FakeClock clock(2'000'000'000.0);
  ScopedClock scoped(clock);
  TempHome home;
  const std::string longTitle = "A very long title that goes on and on";
  writeMaster(home, {{1, "4", "2", "50", "-1", "Old"},
                     {2, "5", "2", "100", "-1", "Beta"},
                     {3, "5", "1", "90", "95", "Gone"},
                     {4, "5", "1", "110", "-1", longTitle}});
  setModified(home.master(), 2'000'000'000.0 - 130);
  auto reading = SeratoDB::decks();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->onDecks.at(1).title, longTitle);  // whole on the deck, cut in the text
  EXPECT_EQ(reading->summary,
            "SERATO 5 (master.sqlite 2m ago) ON DECKS: D1 A very long title that goes on, D2 Beta"
            " | A very long title that goes on D1 start=110 end=-1 | Gone D1 start=90 end=95"
            " | Beta D2 start=100 end=-1");
}

// The reading from rows alone, without a file or a clock: the newest row's session, open rows
// only, and the age from the two times given.
TEST(Decks, ReadingFromRows) {
  auto row = [](std::vector<std::pair<std::string, std::string>> columns) {
    SeratoDB::Row r;
    for (auto& [name, value] : columns) r.set(name, value);
    return r;
  };
  const SeratoDB::Rows rows = {
      row({{"id", "3"},
           {"session_id", "5"},
           {"deck", "2"},
           {"start_time", "120"},
           {"end_time", "-1"},
           {"name", "Beta"},
           {"artist", "B"},
           {"asset_id", "30"}}),
      row({{"id", "2"},
           {"session_id", "5"},
           {"deck", "1"},
           {"start_time", "110"},
           {"end_time", ""},
           {"name", ""},
           {"title", "Alpha"},
           {"file_name", "/m/a.mp3"}}),
      row({{"id", "1"},
           {"session_id", "4"},
           {"deck", "3"},
           {"start_time", "100"},
           {"end_time", "-1"},
           {"name", "Old session"}}),
  };
  auto reading = SeratoDB::deckReading(rows, 1000.0, 1000.0 + 7200);
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->onDecks.size(), 2u);
  // An empty name falls through to the file name, not to the title.
  EXPECT_EQ(reading->onDecks.at(1).title, "/m/a.mp3");
  EXPECT_EQ(reading->onDecks.at(2).assetId, 30);
  EXPECT_EQ(reading->fallbackDeck, 1);
  EXPECT_EQ(reading->summary,
            "SERATO 5 (master.sqlite 2h ago) ON DECKS: D1 /m/a.mp3, D2 Beta"
            " | Beta D2 start=120 end=-1 | /m/a.mp3 D1 start=110 end="
            " | Old session D3 start=100 end=-1");
  auto unknownAge = SeratoDB::deckReading(rows, kDistantPast, 1000.0);
  ASSERT_TRUE(unknownAge);
  EXPECT_EQ(unknownAge->summary.rfind("SERATO 5 (master.sqlite ? ago)", 0), 0u);
  EXPECT_FALSE(SeratoDB::deckReading({}, 1000.0, 1000.0));
}

TEST(Decks, NothingWithoutUsableHistory) {
  TempHome home;
  EXPECT_FALSE(SeratoDB::decks());  // no file
  EXPECT_FALSE(fs::exists(home.master()));
  exec(home.master(), "CREATE TABLE other(a)");
  EXPECT_FALSE(SeratoDB::decks());  // no history_entry
  EXPECT_EQ(SeratoDB::latestHistoryId(), 0);
  exec(home.master(), std::string(kMasterSchema));
  EXPECT_FALSE(SeratoDB::decks());  // empty table
  EXPECT_EQ(SeratoDB::latestHistoryId(), 0);
  exec(home.master(), "INSERT INTO history_entry (id, name) VALUES (41, 'x'), (42, 'y')");
  EXPECT_EQ(SeratoDB::latestHistoryId(), 42);
}

// Serato 5's master.sqlite in log mode, its log checkpointed away, with one track on deck 1.
void writeLogModeMaster(const fs::path& m) {
  exec(m, "PRAGMA journal_mode=WAL;" + kMasterSchema +
              "INSERT INTO history_entry (id, session_id, deck, start_time, end_time, name, "
              "artist, asset_id) VALUES (1, 5, '1', 100, -1, 'A', 'Artist 1', 1001)");
}

// The polling pass reads these every pass: a master.sqlite that blocks or never finishes
// gives nothing, in bounded time (here a short deadline; the pass's own is pinned below); a log or
// index beside it that is no file is passed over, and the committed rows are read. Nothing is
// created or changed beside it.
TEST(Decks, MasterThatBlocksOrNeverEnds) {
  static constexpr SeratoDB::QueryLimits kShort{0.2, 0};
  struct Case {
    const char* name;
    void (*setup)(const fs::path& master);
    const char* onDeck1 = nullptr;  // the title read, when there is a reading
  };
  const Case cases[] = {
      {"FIFO",
       [](const fs::path& m) {
         fs::create_directories(m.parent_path());
         ASSERT_EQ(mkfifo(m.c_str(), 0600), 0);
       }},
      {"folder", [](const fs::path& m) { fs::create_directories(m); }},
      {"history as an endless view",
       [](const fs::path& m) {
         exec(m,
              "CREATE VIEW history_entry AS WITH RECURSIVE c(id) AS (SELECT 1 UNION ALL SELECT "
              "id+1 FROM c) SELECT id, 'x' AS name, 1 AS deck FROM c");
       }},
      {"FIFO as the log index",
       [](const fs::path& m) {
         writeLogModeMaster(m);
         ASSERT_EQ(mkfifo((m.string() + "-shm").c_str(), 0600), 0);
       },
       "A"},
      {"FIFO as the log",
       [](const fs::path& m) {
         writeLogModeMaster(m);
         ASSERT_EQ(mkfifo((m.string() + "-wal").c_str(), 0600), 0);
       },
       "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    c.setup(home.master());
    const Listing before = listing(home.master().parent_path());
    auto reading = within(20, []() -> std::optional<std::string> {
      auto r = SeratoDB::decks(kShort);
      if (!r) return std::nullopt;
      auto it = r->onDecks.find(1);
      return it == r->onDecks.end() ? std::string() : it->second.title;
    });
    ASSERT_TRUE(reading) << "decks did not return";
    EXPECT_EQ(*reading, c.onDeck1 ? std::optional<std::string>(c.onDeck1) : std::nullopt);
    auto latest = within(20, [] { return SeratoDB::latestHistoryId(kShort); });
    ASSERT_TRUE(latest) << "latestHistoryId did not return";
    EXPECT_EQ(*latest, c.onDeck1 ? 1 : 0);
    EXPECT_EQ(listing(home.master().parent_path()), before);
  }
}

// The deadline the polling pass and the loader's checks run under: index look-ups of a few rows
// never come near it, and a planted file never holds a pass longer.
TEST(Decks, PollDeadline) {
  EXPECT_EQ(SeratoDB::kPollLimits.seconds, 2.0);
  EXPECT_EQ(SeratoDB::kPollLimits.answerBytes, 0u);
}

TEST(Decks, NumberReading) {
  struct Case {
    const char* input;
    int64_t expected;
  };
  const Case cases[] = {
      {"42", 42},
      {"-7", -7},
      {"3.9", 3},
      {"-3.9", -3},
      {"1e3", 1000},
      {"", 0},
      {" 5", 0},
      {"5 ", 0},
      {"abc", 0},
      {"12abc", 0},
      {"inf", 0},
      {"nan", 0},
      {"1e300", 0},
      {"9223372036854775807", 0},
      {"9223372036854774784", 9223372036854774784},
      {"-9223372036854775808", INT64_MIN},
      {"0x10", 0},
      {"+8", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SeratoDB::number(c.input), c.expected);
  }
}

TEST(Decks, TitleReading) {
  auto row = [](std::vector<std::pair<std::string, std::string>> columns) {
    SeratoDB::Row r;
    for (auto& [k, v] : columns) r.set(k, v);
    return r;
  };
  EXPECT_EQ(SeratoDB::title(row({{"name", "N"}, {"title", "T"}, {"file_name", "f"}})), "N");
  EXPECT_EQ(SeratoDB::title(row({{"title", "T"}, {"file_name", "f"}})), "T");
  EXPECT_EQ(SeratoDB::title(row({{"name", ""}, {"title", "T"}, {"file_name", "f"}})), "f");
  EXPECT_EQ(SeratoDB::title(row({{"name", ""}})), "");
}

TEST(Decks, AgeText) {
  testing::FakeClock clock(2'000'000'000.0);
  ScopedClock scoped(clock);
  TempHome home;
  fs::path file = home.path() / "f";
  writeText(file, "x");
  struct Case {
    double ago;
    const char* expected;
  };
  const Case cases[] = {{0, "0s"},      {119, "119s"},  {120, "2m"},     {130, "2m"},
                        {7199, "119m"}, {7200, "2h"},   {172799, "47h"}, {172800, "2d"},
                        {-30, "-30s"},  {119.9, "119s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    setModified(file, 2'000'000'000.0 - c.ago);
    EXPECT_EQ(SeratoDB::ageText(file), c.expected);
  }
  EXPECT_EQ(SeratoDB::ageText(home.path() / "missing"), "?");
  EXPECT_EQ(SeratoDB::modificationDate(home.path() / "missing"), kDistantPast);
}

}  // namespace
}  // namespace vantrel
