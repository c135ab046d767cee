// The X11 key sink and raise on a real (virtual) display: key events reach a GTK window of
// this process through XSendEvent, with the macOS codes and flags mapped, and typed text
// arrives whole, including characters the keyboard map has no key for. The sink looks the
// window up once and keeps it, and finds the next one when the kept window goes.

// GoogleTest first: Xlib's macros (None, Bool, ...) would spoil its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
// clang-format on
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/key_sink_x11.h"
#include "platform/x11/workspace_x11.h"
#include "support/glib_pump.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::pumpUntil;

struct Press {
  guint keyval;
  guint state;
};

gboolean recordPress(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  static_cast<std::vector<Press>*>(data)->push_back(
      {event->keyval, event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK)});
  return FALSE;
}

class X11Keys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XInitThreads();
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Target");
    entry_ = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window_), entry_);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(recordPress), &presses_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(entry_);
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window_); }));
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry_)); }

  // Sends from another thread, as the loader does, while this thread runs the main loop.
  template <typename F>
  void fromLoaderThread(F send) {
    std::atomic<bool> sent{false};
    std::thread loader([&] {
      send();
      sent = true;
    });
    pumpUntil([&] { return sent.load(); });
    loader.join();
  }

  const int32_t pid_ = static_cast<int32_t>(::getpid());
  GtkWidget* window_ = nullptr;
  GtkWidget* entry_ = nullptr;
  std::vector<Press> presses_;
};

TEST_F(X11Keys, EveryCharacterArrives) {
  X11KeySink sink;
  struct Text {
    const char* name;
    std::u32string typed;
    std::string expected;
  };
  const Text texts[] = {
      {"Latin-1, CJK, emoji, Greek", U"Caf\u00e9 \u00c9T\u00c9 \u6771\u4eac \U0001F600 \u03a9!",
       "Caf\u00e9 \u00c9T\u00c9 \u6771\u4eac \U0001F600 \u03a9!"},
      {"Cyrillic", U"\u041c\u0430\u043c\u0430", "\u041c\u0430\u043c\u0430"},
      {"Japanese", U"\u591c\u306b\u99c6\u3051\u308b", "\u591c\u306b\u99c6\u3051\u308b"},
      {"accented Latin", U"Beyonc\u00e9", "Beyonc\u00e9"},
      {"beyond the BMP", U"\U0001F3A7\U0001D11E", "\U0001F3A7\U0001D11E"},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    gtk_entry_set_text(GTK_ENTRY(entry_), "");
    fromLoaderThread([&] {
      for (char32_t c : t.typed) {
        sink.typeCharacter(pid_, c);
        std::this_thread::sleep_for(12ms);
      }
    });
    EXPECT_TRUE(pumpUntil([&] { return text() == t.expected; })) << text();
  }

  // Characters outside the keyboard map were bound to spare keycodes only until the next
  // press: the map is as it was.
  fromLoaderThread([&] { sink.pressKey(pid_, keys::kRight, flags::kArrow); });
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(XKeysymToKeycode(d, 0x1006771), 0);  // 東
  EXPECT_EQ(XKeysymToKeycode(d, 0x100041c), 0);  // М
  XCloseDisplay(d);
}

TEST_F(X11Keys, ACharacterTypedRightAfterThePressThatFreedItsKeyArrives) {
  // The press gives the character's spare keycode back; typed again at once, before the sink
  // has heard back from the server, it must be bound again, not sent on that bare keycode.
  X11KeySink sink;
  fromLoaderThread([&] { sink.typeCharacter(pid_, U'\u6771'); });
  ASSERT_TRUE(pumpUntil([&] { return text() == "\u6771"; })) << text();
  fromLoaderThread([&] {
    sink.pressKey(pid_, keys::kRight, flags::kArrow);
    sink.typeCharacter(pid_, U'\u6771');
  });
  EXPECT_TRUE(pumpUntil([&] { return text() == "\u6771\u6771"; })) << text();
}

