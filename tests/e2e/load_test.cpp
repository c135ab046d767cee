// Loading songs onto the deck simulator through the real program: a tap on L or R in the page
// in the web view, the loader typing into the simulator's library browser, the load verified
// in the history the simulator writes, and the answer and the new deck report back in the
// page. Run with no window manager and under openbox (an EWMH window manager), since every
// desktop has one and its focus rules differ, and with the simulator's "protect playing deck"
// on and off: with it off a load key sent to a playing deck would replace what the crowd hears.

// GoogleTest first: Xlib's macros (None, Bool, ...) would spoil its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_runner.h"
#include "fixture.h"
#include "support/x11_property.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using vantrel::testing::longProperty;

std::string arg(const json& call, size_t i) {
  const auto& args = call["args"];
  return i < args.size() && args[i].is_string() ? args[i].get<std::string>() : std::string();
}

std::string quoted(const std::string& text) { return json(text).dump(); }

// The library: a few songs, each there for one case.
struct Songs {
  std::vector<fixture::Track> tracks;
  enum : std::size_t {
    kWarmUp,      // on deck 1 at the start, stopped
    kNightShift,  // exact load from the first row
    kLevelsMix,   // listed before...
    kLevels,      // ...the requested version: exact from the second row
    kDriveLong,   // listed first for...
    kDriveRadio,  // ...the requested version: exact from the second row
    kSaySoDirty,  // listed first for...
    kSaySoClean,  // ...the clean version asked for
    kSunrise,     // onto the free deck while the requested one plays
    kMama,        // Cyrillic
    kYoru,        // Japanese
    kBadWords,    // dirty only: refused when clean is asked
    kOcean,       // focus lost mid-load
    kGhost,       // in the page's library but not in Serato's: every search comes up empty
    kCount,
  };
};

fixture::Track track(int64_t id, const std::string& title, const std::string& artist,
                     const std::string& album = "", const std::string& file = "") {
  fixture::Track t;
  t.id = id;
  t.title = title;
  t.artist = artist;
  t.album = album;
  t.genre = "House";
  t.fileType = "mp3";
  t.fileName = file.empty() ? artist + " - " + title + ".mp3" : file;
  t.path = "Users/dj/Music/" + t.fileName;
  t.bpm = 124;
  t.key = "8A";
  t.lengthMs = 240000;
  t.fileSize = 9000000;
  t.bitRate = 320;
  t.year = 2020;
  t.added = 1700000000;
  t.modified = 1700000000;
  return t;
}

Songs writeLibrary(const fs::path& home) {
  Songs s;
  // Both Midnight Drive versions hold the version words in their album, so the words do not
  // narrow the search and Serato lists the extended one first.
  const std::vector<std::vector<std::string>> rows = {
      {"Warm Up", "Opening Act", "", ""},
      {"Night Shift", "Tempo Unit", "Shifts", ""},
      {"Levels (Skrillex Remix)", "Avicii", "Remixes", ""},
      {"Levels", "Avicii", "True", ""},
      {"Midnight Drive (Extended Mix)", "Nova Ray", "Radio Edit Hits", ""},
      {"Midnight Drive (Radio Edit)", "Nova Ray", "Radio Edit Hits", ""},
      {"Say So", "Doja Cat", "Hot Pink", "Doja Cat - Say So (Explicit).mp3"},
      {"Say So (Clean)", "Doja Cat", "Hot Pink", ""},
      {"Sunrise", "Mira Vale", "Dawn", ""},
      {"\u041c\u0430\u043c\u0430", "\u0418\u0432\u0430\u043d \u041a\u0443\u043f\u0430\u043b\u0430",
       "", ""},
      {"\u591c\u306b\u99c6\u3051\u308b", "YOASOBI", "", ""},
      {"Bad Words (Dirty)", "Kilo Flex", "Street", ""},
      {"Ocean Floor", "Deep Current", "Tides", ""},
      {"Quiet Ghost", "Nobody Known", "", ""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    s.tracks.push_back(track(int64_t(i) + 1, rows[i][0], rows[i][1], rows[i][2], rows[i][3]));
  }
  fixture::History history;
  history.sessions.push_back({1, 1700000000, 0});
  history.rows.push_back({1, 1, Songs::kWarmUp, 1, 1700000100, -1, false});
  fixture::writeDatabaseV2(fixture::seratoFolder(home) / "database V2", s.tracks);
  // Serato's own library lacks the ghost.
  std::vector<fixture::Track> serato(s.tracks.begin(), s.tracks.begin() + Songs::kGhost);
  fixture::writeMaster(fixture::masterPath(home), serato, history);
  // A crate of remixes, where the requested Levels is missing.
  fixture::writeCrate(fixture::subcratesFolder(home) / "Remixes.crate", s.tracks,
                      {"Remixes", {Songs::kLevelsMix}});
  // The simulator writes history only into a home the fixture writer made.
  std::ofstream(home / ".vantrel-fixture");
  return s;
}

// Gives `w` the front as a DJ's click would: through the window manager when one runs.
void activate(Display* d, Window w, bool windowManager) {
  if (windowManager) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &e);
  } else {
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
  }
  XSync(d, False);
}

