// The whole program on a demo Serato home, under its own virtual display: the page receives the
// library, the info line, the decks and the now-playing track through the real web view.

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "e2e/app_runner.h"
#include "fixture.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string arg(const json& call, size_t i) {
  const auto& args = call["args"];
  return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
}

auto named(const std::string& name, std::function<bool(const json&)> also = nullptr) {
  return [name, also](const json& call) {
    return call.value("name", "") == name && (!also || also(call));
  };
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(VANTREL_SOURCE_DIR) / "page/index.html")) {
      GTEST_SKIP() << "page/index.html is not there yet";
    }
    work_ = fs::temp_directory_path() /
            ("vantrel-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    home_ = work_ / "home";
    fs::create_directories(work_ / "config/vantrel");
  }
  void TearDown() override {
    if (!HasFailure() && !work_.empty()) fs::remove_all(work_);
  }

  void setOwner(const std::string& name) {
    std::ofstream(work_ / "config/vantrel/settings.ini")
        << "[Vantrel]\nownerAccountName=" << name << "\n";
  }

  fs::path work_;
  fs::path home_;
};

TEST_F(EndToEnd, DatabasePathReachesThePage) {
  fixture::HomeOptions options;
  options.tracks = 300;
  const auto written = fixture::writeHome(home_, options);
  setOwner(g_get_user_name());
  Vantrel app(home_, work_);

  // The library is put out for the page, whose worker reads it: every track arrived, with the
  // songs' grouping worked out on the native side.
  const auto library = app.waitForCall(named("libraryAt"));
  ASSERT_TRUE(library) << "no libraryAt; see " << work_;
  EXPECT_TRUE(startsWith((*library)["args"][0].value("url", ""), "library/")) << library->dump();
  EXPECT_TRUE(app.waitFor("S.lib.n === 300 && !!S.lib.groups && S.entries.length > 0"))
      << "the page's worker did not deliver the library; see " << work_;

  const auto info = app.waitForCall(named(
      "macInfo", [](const json& c) { return startsWith(arg(c, 0), "SERATO 5 (master.sqlite"); }));
  ASSERT_TRUE(info) << "no Serato 5 info line";
  // No Serato application on this display: decks and now playing come from the database.
  EXPECT_NE(arg(*info, 0).find("SERATO NOT FOUND"), std::string::npos) << arg(*info, 0);

  // The tracks the history leaves open on decks 1 and 2.
  std::string deck1, deck2;
  for (const auto& row : written.history.rows) {
    if (row.end == -1) (row.deck == 1 ? deck1 : deck2) = written.tracks[row.track].title;
  }
  ASSERT_FALSE(deck1.empty());
  ASSERT_FALSE(deck2.empty());
  const auto decks = app.waitForCall(named("decks"));
  ASSERT_TRUE(decks);
  EXPECT_EQ(arg(*decks, 0), deck1);
  EXPECT_EQ(arg(*decks, 2), deck2);

  const auto playing = app.waitForCall(named("nowPlaying"));
  ASSERT_TRUE(playing);
  EXPECT_TRUE(arg(*playing, 2) == "L" || arg(*playing, 2) == "R") << playing->dump();

  // And the DJ sees them: both deck titles are on the page.
  EXPECT_TRUE(app.waitFor("document.body.innerText.includes(" + json(deck1).dump() +
                          ") && document.body.innerText.includes(" + json(deck2).dump() + ")"))
      << app.eval("document.body.innerText").value_or(json()).dump();

  // The page took the reader's grouping of the songs rather than working it out again.
  EXPECT_EQ(app.eval("!!(S.lib && S.lib.groups) && S.entries.length > 0"), json(true));

  // The login named in the settings file owns the program: the page saw it before its scripts.
  EXPECT_EQ(app.eval("window.VT_MAC_OWNER"), json(true));
}

TEST_F(EndToEnd, HistoryFilesTakeOverWhenTheMasterDatabaseGoes) {
  const auto written = fixture::writeHome(home_, {});
  // The same name in other letter case is somebody else.
  std::string other = g_get_user_name();
  if (!other.empty()) {
    char& c = other[0];
    c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
  }
  setOwner(other);
  Vantrel app(home_, work_);

  const auto database = app.waitForCall(named(
      "macInfo", [](const json& c) { return startsWith(arg(c, 0), "SERATO 5 (master.sqlite"); }));
  ASSERT_TRUE(database) << "no Serato 5 info line; see " << work_;
  const double before = (*database)["t"].get<double>();

  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(written.master.string() + suffix);
  const auto info = app.waitForCall(named("macInfo", [before](const json& c) {
    return startsWith(arg(c, 0), "HISTORY ") && c.value("t", 0.0) > before;
  }));
  ASSERT_TRUE(info) << "no history info line; see " << work_;
  EXPECT_NE(arg(*info, 0).find(written.sessionFiles.back().filename().string()), std::string::npos)
      << arg(*info, 0);
  EXPECT_NE(arg(*info, 0).find(" \u00b6 "), std::string::npos) << arg(*info, 0);

  // The history path shows no decks.
  EXPECT_TRUE(app.waitForCall(named("decks", [before](const json& c) {
    return c.value("t", 0.0) > before && c["args"] == json::array({"", "", "", ""});
  })));
  // The last now-playing track is one of the library's.
  std::string last;
  for (const auto& call : app.calls()) {
    if (call.value("name", "") == "nowPlaying") last = arg(call, 0);
  }
  bool known = false;
  for (const auto& t : written.tracks) known = known || t.title == last;
  EXPECT_TRUE(known) << last;

  EXPECT_EQ(app.eval("window.VT_MAC_OWNER"), json(false));
}