TEST_F(X11Keys, AKeyboardMapChangedByAnotherProgramIsReadAgain) {
  // The sink keeps its own copy of the map; a layout switched under it (here the key of "x"
  // turned Cyrillic) must not leave it sending that key for "x".
  X11KeySink sink;
  fromLoaderThread([&] { sink.typeCharacter(pid_, U'x'); });
  ASSERT_TRUE(pumpUntil([&] { return text() == "x"; })) << text();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const KeyCode x = XKeysymToKeycode(d, XK_x);
  ASSERT_NE(x, 0);
  int per = 0;
  KeySym* old = XGetKeyboardMapping(d, x, 1, &per);
  const std::vector<KeySym> saved(old, old + per);
  XFree(old);
  KeySym che[2] = {XK_Cyrillic_che, XK_Cyrillic_CHE};
  XChangeKeyboardMapping(d, x, 2, che, 1);
  XSync(d, False);
  fromLoaderThread([&] {
    std::this_thread::sleep_for(50ms);  // the change reaches the sink's connection
    sink.typeCharacter(pid_, U'x');
    std::this_thread::sleep_for(12ms);
    sink.typeCharacter(pid_, U'\u0447');  // ч: now on the keyboard
  });
  EXPECT_TRUE(pumpUntil([&] { return text() == "xx\u0447"; })) << text();
  XChangeKeyboardMapping(d, x, per, const_cast<KeySym*>(saved.data()), 1);
  XSync(d, False);
  XCloseDisplay(d);
}

TEST_F(X11Keys, CodesAndFlagsAreMapped) {
  X11KeySink sink;
  fromLoaderThread([&] {
    for (char32_t c : std::u32string(U"abc")) sink.typeCharacter(pid_, c);
  });
  ASSERT_TRUE(pumpUntil([&] { return text() == "abc"; })) << text();
  presses_.clear();
  struct Key {
    uint16_t code;
    uint64_t flags;
    guint keyval;
    guint state;
  };
  const Key keys[] = {
      {keys::kLeft, flags::kArrow | flags::kShift, GDK_KEY_Left,
       GDK_SHIFT_MASK},  // load onto deck 1
      {keys::kRight, flags::kArrow | flags::kShift | flags::kOption, GDK_KEY_Right,
       GDK_SHIFT_MASK | GDK_MOD1_MASK},  // eject deck 2
      {keys::kUp, flags::kArrow | flags::kShift | flags::kControl, GDK_KEY_Up,
       GDK_SHIFT_MASK | GDK_CONTROL_MASK},  // crate step
      {keys::kDown, flags::kArrow, GDK_KEY_Down, 0},
      {keys::kTab, 0, GDK_KEY_Tab, 0},
      {keys::kF, flags::kControl, GDK_KEY_f, GDK_CONTROL_MASK},
      {keys::kA, flags::kCommand, GDK_KEY_a, GDK_CONTROL_MASK},  // Command+A selects all as Ctrl+A
      {keys::kDelete, 0, GDK_KEY_BackSpace, 0},
  };
  fromLoaderThread([&] {
    for (const auto& k : keys) {
      sink.pressKey(pid_, k.code, k.flags);
      std::this_thread::sleep_for(20ms);
    }
    sink.pressKey(pid_, 99, 0);  // a code the loader never sends: nothing
  });
  ASSERT_TRUE(pumpUntil([&] { return presses_.size() >= std::size(keys); }));
  pumpUntil([] { return false; }, 200ms);
  ASSERT_EQ(presses_.size(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(presses_[i].keyval, keys[i].keyval);
    EXPECT_EQ(presses_[i].state, keys[i].state);
  }
}

TEST_F(X11Keys, ShortcutsWorkOnALayoutWithoutLatinLetters) {
  // A Cyrillic-only map: the keys of "a" and "f" carry Cyrillic letters.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const KeyCode a = XKeysymToKeycode(d, XK_a), f = XKeysymToKeycode(d, XK_f);
  ASSERT_NE(a, 0);
  ASSERT_NE(f, 0);
  int per = 0;
  KeySym* oldA = XGetKeyboardMapping(d, a, 1, &per);
  const std::vector<KeySym> savedA(oldA, oldA + per);
  XFree(oldA);
  KeySym* oldF = XGetKeyboardMapping(d, f, 1, &per);
  const std::vector<KeySym> savedF(oldF, oldF + per);
  XFree(oldF);
  KeySym ef[2] = {XK_Cyrillic_ef, XK_Cyrillic_EF}, a2[2] = {XK_Cyrillic_a, XK_Cyrillic_A};
  XChangeKeyboardMapping(d, a, 2, ef, 1);
  XChangeKeyboardMapping(d, f, 2, a2, 1);
  XSync(d, False);
  {
    X11KeySink sink;
    fromLoaderThread([&] {
      sink.pressKey(pid_, keys::kF, flags::kControl);
      sink.pressKey(pid_, keys::kA, flags::kCommand);
    });
    ASSERT_TRUE(pumpUntil([&] { return presses_.size() >= 2; })) << presses_.size();
    EXPECT_EQ(presses_[0].keyval, guint(GDK_KEY_f));
    EXPECT_EQ(presses_[0].state, guint(GDK_CONTROL_MASK));
    EXPECT_EQ(presses_[1].keyval, guint(GDK_KEY_a));
    EXPECT_EQ(presses_[1].state, guint(GDK_CONTROL_MASK));
  }
  // The sink gave its spare keycodes back when it went.
  XSync(d, False);
  EXPECT_EQ(XKeysymToKeycode(d, XK_a), 0);
  XChangeKeyboardMapping(d, a, per, const_cast<KeySym*>(savedA.data()), 1);
  XChangeKeyboardMapping(d, f, per, const_cast<KeySym*>(savedF.data()), 1);
  XSync(d, False);
  EXPECT_EQ(XKeysymToKeycode(d, XK_a), a);
  XCloseDisplay(d);
}

TEST_F(X11Keys, NoWindowNoKeys) {
  X11KeySink sink;
  // A process with no window: nothing is sent, nothing fails.
  sink.pressKey(1, keys::kTab, 0);
  sink.typeCharacter(1, U'x');
  pumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(presses_.empty());
  EXPECT_EQ(text(), "");
}

TEST_F(X11Keys, RaiseGivesTheWindowTheFocusWithoutAWindowManager) {
  X11Workspace workspace;
  EXPECT_TRUE(workspace.trustedForKeyEvents());
  workspace.raise({pid_, std::nullopt, "Target"});
  EXPECT_TRUE(pumpUntil([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }));
  const auto front = workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, pid_);
}

