// Polling passes driven by the fakes over real master.sqlite and session files.

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/bridge_harness.h"
#include "serato/decks.h"
#include "serato/diagnostics.h"

namespace vantrel::testing {
namespace {

const std::string kInfo = "window.Dravio && window.Dravio.macInfo && window.Dravio.macInfo(";
const RunningApp kSerato{42, "com.serato.seratodjpro", "Serato DJ Pro"};

std::string info(const std::string& line) { return page::macInfo(line); }

class PollTest : public BridgeHarness {
 protected:
  // Deck 2 loaded first (start 100), deck 1 later (start 200): deck 2 is the fallback guess.
  void writeTwoDecks() {
    writeMaster(home.master(),
                {{.id = 1, .deck = 2, .start = 100, .title = "Second", .artist = "B"},
                 {.id = 2, .deck = 1, .start = 200, .title = "First", .artist = "A"}});
    setModified(home.master(), now() - 7200);
  }
  std::string summary() {
    auto reading = SeratoDB::decks();
    EXPECT_TRUE(reading.has_value());
    return reading ? reading->summary : "";
  }
};

TEST_F(PollTest, TwoPlayingPassesMakeADeckLiveAndIdenticalPassesSendNothing) {
  writeTwoDecks();
  workspace.setApps({{10, "org.example.other", "Other"},
                     {11, std::nullopt, "No id"},
                     kSerato,
                     {43, "com.serato.seratodj.beta", "Serato Beta"}});
  screen.script({{PlayState{true, false}, "", "D1 1:02 / D2 3:04"}});
  std::string s = summary();

  auto first = pass();
  EXPECT_EQ(screen.pids(), std::vector<int32_t>{42});
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 1}, {2, 0}}));
  EXPECT_EQ(bridge->liveDeck, 0);
  EXPECT_EQ(bridge->lastPlay, (PlayState{true, false}));
  EXPECT_EQ(first,
            (std::vector<std::string>{info(s + " \u00b7 LIVE D2 \u00b7 WATCH: D1 PLAYING \u00b7 D2 "
                                               "STOPPED (CLOCKS D1 1:02 / D2 3:04)"),
                                      page::decks("First", "A", "Second", "B"),
                                      page::nowPlaying("Second", "B", "R")}));
  EXPECT_EQ(bridge->lastDecks, "First|A~Second|B");
  EXPECT_EQ(bridge->lastPlayed, "Second|B|2");

  auto second = pass();
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 2}, {2, 0}}));
  EXPECT_EQ(bridge->liveDeck, 1);
  EXPECT_EQ(second,
            (std::vector<std::string>{info(s + " \u00b7 LIVE D1 \u00b7 WATCH: D1 PLAYING \u00b7 D2 "
                                               "STOPPED (CLOCKS D1 1:02 / D2 3:04)"),
                                      page::nowPlaying("First", "A", "L")}));

  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(pass().empty());
  EXPECT_EQ(screen.pids().size(), 4u);

  // "live" re-sends the now-playing track only; "ready" also the info line.
  send(R"({"type":"live","deck":"L"})");
  EXPECT_EQ(pass(), std::vector<std::string>{page::nowPlaying("First", "A", "L")});

  // A reloaded page is told the decks again, though they did not change.
  send(R"({"type":"ready"})");
  auto reloaded = calls();
  EXPECT_NE(std::find(reloaded.begin(), reloaded.end(), page::decks("First", "A", "Second", "B")),
            reloaded.end());
}