// The viewable top-level window of process `pid` (the panel, for Vantrel), or 0.
Window windowOf(Display* d, pid_t pid) {
  std::vector<Window> windows;
  for (long w : longProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) {
    windows.push_back(Window(w));
  }
  if (windows.empty()) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) && children) {
      windows.assign(children, children + count);
      XFree(children);
    }
  }
  for (Window w : windows) {
    XWindowAttributes attrs;
    const auto owner = longProperty(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!owner.empty() && owner[0] == pid && XGetWindowAttributes(d, w, &attrs) &&
        attrs.map_state == IsViewable) {
      return w;
    }
  }
  return 0;
}

// The window with the keyboard focus: the window manager's active window, else X's focus.
Window focused(Display* d) {
  const auto active = longProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && active[0] != 0) return Window(active[0]);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

// A window of a third application (this test process) that can take the front.
class OtherWindow {
 public:
  OtherWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 50, 300, 200, 0, 0,
                                  0xFFFFFF);
    const long pid = ::getpid();
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("editor"), const_cast<char*>("Editor")};
    XSetClassHint(display_, window_, &hint);
    XStoreName(display_, window_, "Text Editor");
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~OtherWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  void activate(bool windowManager) { vantrel::e2e::activate(display_, window_, windowManager); }
  Display* display() const { return display_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

bool windowManagerRunning() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const bool found =
      longProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1;
  XCloseDisplay(d);
  return found;
}

// The deck simulator with its output in a file; `state` answers with its JSON line.
class Simulator {
 public:
  Simulator(const fs::path& home, const fs::path& log, bool protectPlayingDeck = true)
      : log_(log),
        child_({decksimProgram().string(),
                protectPlayingDeck ? "--protect-playing-deck" : "--no-protect-playing-deck"},
               {{"HOME", home.string()}}, true, log) {}

  std::vector<std::string> lines() const {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits for a line starting with `prefix` past line `from`; its index, or -1.
  int waitLine(const std::string& prefix, std::size_t from = 0,
               std::chrono::milliseconds timeout = 30s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      const auto all = lines();
      for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) return int(i);
      }
      std::this_thread::sleep_for(5ms);
    }
    return -1;
  }
  bool send(const std::string& line) { return child_.send(line); }
  json state() {
    const std::size_t from = lines().size();
    if (!send("state")) return {};
    const int at = waitLine("{", from, 5s);
    return at < 0 ? json() : json::parse(lines()[at], nullptr, false);
  }
  // Title on deck N, empty when it is empty.
  std::string onDeck(int deck) {
    for (const auto& d : state().value("decks", json::array())) {
      if (d.value("deck", 0) == deck) return d.value("loaded", false) ? d.value("title", "") : "";
    }
    return "?";
  }
  // The title on each playing deck.
  std::map<int, std::string> playing() {
    std::map<int, std::string> out;
    for (const auto& d : state().value("decks", json::array())) {
      if (d.value("loaded", false) && d.value("playing", false)) {
        out[d.value("deck", 0)] = d.value("title", "");
      }
    }
    return out;
  }
  // The key lines logged from line `from` on.
  std::vector<std::string> keysSince(std::size_t from) const {
    std::vector<std::string> out;
    const auto all = lines();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].rfind("key ", 0) == 0) out.push_back(all[i]);
    }
    return out;
  }

 private:
  fs::path log_;
  Child child_;
};