// Windows of a made-up process, made on a connection of the test's own: the keys the sink
// sends to them arrive in that connection's queue (an empty event mask sends a key to the
// window's maker), with the window they were addressed to.
class X11KeyTarget : public ::testing::Test {
 protected:
  static constexpr int32_t kPid = 99999999;  // above any real process id
  static constexpr int32_t kOtherPid = 99999998;
  static constexpr uint16_t kTab = keys::kTab, kF = keys::kF, kDown = keys::kDown, kUp = keys::kUp;
  static constexpr uint64_t kCrateStep = flags::kArrow | flags::kShift | flags::kControl,
                            kControl = flags::kControl;

  struct Key {
    Window window;
    KeySym sym;
    unsigned int state;
  };

  static void SetUpTestSuite() { XInitThreads(); }
  void SetUp() override { ASSERT_NE(d_, nullptr); }
  void TearDown() override { XCloseDisplay(d_); }

  Window makeWindow(int32_t pid, unsigned int width) {
    const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, width, 300, 0, 0, 0);
    const long value = pid;
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XMapWindow(d_, w);
    XSync(d_, False);
    return w;
  }

  // The key presses that arrived: `count` of them, then any that follow within 200 ms.
  std::vector<Key> received(size_t count) {
    std::vector<Key> keys;
    auto until = std::chrono::steady_clock::now() + 5s;
    bool counted = false;
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type != KeyPress) continue;
        keys.push_back({e.xkey.window, XkbKeycodeToKeysym(d_, KeyCode(e.xkey.keycode), 0, 0),
                        e.xkey.state & (ShiftMask | ControlMask | Mod1Mask)});
      }
      if (!counted && keys.size() >= count) {
        counted = true;
        until = std::chrono::steady_clock::now() + 200ms;
      }
      std::this_thread::sleep_for(5ms);
    }
    return keys;
  }

  Display* d_ = XOpenDisplay(nullptr);
};