// The on-air hold is confirmed when it ends, not at the watch tick after: each pass asks for a
// pass at that moment, and a pass asked for while one runs follows it at once.
TEST_F(PollTest, APassIsAskedForWhenTheHoldEnds) {
  writeTwoDecks();
  workspace.setApps({kSerato});
  screen.script({{PlayState{true, false}, "", "D1 1:02 / D2 3:04"}});
  std::vector<double> asked;
  bridge->setPassLater([&](double delay) { asked.push_back(delay); });
  pass();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_DOUBLE_EQ(asked[0], onair::Timing{}.hold);
  clock_.advance(4);
  pass();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_DOUBLE_EQ(asked[1], onair::Timing{}.hold - 4);
  clock_.advance(onair::Timing{}.hold - 4);
  const std::size_t passes = screen.pids().size();
  bridge->polling = true;  // a pass under way
  bridge->passSoon();
  EXPECT_EQ(screen.pids().size(), passes);
  bridge->polling = false;
  bridge->pollPass();
  settle();
  EXPECT_EQ(screen.pids().size(), passes + 2);
  ASSERT_TRUE(bridge->onAir().model().now());
  EXPECT_EQ(bridge->onAir().model().now()->track.title, "First");
  EXPECT_EQ(bridge->onAir().model().nextDue(), std::nullopt);
}

TEST_F(PollTest, StreakRules) {
  using P = std::optional<PlayState>;
  const P both{PlayState{true, true}}, left{PlayState{true, false}}, right{PlayState{false, true}},
      none_{PlayState{false, false}}, unread{};
  struct Case {
    const char* name;
    int64_t startLive;
    std::vector<P> passes;
    int64_t live;
    std::map<int64_t, int64_t> streak;
  } cases[] = {
      {"both play: nothing chosen", 0, {both, both, both, both}, 0, {{1, 4}, {2, 4}}},
      {"both play: earlier choice stands", 2, {both, both, both}, 2, {{1, 3}, {2, 3}}},
      {"one pass is not enough", 0, {right}, 0, {{1, 0}, {2, 1}}},
      {"right twice", 0, {right, right}, 2, {{1, 0}, {2, 2}}},
      {"left moves a live right deck", 2, {left, left}, 1, {{1, 2}, {2, 0}}},
      {"stopped zeroes both", 1, {left, none_}, 1, {{1, 0}, {2, 0}}},
      {"both then left alone", 0, {both, left}, 1, {{1, 2}, {2, 0}}},
      {"an unread pass resets the streaks", 0, {left, unread, left}, 0, {{1, 1}, {2, 0}}},
      {"unread, then two in a row", 0, {right, unread, right, right}, 2, {{1, 0}, {2, 2}}},
      {"interrupted", 0, {left, none_, left}, 0, {{1, 1}, {2, 0}}},
  };
  std::map<int64_t, SeratoDB::Deck> decks{{1, {.title = "First"}}, {2, {.title = "Second"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->liveDeck = c.startLive;
    bridge->streak = {{1, 0}, {2, 0}};
    for (const auto& p : c.passes) bridge->reportDecks(decks, 2, "S", {p, "WHY", ""});
    EXPECT_EQ(bridge->liveDeck, c.live);
    EXPECT_EQ(bridge->streak, c.streak);
    EXPECT_EQ(bridge->lastPlay, c.passes.back());
  }
  // A history pass has no screen reading either.
  bridge->streak = {{1, 1}, {2, 0}};
  bridge->reportHistory(std::nullopt, "line");
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 0}, {2, 0}}));
  bridge->reportDecks(decks, 2, "S", {left, "", ""});
  EXPECT_EQ(bridge->liveDeck, 0);

  // A streak map that lost an entry counts it as 0.
  bridge->streak = {{2, 5}};
  bridge->reportDecks(decks, 2, "S", {left, "", ""});
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 1}, {2, 0}}));
}