// With a window manager or not; the simulator's "protect playing deck" on or off.
class LoadEndToEnd : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  bool windowManager() const { return std::get<0>(GetParam()); }
  bool protect() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    if (!fs::exists(fs::path(VANTREL_SOURCE_DIR) / "page/index.html")) GTEST_SKIP() << "no page";
    if (!fs::exists(decksimProgram())) GTEST_SKIP() << "no deck simulator built";
    work_ = fs::temp_directory_path() /
            ("vantrel-e2e-load-" + std::to_string(::getpid()) +
             (windowManager() ? "-wm" : "-nowm") + (protect() ? "-protect" : "-open"));
    fs::remove_all(work_);
    home_ = work_ / "home";
    fs::create_directories(work_ / "config/vantrel");
    if (windowManager()) {
      // On a busy machine openbox now and then fails to open a display that has just come
      // up; it is started again then.
      for (int attempt = 0; attempt < 5 && !windowManagerRunning(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(1s);
        wm_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                      std::map<std::string, std::string>{}, false,
                                      work_ / "openbox.out");
        for (int i = 0; i < 100 && wm_->running() && !windowManagerRunning(); ++i) {
          std::this_thread::sleep_for(50ms);
        }
      }
      Display* probe = XOpenDisplay(nullptr);
      const bool reachable = probe != nullptr;
      if (probe) XCloseDisplay(probe);
      ASSERT_TRUE(windowManagerRunning())
          << "openbox did not start (display " << (getenv("DISPLAY") ? getenv("DISPLAY") : "unset")
          << (reachable ? " reachable from the test" : " unreachable from the test too")
          << "); see " << work_;
    }
  }
  void TearDown() override {
    if (!HasFailure() && !work_.empty()) fs::remove_all(work_);
  }

  // A tap on the L or R button of the song's row in the page's search results; `clean` turns
  // the page's clean-only switch on just before it (the page lists no dirty-only song then).
  void tap(Vantrel& app, const fixture::Track& t, const std::string& side, bool clean = false) {
    const std::string find =
        "Array.from(document.querySelectorAll('#list .row')).find(function (r) "
        "{ return r.__item && r.__item.c && r.__item.c[0] === " +
        quoted(t.title) + " && r.__item.c[1] === " + quoted(t.artist) + "; })";
    ASSERT_TRUE(app.eval(
        "(function () { var q = document.getElementById('q'); q.value = " + quoted(t.title) +
        "; q.dispatchEvent(new Event('input')); return true; })()"));
    ASSERT_TRUE(app.waitFor("!!" + find, 20s)) << "no row for " << t.title;
    ASSERT_EQ(
        app.eval(std::string("(function () { S.clean = ") + (clean ? "true" : "false") + "; " +
                 find + ".querySelector('button.ld." + side + "').click(); return true; })()"),
        json(true));
  }

  // The page's loaded(...) call after `since` (page time, ms).
  std::optional<json> loadedAfter(Vantrel& app, double since) {
    return app.waitForCall(
        [&](const json& c) { return c.value("name", "") == "loaded" && c.value("t", 0.0) > since; },
        90s);
  }

  double lastCallTime(Vantrel& app) {
    double t = 0;
    for (const auto& c : app.calls()) t = std::max(t, c.value("t", 0.0));
    return t;
  }

  fs::path work_, home_;
  std::unique_ptr<Child> wm_;
};

