// The whole program on a demo Serato home, under its own virtual display: the page receives the
// library, the info line, the decks and the now-playing track through the real web view.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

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

// The page as it was loaded before it had an address of its own: a file URL, in a throwaway web
// view keeping its storage where the program's web view keeps it ($XDG_DATA_HOME/vantrel).
// Runs `script` in it, and waits until WebKit has written `key` to its storage file.
bool writeFileUrlStorage(const fs::path& data, const std::string& script, const std::string& key) {
  gtk_init(nullptr, nullptr);
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                      (data / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  const std::string uri =
      "file://" + (fs::path(VANTREL_SOURCE_DIR) / "page/index.html").string() + "#dj";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
  auto pumpUntil = [](const std::function<bool()>& done, int ms) {
    const gint64 until = g_get_monotonic_time() + ms * 1000;
    while (!done() && g_get_monotonic_time() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
    return done();
  };
  bool ok = pumpUntil([&] { return loaded; }, 20000);
  if (ok) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    const fs::path file = data / "localstorage/file__0.localstorage";
    const std::string uriRo = "file:" + file.string() + "?mode=ro";
    ok = pumpUntil(
        [&] {
          sqlite3* db = nullptr;
          bool found = false;
          if (sqlite3_open_v2(uriRo.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                              nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT 1 FROM ItemTable WHERE key = ?", -1, &st, nullptr) ==
                SQLITE_OK) {
              sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
              found = sqlite3_step(st) == SQLITE_ROW;
            }
            sqlite3_finalize(st);
          }
          sqlite3_close(db);
          return found;
        },
        20000);
  }
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_object_unref(manager);
  return ok;
}

// What the DJ typed while the page was a file URL reaches the page under its own address once:
// stored there, applied after the page's one restart, and never carried again.
TEST_F(EndToEnd, TheFileUrlPagesStorageIsCarriedOverOnce) {
  fixture::HomeOptions options;
  options.tracks = 200;
  fixture::writeHome(home_, options);
  const fs::path data = work_ / "data" / "vantrel";
  ASSERT_TRUE(writeFileUrlStorage(
      data, "addRequest('Crazy In Love \\u{1F3A7}'); S.range = 8; saveSettings(); 1",
      "vt.requests"))
      << "WebKit wrote no storage for the file URL page in " << data;
  const std::string request =
      "UI.requests.some(function (r) { "
      "return r.text === 'Crazy In Love \\u{1F3A7}'; })";
  {
    Vantrel app(home_, work_);
    EXPECT_TRUE(app.waitFor(request + " && S.range === 8", std::chrono::seconds(45)))
        << "see " << work_;
    EXPECT_TRUE(fs::exists(data / "page-storage-carried"));
    // The DJ clears the list under the new address.
    EXPECT_TRUE(app.eval("(UI.requests = [], saveRequests(), 1)"));
    const auto status = app.process().signalAndWait(SIGTERM, std::chrono::seconds(30));
    ASSERT_TRUE(status);
  }
  std::string log;
  {
    std::ifstream in(work_ / "page.log");
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("window.Dravio.carryOver(\u2026)"), std::string::npos);
  EXPECT_EQ(log.find("Crazy In Love"), std::string::npos);  // values never logged
  fs::remove(work_ / "page.log");
  {
    Vantrel app(home_, work_);
    ASSERT_TRUE(app.waitForCall(named("macInfo"))) << "see " << work_;
    EXPECT_TRUE(app.waitFor("UI.requests.length === 0 && S.range === 8"));
    const auto status = app.process().signalAndWait(SIGTERM, std::chrono::seconds(30));
    ASSERT_TRUE(status);
  }
  std::ifstream in(work_ / "page.log");
  log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.find("carryOver"), std::string::npos);
}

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