TEST_F(PollTest, TheWatchStatusSaysWhyTheScreenWasNotRead) {
  writeTwoDecks();
  std::string s = summary();
  struct Case {
    const char* name;
    std::vector<RunningApp> apps;
    FakeScreenReader::Reading reading;
    std::string status;
    bool screenCalled;
  } cases[] = {
      {"no Serato running",
       {{10, "org.example.other", "Other"}, {11, std::nullopt, "Serato"}},
       {},
       "WATCH: SERATO NOT FOUND (GUESSING FROM LOADS)",
       false},
      {"lookalike identifier",
       {{12, "com.serato.seratodj.beta", "Serato"}},
       {},
       "WATCH: SERATO NOT FOUND (GUESSING FROM LOADS)",
       false},
      {"screen gave nothing, no reason",
       {kSerato},
       {std::nullopt, "", ""},
       "WATCH: CAN'T SEE SERATO (GUESSING FROM LOADS)",
       true},
      {"screen gave nothing, with reason",
       {kSerato},
       {std::nullopt, "SERATO WINDOW NOT FOUND", ""},
       "WATCH: SERATO WINDOW NOT FOUND (GUESSING FROM LOADS)",
       true},
      {"two programs claim to be Serato: neither screen is read",
       {{10, "org.example.other", "Other"}, {13, "com.serato.seratodjpro", "Fake Serato"}, kSerato},
       {PlayState{false, false}, "", ""},
       "WATCH: 2 PROGRAMS CLAIM TO BE SERATO: FAKE SERATO (PID 13) | SERATO DJ PRO (PID " +
           std::to_string(kSerato.pid) + ") (GUESSING FROM LOADS)",
       false},
      {"both stopped, clocks not read",
       {kSerato},
       {PlayState{false, false}, "", ""},
       "WATCH: D1 STOPPED \u00b7 D2 STOPPED (CLOCKS NOT READ)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    workspace.setApps(c.apps);
    screen.script({c.reading});
    bridge->lastPlay = PlayState{true, true};
    bridge->liveDeck = 0;
    bridge->lastInfo.clear();
    auto before = screen.pids().size();
    auto got = pass();
    EXPECT_EQ(screen.pids().size(), before + (c.screenCalled ? 1 : 0));
    EXPECT_EQ(bridge->lastInfo, s + " \u00b7 LIVE D2 \u00b7 " + c.status);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], info(bridge->lastInfo));
    if (!c.reading.play) {
      EXPECT_FALSE(bridge->lastPlay.has_value());
    }
  }
}

TEST_F(PollTest, ALiveDeckWithoutATrackFallsBackToTheEarliestLoad) {
  // Only deck 1 holds a track; deck 2's row has ended.
  writeMaster(home.master(),
              {{.id = 1, .deck = 2, .start = 100, .end = 150, .title = "Gone", .artist = "B"},
               {.id = 2, .deck = 1, .start = 200, .title = "First", .artist = "A"}});
  setModified(home.master(), now() - 60);
  workspace.setApps({});
  send(R"({"type":"live","deck":"R"})");
  auto got = pass();
  EXPECT_EQ(bridge->liveDeck, 2);
  EXPECT_NE(bridge->lastInfo.find(" \u00b7 LIVE D1 \u00b7 "), std::string::npos)
      << bridge->lastInfo;
  EXPECT_EQ(got.back(), page::nowPlaying("First", "A", "L"));
  EXPECT_EQ(got[1], page::decks("First", "A", "", ""));

  // Nothing on any deck: live deck 0, the decks cleared, the now-playing track left alone.
  writeMaster(home.master(), {{.id = 1, .deck = 2, .start = 100, .end = 150, .title = "Gone"},
                              {.id = 2, .deck = 1, .start = 200, .end = 250, .title = "Gone too"}});
  setModified(home.master(), now() - 60);
  got = pass();
  EXPECT_NE(bridge->lastInfo.find(" \u00b7 LIVE D0 \u00b7 WATCH: SERATO NOT FOUND"),
            std::string::npos)
      << bridge->lastInfo;
  EXPECT_EQ(got, (std::vector<std::string>{info(bridge->lastInfo), page::decks("", "", "", "")}));
  EXPECT_EQ(bridge->lastPlayed, "First|A|1");
}

