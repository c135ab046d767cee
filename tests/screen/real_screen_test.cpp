// The screen reader on a real X display with the deck simulator and the real recognizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/image/image_ops.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "platform/x11/window_source.h"
#include "screen/screen_reader.h"
#include "simulator_process.h"

// Last: Xlib's macros (None, Bool, ...) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "support/x11_property.h"

namespace vantrel {
namespace {

const std::string kSimulator = VANTREL_BINARY_DIR "/tools/decksim/vantrel-decksim";

// A UTF-8 property of a window, read with a connection of its own.
std::string windowText(unsigned long window, const char* name);

class RealScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_GT(sim.pid(), 0);
    const auto ready = sim.readLine(20);
    ASSERT_TRUE(ready) << "the simulator did not start";
    ASSERT_EQ(*ready, "ready " + std::to_string(sim.pid()));
    ASSERT_EQ(sim.command("load 1 Blue Monday|New Order|443.5"), "ok load 1");
    ASSERT_EQ(sim.command("load 2 Strings of Life|Derrick May|380"), "ok load 2");
  }
  // The simulator's main window, once the source lists it.
  std::optional<ListedWindow> simulatorWindow() {
    for (int i = 0; i < 50; ++i) {
      for (const ListedWindow& w : source.listWindows().windows) {
        if (w.ownerPid == sim.pid() && w.title == "Serato DJ Pro") return w;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  testing::SimulatorProcess sim{kSimulator};
  X11WindowSource source;
  TesseractRecognizer recognizer;
  ScreenReader reader{source, recognizer};
};

TEST_F(RealScreen, ListsTheSimulatorWindow) {
  const auto w = simulatorWindow();
  ASSERT_TRUE(w);
  EXPECT_GE(w->width, 1200);
  EXPECT_GE(w->height, 700);
  EXPECT_TRUE(w->isOnScreen);
  EXPECT_EQ(source.pixelScale(*w), 1.0f);
  // The workspace finds Serato by this id.
  EXPECT_EQ(windowText(w->windowID, "_GTK_APPLICATION_ID"), "com.serato.seratodj");
  const auto shot = reader.captureSerato(sim.pid());
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->image->width, static_cast<int64_t>(w->width));
  EXPECT_EQ(shot->image->height, static_cast<int64_t>(w->height));
  EXPECT_NE(reader.windowInfo().find("/Serato DJ Pro/L0/"), std::string::npos);
  // Another process's windows are not Serato's.
  EXPECT_FALSE(reader.captureSerato(sim.pid() + 100000));
  EXPECT_EQ(reader.screenStatus(), "NO SERATO WINDOW");
  // A window that has gone cannot be captured: an error, not a picture.
  ASSERT_EQ(sim.command("quit"), "ok quit");
  WindowCapture gone;
  for (int i = 0; i < 50 && !gone.error; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = source.capture(*w, static_cast<int64_t>(w->width), static_cast<int64_t>(w->height));
  }
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->kind, CaptureErrorKind::WindowGone);  // no window, not a refusal
  EXPECT_FALSE(gone.image);
}

TEST(X11WindowSource, AMissingDisplayIsReportedAsSuch) {
  X11WindowSource nowhere(":987");
  const WindowListing listing = nowhere.listWindows();
  ASSERT_TRUE(listing.error);
  EXPECT_EQ(*listing.error, (CaptureError{CaptureErrorKind::NoDisplay, ":987 CANNOT BE OPENED"}));
  const WindowCapture shot = nowhere.capture(ListedWindow{}, 10, 10);
  ASSERT_TRUE(shot.error);
  EXPECT_EQ(shot.error->kind, CaptureErrorKind::NoDisplay);
}

// Sets the desktop's Xft.dpi (empty: removes the resources) as xrdb would.
void setResources(const std::string& text) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  if (text.empty()) {
    XDeleteProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER);
  } else {
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  }
  XCloseDisplay(d);
}

TEST_F(RealScreen, PixelScaleFollowsXftDpi) {
  const auto w = simulatorWindow();
  ASSERT_TRUE(w);
  setResources("Xft.antialias:\t1\nXft.dpi:\t192\n");
  const auto scaled = simulatorWindow();
  setResources("");
  ASSERT_TRUE(scaled);
  EXPECT_EQ(source.pixelScale(*scaled), 1.0f);  // resources removed again
  EXPECT_DOUBLE_EQ(scaled->width, w->width / 2);
  EXPECT_DOUBLE_EQ(scaled->height, w->height / 2);
}