TEST_P(LoadEndToEnd, TapLoadsThroughSeratosKeyboard) {
  const bool wm = windowManager();
  const Songs songs = writeLibrary(home_);
  const auto& t = songs.tracks;
  Simulator sim(home_, work_ / "decksim.out", protect());
  ASSERT_GE(sim.waitLine("ready"), 0) << "the simulator did not come up";
  OtherWindow other;
  Vantrel app(home_, work_);
  ASSERT_TRUE(app.waitForCall([](const json& c) { return c.value("name", "") == "libraryAt"; }));
  // The screen reader has seen both decks stopped, so the play state is known.
  ASSERT_TRUE(app.waitForCall([](const json& c) {
    return c.value("name", "") == "macInfo" &&
           arg(c, 0).find("D1 STOPPED \u00b7 D2 STOPPED") != std::string::npos;
  })) << "see "
      << work_;

  // One tap and its answer; whatever plays before it plays on, the same track.
  struct Answer {
    json args;
    std::string banner;  // what the page shows
    std::size_t from;    // the simulator's first log line since the tap
  };
  auto tapAndWait = [&](std::size_t song, const std::string& side, bool clean = false) -> Answer {
    const auto before = sim.playing();
    const std::size_t from = sim.lines().size();
    const double since = lastCallTime(app);
    tap(app, t[song], side, clean);
    const auto loaded = loadedAfter(app, since);
    EXPECT_TRUE(loaded) << "no answer; see " << work_;
    const auto after = sim.playing();
    for (const auto& [deck, title] : before) {
      EXPECT_EQ(after.count(deck) ? after.at(deck) : "(stopped)", title) << "deck " << deck;
    }
    const auto banner = app.eval("document.getElementById('answer').textContent");
    return {loaded ? (*loaded)["args"] : json(), banner ? banner->get<std::string>() : "", from};
  };

  {
    SCOPED_TRACE("exact load onto the free deck R, from the panel holding the focus");
    Display* d = other.display();
    const Window panel = windowOf(d, app.process().pid());
    ASSERT_NE(panel, 0u) << "no panel window";
    // A window manager under load may drop or reorder one request (a window mapped late takes
    // the focus after it), so ask again until the panel has it.
    for (int i = 0; i < 300 && focused(d) != panel; ++i) {
      if (i % 20 == 0) activate(d, panel, wm);
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(focused(d), panel);
    const auto start = std::chrono::steady_clock::now();
    const auto answer = tapAndWait(Songs::kNightShift, "R");
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer.args, json::array({true, "", "R"}));
    EXPECT_EQ(answer.banner, "\u2713 NIGHT SHIFT ON DECK R");
    std::cout << "exact load, tap to answer: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(wall).count() << " ms\n";
    EXPECT_EQ(sim.onDeck(2), "Night Shift");
    // Serato took the focus from the panel, which stayed on screen.
    EXPECT_NE(focused(d), panel);
    EXPECT_EQ(windowOf(d, app.process().pid()), panel);
  }
  // Exact versions listed second: the row walk loads over the first row's stopped track.
  const struct {
    const char* name;
    std::size_t song;
    std::string side;
    bool clean;
    std::string onDeck;
  } exact[] = {
      {"a remix listed first, the original asked", Songs::kLevels, "R", false, "Levels"},
      {"the extended mix listed first, the radio edit asked", Songs::kDriveRadio, "R", false,
       "Midnight Drive (Radio Edit)"},
      {"the explicit version listed first, clean asked", Songs::kSaySoClean, "R", true,
       "Say So (Clean)"},
      {"a Cyrillic song", Songs::kMama, "R", false, "\u041c\u0430\u043c\u0430"},
      {"a Japanese song", Songs::kYoru, "R", false, "\u591c\u306b\u99c6\u3051\u308b"},
  };
  ASSERT_TRUE(sim.send("order ids " + std::to_string(t[Songs::kLevelsMix].id) + "," +
                       std::to_string(t[Songs::kSaySoDirty].id)));
  for (const auto& c : exact) {
    SCOPED_TRACE(c.name);
    const auto answer = tapAndWait(c.song, c.side, c.clean);
    EXPECT_EQ(answer.args, json::array({true, "", c.side})) << "see " << work_;
    EXPECT_EQ(sim.onDeck(c.side == "L" ? 1 : 2), c.onDeck);
  }
  {
    SCOPED_TRACE("the open crate has only a remix: the original is loaded from All");
    ASSERT_TRUE(sim.send("crate Remixes"));
    const auto answer = tapAndWait(Songs::kLevels, "R");
    EXPECT_EQ(answer.args, json::array({true, "", "R"}));
    EXPECT_EQ(sim.onDeck(2), "Levels");
    EXPECT_EQ(sim.state().value("crate", ""), "All...");
  }
  {
    SCOPED_TRACE("deck R plays: the song goes to the free deck L, and the page says so");
    ASSERT_TRUE(sim.send("play 2"));
    const auto answer = tapAndWait(Songs::kSunrise, "R");
    EXPECT_EQ(answer.args, json::array({true, "", "L"}));
    EXPECT_EQ(answer.banner, "\u2713 SUNRISE ON DECK L");
    EXPECT_EQ(sim.onDeck(1), "Sunrise");
    EXPECT_EQ(sim.onDeck(2), "Levels");
  }
  {
    SCOPED_TRACE("both decks play: not a single key");
    ASSERT_TRUE(sim.send("play 1"));
    const auto answer = tapAndWait(Songs::kOcean, "L");
    EXPECT_EQ(answer.args,
              json::array({false, "BOTH DECKS ARE PLAYING \u00b7 LOAD WHEN ONE HAS STOPPED"}));
    EXPECT_EQ(sim.keysSince(answer.from), std::vector<std::string>{});
    ASSERT_TRUE(sim.send("stop 1"));
  }
  {
    SCOPED_TRACE("the DJ starts deck R during the load: it is never ejected nor loaded over");
    ASSERT_TRUE(sim.send("stop 2"));
    // The first search ejects the stopped track and finds nothing; then the DJ loads a track
    // by hand and starts it, more than the screen reading's second before the next load key.
    const std::size_t from = sim.lines().size();
    const double since = lastCallTime(app);
    tap(app, t[Songs::kGhost], "R");
    ASSERT_GE(sim.waitLine("key", from), 0);
    int eject = -1;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         eject < 0 && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
      const auto all = sim.lines();
      for (std::size_t i = from; i < all.size() && eject < 0; ++i) {
        if (all[i].find(": eject 2") != std::string::npos) eject = int(i);
      }
    }
    ASSERT_GE(eject, 0) << "the stopped track was not ejected; see " << work_;
    ASSERT_TRUE(sim.send("load 2 #" + std::to_string(t[Songs::kNightShift].id)));
    ASSERT_TRUE(sim.send("play 2"));
    const auto loaded = loadedAfter(app, since);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(
        (*loaded)["args"],
        json::array({false,
                     "DECK R STARTED PLAYING \u00b7 NOTHING WAS LOADED OVER IT, TAP LOAD AGAIN",
                     "R"}));
    EXPECT_EQ(sim.playing(), (std::map<int, std::string>{{2, "Night Shift"}}));
    for (const auto& line : sim.keysSince(std::size_t(eject) + 1)) {
      EXPECT_EQ(line.find("eject"), std::string::npos) << line;
      EXPECT_EQ(line.find(": load"), std::string::npos) << line;
    }
  }
  {
    SCOPED_TRACE("clean asked, only a dirty version");
    const auto answer = tapAndWait(Songs::kBadWords, "L", true);
    EXPECT_EQ(answer.args,
              json::array({false,
                           "CLEAN ONLY: SERATO ONLY HAS A DIRTY VERSION OF THAT SONG \u00b7 NOT "
                           "LOADED",
                           "L"}));
    EXPECT_EQ(sim.onDeck(1), "");
  }
  {
    SCOPED_TRACE("another window takes the front mid-load");
    const std::size_t from = sim.lines().size();
    const double since = lastCallTime(app);
    tap(app, t[Songs::kOcean], "L");
    // As the search starts to arrive (its first letter), a third application takes the front.
    // The rest of the text still goes out, unguarded, and Serato ignores it; no guarded key
    // (Tab, the load) is sent at all.
    const int first = sim.waitLine("key O state", from);
    ASSERT_GE(first, 0);
    other.activate(wm);
    const auto loaded = loadedAfter(app, since);
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["args"],
              json::array({false, "SERATO LEFT THE FRONT DURING LOAD. TAP LOAD AGAIN", "L"}));
    const auto all = sim.lines();
    bool ignored = false;
    for (std::size_t i = std::size_t(first) + 1; i < all.size(); ++i) {
      if (all[i].rfind("key", 0) != 0) continue;
      if (all[i].rfind("key ignored", 0) == 0) {
        ignored = true;
        for (const char* shortcut : {"Tab", "Left", "Right", "Up", "Down", "BackSpace"}) {
          EXPECT_EQ(all[i].find(shortcut), std::string::npos) << all[i];
        }
      } else {
        // Only letters typed before the switch took effect may still count.
        EXPECT_FALSE(ignored) << all[i];
        EXPECT_NE(all[i].find(": search "), std::string::npos) << all[i];
      }
    }
    const std::string search = sim.state().value("search", "?");
    EXPECT_LT(search.size(), std::string("Ocean Floor Deep Current").size()) << search;
    EXPECT_EQ(sim.onDeck(1), "");
  }
  // No load ever replaced a playing track (the simulator's log says "(playing)" when one does,
  // which only a simulator without protection allows).
  for (const auto& line : sim.lines()) {
    EXPECT_EQ(line.find("(playing)"), std::string::npos) << line;
  }
}