// SIGTERM at different moments of the polling loop (passes fall back to the session files, hop
// to the main thread for their counter and walk Serato's folders; the library read runs beside
// them): the program stops its work, joins its threads and exits by itself, every time.
TEST_F(EndToEnd, SigtermEndsTheRunCleanlyMidPass) {
  fixture::HomeOptions options;
  options.tracks = 20000;
  options.master = false;  // passes fall back to the session files and the folder diagnostics
  fixture::writeHome(home_, options);
  setOwner(g_get_user_name());
  for (const int ms : {0, 300, 1100, 2900, 4700}) {
    SCOPED_TRACE("SIGTERM " + std::to_string(ms) + " ms after the first pass");
    Vantrel app(home_, work_);
    ASSERT_TRUE(app.waitForCall(named("macInfo"))) << "no pass; see " << work_;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ASSERT_TRUE(app.process().running()) << "see " << work_;
    // A bound, not a speed: an exit that waits on a hop nobody serves never comes.
    const auto status = app.process().signalAndWait(SIGTERM, std::chrono::seconds(30));
    ASSERT_TRUE(status) << "still running 30 s after SIGTERM; see " << work_;
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

// The deck simulator in Serato's place: the screen reader sees which deck plays, and the
// now-playing track follows it.
TEST_F(EndToEnd, NowPlayingFollowsTheDeckTheSimulatorPlays) {
  if (!fs::exists(decksimProgram())) GTEST_SKIP() << "no deck simulator built";
  fixture::HomeOptions options;
  options.tracks = 300;
  const auto written = fixture::writeHome(home_, options);
  const fixture::Track* onDeck[3] = {nullptr, nullptr, nullptr};
  for (const auto& row : written.history.rows) {
    if (row.end == -1 && (row.deck == 1 || row.deck == 2))
      onDeck[row.deck] = &written.tracks[row.track];
  }
  ASSERT_TRUE(onDeck[1] && onDeck[2]);

  const fs::path simLog = work_ / "decksim.out";
  Child sim({decksimProgram().string()}, {{"HOME", home_.string()}}, true, simLog);
  auto simSaid = [&](const std::string& word) {
    std::ifstream in(simLog);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(word, 0) == 0) return true;
    }
    return false;
  };
  for (int i = 0; i < 300 && !simSaid("ready"); ++i) usleep(100000);
  ASSERT_TRUE(simSaid("ready")) << "the simulator did not come up";
  for (int deck : {1, 2}) {
    ASSERT_TRUE(sim.send("load " + std::to_string(deck) + " " + onDeck[deck]->title + "|" +
                         onDeck[deck]->artist + "|300"));
  }

  Vantrel app(home_, work_);
  auto nowPlaying = [&](const fixture::Track* track, const std::string& side, double after) {
    return app.waitForCall(named("nowPlaying", [=](const json& c) {
      return arg(c, 0) == track->title && arg(c, 2) == side && c.value("t", 0.0) > after;
    }));
  };

  // Both decks stopped: Serato is found and seen, and the guess from loads names deck 1.
  const auto stopped = app.waitForCall(named("macInfo", [](const json& c) {
    return arg(c, 0).find("WATCH: D1 STOPPED \u00b7 D2 STOPPED") != std::string::npos;
  }));
  ASSERT_TRUE(stopped) << "the screen reader did not see two stopped decks; see " << work_;
  const auto first = nowPlaying(onDeck[1], "L", 0);
  ASSERT_TRUE(first);

  // Deck 2 plays: after two passes it is the live deck.
  ASSERT_TRUE(sim.send("play 2"));
  const auto right = nowPlaying(onDeck[2], "R", (*first)["t"].get<double>());
  ASSERT_TRUE(right) << "now playing did not move to deck 2; see " << work_;
  const auto live2 = app.waitForCall(named("macInfo", [](const json& c) {
    return arg(c, 0).find(" \u00b7 LIVE D2 \u00b7 WATCH: D1 STOPPED \u00b7 D2 PLAYING") !=
           std::string::npos;
  }));
  EXPECT_TRUE(live2);

  // And back: deck 2 stops, deck 1 plays.
  ASSERT_TRUE(sim.send("stop 2"));
  ASSERT_TRUE(sim.send("play 1"));
  EXPECT_TRUE(nowPlaying(onDeck[1], "L", (*right)["t"].get<double>()))
      << "now playing did not move back to deck 1";
}

}  // namespace
}  // namespace vantrel::e2e