TEST_F(PollTest, WithoutSerato5TheNewestSessionFileNamesTheTrack) {
  writeFile(home.sessions() / "1.session", sessionBytes({{"Old", "X", 1, 100}}));
  setModified(home.sessions() / "1.session", now() - 86400);
  writeFile(home.sessions() / "2.session",
            sessionBytes({{"Earlier", "E", 1, 200}, {"Tune \"Q\"", "Art/ist", 2, 300}}));
  setModified(home.sessions() / "2.session", now() - 30);
  workspace.setApps({kSerato});

  auto got = pass();
  EXPECT_TRUE(screen.pids().empty());  // no database reading: no screen read
  auto [played, text] = bridge->serato.history();
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(bridge->dbTick, 1);
  EXPECT_EQ(bridge->dbInfo, SeratoDB::diagnostics(discovery));
  EXPECT_FALSE(bridge->dbInfo.empty());
  EXPECT_EQ(got, (std::vector<std::string>{info(text + " \u00b6 " + bridge->dbInfo),
                                           page::decks("", "", "", ""),
                                           page::nowPlaying("Tune \"Q\"", "Art/ist", "R")}));
  EXPECT_EQ(bridge->lastDecks, "~");
  // The fallback neither reads nor moves the play state.
  EXPECT_EQ(bridge->liveDeck, 0);
  EXPECT_FALSE(bridge->lastPlay.has_value());

  EXPECT_TRUE(pass().empty());

  // A track on a third deck has no side.
  writeFile(home.sessions() / "2.session", sessionBytes({{"Deck Three", "D", 3, 400}}));
  setModified(home.sessions() / "2.session", now() - 30);
  got = pass();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), page::nowPlaying("Deck Three", "D", ""));

  // No history at all: the reader's own text, and the page keeps its last track.
  fs::remove_all(home.serato() / "History");
  got = pass();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind(kInfo + "\"NO HISTORY FOLDER: ", 0), 0u) << got[0];
}

TEST_F(PollTest, DiagnosticsAreRebuiltOnTheFirstAndEveryFifthFallbackPass) {
  // Each pass adds a row to a database in Serato's folder; the diagnostics count it.
  fs::path probe = home.serato() / "probe.sqlite";
  exec(probe, "CREATE TABLE t (a INTEGER);");
  auto countIn = [](const std::string& diagnostics) {
    auto at = diagnostics.find(" t[");
    if (at == std::string::npos) return -1;
    return std::stoi(diagnostics.substr(at + 3));
  };
  std::vector<int> seen;
  for (int n = 1; n <= 12; ++n) {
    exec(probe, "INSERT INTO t VALUES (" + std::to_string(n) + ");");
    auto got = pass();
    clock_.advance(3);
    seen.push_back(countIn(bridge->dbInfo));
    // The line carries the text kept in dbInfo, rebuilt or not.
    auto cut = bridge->lastInfo.find(" \u00b6 ");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(bridge->lastInfo.substr(cut + 4), bridge->dbInfo);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1, 1, 6, 6, 6, 6, 6, 11, 11}));
  EXPECT_EQ(bridge->dbTick, 12);

  // "ready" starts over: the next fallback pass rebuilds at once.
  exec(probe, "INSERT INTO t VALUES (13);");
  send(R"({"type":"ready","mtime":-5})");
  settle();
  EXPECT_EQ(bridge->dbTick, 1);
  EXPECT_EQ(countIn(bridge->dbInfo), 13);
}

TEST_F(PollTest, TheReportIsQueuedBeforePollingIsCleared) {
  writeTwoDecks();
  workspace.setApps({kSerato});
  screen.script({{PlayState{false, true}, "", "X"}});
  bridge->startPassIfIdle();
  EXPECT_TRUE(bridge->polling);
  bridge->startPassIfIdle();  // a timer tick while the pass runs
  EXPECT_EQ(tasks.pending(), 1u);
  EXPECT_EQ(tasks.submitted(), std::vector<QoS>{QoS::Utility});
  ASSERT_TRUE(tasks.runOne());
  EXPECT_EQ(main.pending(), 2u);          // the report, then the clearing of `polling`
  EXPECT_TRUE(bridge->lastInfo.empty());  // nothing touched off the main queue
  ASSERT_TRUE(main.runOne());
  EXPECT_FALSE(bridge->lastInfo.empty());
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 0}, {2, 1}}));
  EXPECT_TRUE(bridge->polling);
  main.runPending();
  EXPECT_FALSE(bridge->polling);
  EXPECT_EQ(page->scripts().size(), 3u);
}

}  // namespace
}  // namespace vantrel::testing