TEST_F(X11KeyTarget, ABurstOfKeysLooksTheWindowUpOnce) {
  struct Case {
    const char* name;
    bool findTargetFirst;
  };
  for (const auto& c : {Case{"after findTarget", true}, Case{"the first key finds it", false}}) {
    SCOPED_TRACE(c.name);
    const Window small = makeWindow(kPid, 200);
    const Window big = makeWindow(kPid, 500);  // the one keys go to: no window has the focus
    X11KeySink sink;
    if (c.findTargetFirst) sink.findTarget(kPid);
    constexpr size_t kSteps = 300;
    for (size_t i = 0; i < kSteps; ++i) sink.pressKey(kPid, kUp, kCrateStep);
    sink.pressKey(kPid, kTab, 0);
    EXPECT_EQ(sink.lookups(), 1u);
    const auto keys = received(kSteps + 1);
    ASSERT_EQ(keys.size(), kSteps + 1);
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(keys[i].window, big);
      EXPECT_EQ(keys[i].sym, i < kSteps ? KeySym(XK_Up) : KeySym(XK_Tab));
      EXPECT_EQ(keys[i].state, i < kSteps ? unsigned(ControlMask | ShiftMask) : 0u);
    }
    // Keys for another process go to its window, not the kept one.
    const Window other = makeWindow(kOtherPid, 300);
    sink.pressKey(kOtherPid, kDown, 0);
    const auto otherKeys = received(1);
    ASSERT_EQ(otherKeys.size(), 1u);
    EXPECT_EQ(otherKeys[0].window, other);
    for (Window w : {small, big, other}) XDestroyWindow(d_, w);
    XSync(d_, False);
  }
}

TEST_F(X11KeyTarget, TheNextKeyFindsTheWindowThatReplacedTheKeptOne) {
  struct Case {
    const char* name;
    std::function<void(Display*, Window)> end;
  };
  const Case cases[] = {
      {"destroyed", [](Display* d, Window w) { XDestroyWindow(d, w); }},
      {"hidden", [](Display* d, Window w) { XUnmapWindow(d, w); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Window first = makeWindow(kPid, 400);
    X11KeySink sink;
    sink.findTarget(kPid);
    sink.pressKey(kPid, kTab, 0);
    auto keys = received(1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].window, first);

    c.end(d_, first);
    const Window second = makeWindow(kPid, 300);
    sink.pressKey(kPid, kF, kControl);
    sink.pressKey(kPid, kDown, 0);
    keys = received(2);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].window, second);
    EXPECT_EQ(keys[0].sym, KeySym(XK_f));
    EXPECT_EQ(keys[1].window, second);
    EXPECT_EQ(keys[1].sym, KeySym(XK_Down));
    EXPECT_EQ(sink.lookups(), 2u);
    XDestroyWindow(d_, second);
    XDestroyWindow(d_, first);  // the hidden one; a BadWindow for the other, ignored
    XSync(d_, False);
  }
}

TEST_F(X11KeyTarget, KeysSentAsTheKeptWindowGoesReachTheNextOne) {
  const Window first = makeWindow(kPid, 400);
  XSetWindowAttributes unmapped{};
  const Window second = XCreateWindow(d_, DefaultRootWindow(d_), 10, 10, 300, 300, 0,
                                      CopyFromParent, InputOutput, CopyFromParent, 0, &unmapped);
  const long value = kPid;
  XChangeProperty(d_, second, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(d_, False);
  X11KeySink sink;
  sink.findTarget(kPid);
  sink.pressKey(kPid, kTab, 0);
  ASSERT_EQ(received(1).size(), 1u);

  // While another connection holds the server, the sink's keys wait unread; the window goes
  // and its successor appears before the server gets to them, so they meet no window.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabServer(other);
  XSync(other, False);
  auto sent = std::async(std::launch::async, [&] {
    sink.pressKey(kPid, kF, kControl);
    sink.pressKey(kPid, kUp, kCrateStep);
  });
  // A key that waited for an answer from the server would wait here for good.
  const bool noRoundTrip = sent.wait_for(5s) == std::future_status::ready;
  XDestroyWindow(other, first);
  XMapWindow(other, second);
  XUngrabServer(other);
  XSync(other, False);
  XCloseDisplay(other);
  sent.wait();
  ASSERT_TRUE(noRoundTrip) << "a key waited for the server";

  // The next key learns the window went, and sends the two it missed first.
  sink.pressKey(kPid, kDown, 0);
  const auto keys = received(3);
  ASSERT_EQ(keys.size(), 3u);
  const KeySym expected[] = {XK_f, XK_Up, XK_Down};
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].window, second);
    EXPECT_EQ(keys[i].sym, expected[i]);
  }
  EXPECT_EQ(sink.lookups(), 2u);
  XDestroyWindow(d_, second);
  XSync(d_, False);
}

}  // namespace
}  // namespace vantrel