// The program quit (SIGTERM, as the desktop's log-out sends it) in the middle of a load ends
// soon, and no key reaches Serato after it has gone.
TEST(LoadQuit, QuitMidLoadEndsTheKeysWithTheProgram) {
  if (!fs::exists(fs::path(VANTREL_SOURCE_DIR) / "page/index.html")) GTEST_SKIP() << "no page";
  if (!fs::exists(decksimProgram())) GTEST_SKIP() << "no deck simulator built";
  const fs::path work =
      fs::temp_directory_path() / ("vantrel-e2e-quit-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path home = work / "home";
  fs::create_directories(work / "config/vantrel");
  writeLibrary(home);
  Simulator sim(home, work / "decksim.out");
  ASSERT_GE(sim.waitLine("ready"), 0);
  Vantrel app(home, work);
  ASSERT_TRUE(app.waitForCall([](const json& c) { return c.value("name", "") == "libraryAt"; }));
  // A title far longer than anything worth typing, sent as the page sends a tap.
  const std::size_t from = sim.lines().size();
  ASSERT_TRUE(
      app.eval("(window.webkit.messageHandlers.dravio.postMessage({type: 'load', title: 'Long ' + "
               "'x'.repeat(20000), artist: '', side: 'R', clean: false}), true)"));
  ASSERT_GE(sim.waitLine("key", from), 0) << "no key reached the simulator; see " << work;
  const auto start = std::chrono::steady_clock::now();
  const auto status = app.process().signalAndWait(SIGTERM, 20s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(status) << "still running 20 s after SIGTERM; see " << work;
  std::cout << "SIGTERM mid-load to exit: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  const auto keysAtExit = sim.keysSince(from).size();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(sim.keysSince(from).size(), keysAtExit) << "keys after the program ended";
  // What was typed is at most one search word's worth of the title.
  EXPECT_LE(sim.state().value("search", std::string(99, '?')).size(), 32u + 5u);
  if (!HasFailure()) fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Desktops, LoadEndToEnd,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::Values(false, true)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Openbox"
                                                                      : "NoWindowManager") +
                                  (std::get<1>(info.param) ? "Protected" : "Unprotected");
                         });

}  // namespace
}  // namespace vantrel::e2e
