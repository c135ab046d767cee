// The X11 key sink and raise on a real (virtual) display: key events reach a GTK window of
// this process through XSendEvent, with the macOS codes and flags mapped, and typed text
// arrives whole, including characters the keyboard map has no key for.

// GoogleTest first: Xlib's macros (None, Bool, ...) would spoil its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/key_sink_x11.h"
#include "platform/x11/workspace_x11.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Runs the GTK main loop until `done` holds or `timeout` passes.
template <typename Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds timeout = 5s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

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
  const std::u32string typed = U"Caf\u00e9 \u00c9T\u00c9 \u6771\u4eac \U0001F600 \u03a9!";
  const std::string expected = "Caf\u00e9 \u00c9T\u00c9 \u6771\u4eac \U0001F600 \u03a9!";
  fromLoaderThread([&] {
    for (char32_t c : typed) {
      sink.typeCharacter(pid_, c);
      std::this_thread::sleep_for(12ms);
    }
  });
  EXPECT_TRUE(pumpUntil([&] { return text() == expected; })) << text();

  // Characters outside the keyboard map were bound to spare keycodes only until the next
  // press: the map is as it was.
  fromLoaderThread([&] { sink.pressKey(pid_, 124, 0xA00000); });
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(XKeysymToKeycode(d, 0x1006771), 0);  // 東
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
      {123, 0xA20000, GDK_KEY_Left, GDK_SHIFT_MASK},                   // load onto deck 1
      {124, 0xAA0000, GDK_KEY_Right, GDK_SHIFT_MASK | GDK_MOD1_MASK},  // eject deck 2
      {126, 0xA60000, GDK_KEY_Up, GDK_SHIFT_MASK | GDK_CONTROL_MASK},  // crate step
      {125, 0xA00000, GDK_KEY_Down, 0},
      {48, 0, GDK_KEY_Tab, 0},
      {3, 0x40000, GDK_KEY_f, GDK_CONTROL_MASK},
      {0, 0x100000, GDK_KEY_a, GDK_CONTROL_MASK},  // Command+A selects all as Ctrl+A
      {51, 0, GDK_KEY_BackSpace, 0},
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
      sink.pressKey(pid_, 3, 0x40000);   // Control+F
      sink.pressKey(pid_, 0, 0x100000);  // Command+A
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
  sink.pressKey(1, 48, 0);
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

}  // namespace
}  // namespace vantrel
