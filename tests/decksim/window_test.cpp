// The real simulator window under Xvfb, worked by real X11 key events: XTest presses (as a
// keyboard makes them, with characters off the keyboard map bound to a spare keycode for the
// press) and XSendEvent presses addressed to the window (as the deck loader sends them).
// History rows are read back with Vantrel's own reader.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "browser.h"
#include "fixture/fixture.h"
#include "library.h"
#include "screen/simulator_process.h"
#include "serato/decks.h"
#include "support/temp_home.h"

// Xlib last: its macros (None, KeyPress, ...) would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_property.h"

namespace decksim {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fixture = vantrel::fixture;

const std::string kSimulator = VANTREL_BINARY_DIR "/tools/decksim/vantrel-decksim";

std::u32string codePoints(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

class Keyboard {
 public:
  Keyboard() : d_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (other_) XDestroyWindow(d_, other_);
    if (d_) XCloseDisplay(d_);
  }
  Display* display() const { return d_; }

  // The top-level window of process `pid`.
  Window windowOf(int pid) {
    Window root = DefaultRootWindow(d_), parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d_, root, &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) {
        const auto owner =
            vantrel::testing::longProperty(d_, children[i], "_NET_WM_PID", XA_CARDINAL);
        if (owner.size() == 1 && static_cast<int>(owner[0]) == pid) {
          XWindowAttributes a;
          if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable) {
            found = children[i];
          }
        }
      }
      XFree(children);
    }
    return found;
  }

  void focus(Window w) {
    XSetInputFocus(d_, w, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }

  // Another application's window, with the focus.
  void focusOtherWindow() {
    other_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 50, 50, 300, 200, 0, 0, 0);
    XMapRaised(d_, other_);
    XSync(d_, False);
    std::this_thread::sleep_for(100ms);
    focus(other_);
  }
  void refocusOtherWindow() { focus(other_); }

  // A chord through XTest: modifiers down, the key, modifiers up.
  void press(KeySym key, std::vector<KeySym> modifiers = {}) {
    for (KeySym m : modifiers) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, m), True, 0);
    const KeyCode code = XKeysymToKeycode(d_, key);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) {
      XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, *m), False, 0);
    }
    XSync(d_, False);
  }

  // One character through XTest; a keysym off the keyboard map is bound to a spare keycode
  // until `handled` says the press arrived.
  void type(char32_t c, const std::function<bool()>& handled) {
    const KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : 0x1000000 | static_cast<KeySym>(c);
    KeyCode code = XKeysymToKeycode(d_, sym);
    const KeyCode spare = code ? 0 : spareKeycode();
    if (spare) {
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(d_, spare, 2, syms, 1);
      XSync(d_, False);
      std::this_thread::sleep_for(30ms);
      code = spare;
    }
    ASSERT_NE(code, 0);
    // Capital letters on the map need Shift.
    KeySym lower = 0, upper = 0;
    XConvertCase(sym, &lower, &upper);
    const bool shift = !spare && sym != lower && XkbKeycodeToKeysym(d_, code, 0, 0) != sym;
    if (shift) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_Shift_L), True, 0);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    if (shift) XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XK_Shift_L), False, 0);
    XSync(d_, False);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!handled() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    if (spare) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d_, spare, 2, none, 1);
      XSync(d_, False);
    }
  }

  // A press and release addressed to `w` with XSendEvent, modifiers in the state.
  void send(Window w, KeySym key, unsigned state) {
    XKeyEvent e{};
    e.display = d_;
    e.window = w;
    e.root = DefaultRootWindow(d_);
    e.subwindow = None;
    e.time = CurrentTime;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d_, key);
    e.state = state;
    e.type = KeyPress;
    XSendEvent(d_, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    e.type = KeyRelease;
    XSendEvent(d_, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XSync(d_, False);
  }

 private:
  KeyCode spareKeycode() {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d_, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(lo), hi - lo + 1, &per);
    KeyCode spare = 0;
    for (int k = hi; k >= lo && !spare; --k) {
      bool empty = true;
      for (int j = 0; j < per; ++j) empty = empty && map[(k - lo) * per + j] == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(k);
    }
    XFree(map);
    return spare;
  }

  Display* d_;
  Window other_ = 0;
};

class SimulatorWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    fixture::HomeOptions o;
    o.tracks = 400;
    o.historyRows = 40;
    o.deck1 = fixture::kEmptyDeck;
    o.deck2 = 9;
    written_ = fixture::writeHome(home_.path(), o);
    sim_ = std::make_unique<vantrel::testing::SimulatorProcess>(kSimulator);
    const auto ready = sim_->readLine(20);
    ASSERT_TRUE(ready && ready->starts_with("ready")) << (ready ? *ready : "no answer");
    ASSERT_NE(keys_.display(), nullptr);
    for (int i = 0; i < 100 && !window_; ++i) {
      window_ = keys_.windowOf(sim_->pid());
      if (!window_) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window_, 0u);
  }

  json state() {
    const auto line = sim_->command("state");
    if (!line) return json();
    return json::parse(*line, nullptr, false);
  }
  // The state once `done` holds (or the last one after five seconds).
  json waitFor(const std::function<bool(const json&)>& done) {
    json s;
    for (int i = 0; i < 100; ++i) {
      s = state();
      if (!s.is_discarded() && !s.is_null() && done(s)) return s;
      std::this_thread::sleep_for(50ms);
    }
    return s;
  }
  // What the window shows once every key sent so far has been handled: keys and commands come
  // by different channels, so give the keys time.
  json settled() {
    std::this_thread::sleep_for(600ms);
    return state();
  }

  vantrel::testing::TempHome home_;
  fixture::WrittenHome written_;
  std::unique_ptr<vantrel::testing::SimulatorProcess> sim_;
  Keyboard keys_;
  Window window_ = 0;
};

// A word of a track's title or artist that holds a character beyond Latin-1 when there is
// one (CJK, Cyrillic...), else an accented one.
std::string nonAsciiWord(const std::vector<fixture::Track>& tracks) {
  std::string accented;
  for (const auto& t : tracks) {
    for (const std::string* field : {&t.title, &t.artist}) {
      std::size_t i = 0;
      while (i < field->size()) {
        std::size_t j = field->find(' ', i);
        if (j == std::string::npos) j = field->size();
        const std::string word = field->substr(i, j - i);
        i = j + 1;
        const auto cps = codePoints(word);
        const bool letters = std::all_of(cps.begin(), cps.end(), [](char32_t c) {
          return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        if (!letters || cps.size() < 2 || cps.size() > 10) continue;
        if (std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 0x100; })) {
          return word;
        }
        if (accented.empty() &&
            std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c >= 0x80; })) {
          accented = word;
        }
      }
    }
  }
  return accented;
}

TEST_F(SimulatorWindow, KeysSentWhileAnotherWindowHasTheFocusChangeNothing) {
  keys_.focusOtherWindow();
  // A window that has just been mapped may still take the focus it asked for; wait until the
  // simulator has let go of it, or the keys below would prove nothing.
  ASSERT_EQ(waitFor([this](const json& j) {
              if (j["active"] == true) keys_.refocusOtherWindow();
              return j["active"] == false;
            })["active"],
            false);
  const int64_t before = vantrel::SeratoDB::latestHistoryId();
  keys_.send(window_, XK_f, ControlMask);
  keys_.send(window_, XK_a, 0);
  keys_.send(window_, XK_Tab, 0);
  keys_.send(window_, XK_Left, ShiftMask);
  keys_.press(XK_f, {XK_Control_L});
  keys_.press(XK_Left, {XK_Shift_L});
  json s = settled();
  EXPECT_EQ(s["active"], false);
  EXPECT_EQ(s["focus"], "tracks");
  EXPECT_EQ(s["search"], "");
  EXPECT_EQ(s["decks"][0]["loaded"], false);
  EXPECT_EQ(vantrel::SeratoDB::latestHistoryId(), before);

  // The same events, the window in front: they count (synthetic ones too).
  keys_.focus(window_);
  ASSERT_EQ(waitFor([](const json& j) { return j["active"] == true; })["active"], true);
  keys_.send(window_, XK_f, ControlMask | LockMask | Mod2Mask);  // Caps and Num Lock on
  keys_.send(window_, XK_a, 0);
  s = waitFor([](const json& j) { return j["search"] == "a"; });
  EXPECT_EQ(s["focus"], "search");
  EXPECT_EQ(s["search"], "a");
}