TEST_F(RealScreen, FractionalScaleStillCapturesEveryPixel) {
  // The capture size is the frame in points times the scale, truncated: the points must give the
  // window's own pixel size back, or every capture is resampled one pixel short.
  const auto w = simulatorWindow();
  ASSERT_TRUE(w);
  for (const char* dpi : {"101", "110", "115", "125", "130"}) {
    SCOPED_TRACE(dpi);
    setResources(std::string("Xft.dpi:\t") + dpi + "\n");
    const auto shot = reader.captureSerato(sim.pid());
    setResources("");
    ASSERT_TRUE(shot) << reader.screenStatus();
    EXPECT_GT(reader.captureScale(), 1.0);
    EXPECT_EQ(shot->image->width, static_cast<int64_t>(w->width));
    EXPECT_EQ(shot->image->height, static_cast<int64_t>(w->height));
  }
}

TEST_F(RealScreen, RecognizerReadsTheSimulatorClocks) {
  ASSERT_EQ(sim.command("seek 1 62.5"), "ok seek 1");
  ASSERT_EQ(sim.command("seek 2 205.3"), "ok seek 2");
  ASSERT_TRUE(simulatorWindow());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto shot = reader.captureSerato(sim.pid());
  ASSERT_TRUE(shot);
  if (const char* dir = std::getenv("VANTREL_SAVE_CAPTURES")) {
    savePng(*shot->image, std::string(dir) + "/decksim.png");
  }
  const DeckClocks clocks = reader.readClocks(*shot->image);
  SCOPED_TRACE(reader.ocrInfo());
  // Deck 1: 1:02.5 played of 7:23.5; deck 2: 3:25.3 played of 6:20.0.
  EXPECT_EQ(clocks.left, (std::vector<std::string>{"1:02:5", "6:21:0"}));
  EXPECT_EQ(clocks.leftRemaining, (std::vector<std::string>{"6:21:0"}));
  EXPECT_EQ(clocks.right, (std::vector<std::string>{"3:25:3", "2:54:7"}));
  EXPECT_EQ(clocks.rightRemaining, (std::vector<std::string>{"2:54:7"}));
}

// A plain window of another program laid over part of the simulator.
class CoveringWindow {
 public:
  CoveringWindow(int x, int y, int w, int h) : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;  // placed exactly where asked, above everything
    a.background_pixel = WhitePixel(d_, DefaultScreen(d_));
    win_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, w, h, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d_, win_);
    XSync(d_, False);
  }
  ~CoveringWindow() {
    if (d_) XCloseDisplay(d_);
  }

 private:
  Display* d_;
  Window win_ = 0;
};

TEST_F(RealScreen, PlayStateFollowsTheDecks) {
  const auto w = simulatorWindow();
  ASSERT_TRUE(w);
  struct Step {
    const char* name;
    std::vector<std::string> commands;
    PlayState expected;
  };
  const Step steps[] = {
      {"deck 1 plays", {"play 1"}, {true, false}},
      {"deck 2 plays", {"stop 1", "play 2"}, {false, true}},
      {"both stopped", {"stop 2"}, {false, false}},
  };
  auto run = [&](const char* phase) {
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(phase) + ": " + step.name);
      for (const auto& c : step.commands) ASSERT_TRUE(sim.command(c)->starts_with("ok"));
      const auto play = reader.readPlayState(sim.pid()).play;
      SCOPED_TRACE(reader.clockInfo());
      ASSERT_TRUE(play) << reader.screenStatus();
      EXPECT_EQ(*play, step.expected);
    }
  };
  run("uncovered");
  // Cover the whole left half of the decks and part of the right, play controls included.
  CoveringWindow cover(static_cast<int>(w->x), static_cast<int>(w->y),
                       static_cast<int>(w->width * 0.8), static_cast<int>(w->height * 0.6));
  run("covered");
}

std::string windowText(unsigned long window, const char* name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  std::string text = vantrel::testing::textProperty(d, window, name);
  XCloseDisplay(d);
  return text;
}

}  // namespace
}  // namespace vantrel