TEST_F(SimulatorWindow, SearchSelectLoadRefuseEjectAndWalkTheCrates) {
  keys_.focus(window_);
  ASSERT_EQ(waitFor([](const json& j) { return j["active"] == true; })["active"], true);

  // Control+F, then a search with characters off the keyboard map.
  keys_.press(XK_f, {XK_Control_L});
  ASSERT_EQ(waitFor([](const json& j) { return j["focus"] == "search"; })["focus"], "search");
  const std::string word = nonAsciiWord(written_.tracks);
  ASSERT_FALSE(word.empty());
  SCOPED_TRACE(word);
  std::u32string typed;
  for (char32_t c : codePoints(word)) {
    typed += c;
    const auto cps = typed;
    keys_.type(c, [&] {
      const json s = state();
      return s.is_object() && codePoints(s["search"].get<std::string>()) == cps;
    });
  }
  json s = state();
  ASSERT_EQ(s["search"], word);
  Browser expected(readLibrary(home_.path()));
  expected.setSearch(word);
  ASSERT_GT(expected.rows().size(), 0u);
  EXPECT_EQ(s["count"], expected.rows().size());
  EXPECT_EQ(s["rows"][0]["id"], expected.library().tracks[expected.rows()[0]].id);

  // Control+A and BackSpace clear it; a plain ASCII search gives a longer list.
  keys_.press(XK_a, {XK_Control_L});
  keys_.press(XK_BackSpace);
  ASSERT_EQ(waitFor([](const json& j) { return j["search"] == ""; })["search"], "");
  for (char c : std::string("mix")) keys_.press(static_cast<KeySym>(c));
  s = waitFor([](const json& j) { return j["search"] == "mix"; });
  ASSERT_GE(s["count"].get<int>(), 3);

  // Tab: the list, first row; Down and Up move it and stay at the top.
  keys_.press(XK_Tab);
  s = waitFor([](const json& j) { return j["focus"] == "tracks"; });
  EXPECT_EQ(s["row"], 0);
  keys_.press(XK_Down);
  keys_.press(XK_Down);
  keys_.press(XK_Up);
  keys_.press(XK_Up);
  keys_.press(XK_Up);
  keys_.press(XK_Down);
  s = settled();
  EXPECT_EQ(s["row"], 1);
  const json row = s["rows"][1];

  // Shift+Left onto the empty deck 1: there, stopped, and a new history row for it.
  const int64_t before = vantrel::SeratoDB::latestHistoryId();
  keys_.press(XK_Left, {XK_Shift_L});
  s = waitFor([](const json& j) { return j["decks"][0]["loaded"] == true; });
  ASSERT_EQ(s["decks"][0]["title"], row["title"]);
  EXPECT_EQ(s["decks"][0]["playing"], false);
  EXPECT_EQ(s["decks"][0]["elapsed"], "0:00.0");
  auto reading = vantrel::SeratoDB::decks();
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->onDecks.count(1), 1u);
  EXPECT_GT(reading->onDecks.at(1).id, before);
  EXPECT_EQ(reading->onDecks.at(1).assetId, row["id"].get<int64_t>());
  EXPECT_EQ(reading->onDecks.at(1).title, row["title"].get<std::string>());
  const int64_t loaded = vantrel::SeratoDB::latestHistoryId();

  // Deck 2 plays: Shift+Right is refused, nothing written.
  ASSERT_EQ(sim_->command("play 2"), "ok play 2");
  keys_.press(XK_Up);
  keys_.press(XK_Right, {XK_Shift_L});
  s = settled();
  EXPECT_EQ(s["decks"][1]["title"], written_.tracks[9].title);
  EXPECT_EQ(s["decks"][1]["playing"], true);
  EXPECT_EQ(vantrel::SeratoDB::latestHistoryId(), loaded);

  // Shift+Alt+Left ejects deck 1 and ends its row.
  keys_.press(XK_Left, {XK_Shift_L, XK_Alt_L});
  s = waitFor([](const json& j) { return j["decks"][0]["loaded"] == false; });
  EXPECT_EQ(s["decks"][0]["loaded"], false);
  reading = vantrel::SeratoDB::decks();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->onDecks.count(1), 0u);
  EXPECT_EQ(reading->onDecks.count(2), 1u);

  // Control+Shift+Up walks the crate list to "All..." and stays there.
  ASSERT_EQ(sim_->command("crate Fresh Picks%%Bangers"), "ok crate");
  const std::size_t steps = written_.crates.size() + 2;
  for (std::size_t i = 0; i < steps; ++i) keys_.press(XK_Up, {XK_Control_L, XK_Shift_L});
  s = waitFor([](const json& j) { return j["crate"] == "All..."; });
  EXPECT_EQ(s["crate"], "All...");
  EXPECT_EQ(s["crateIndex"], 0);
}

}  // namespace
}  // namespace decksim
