#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fakes/fake_clock.h"
#include "screen/screen_reader.h"
#include "screen_fakes.h"

namespace vantrel {
namespace {

using testing::FakeClock;
using testing::FakeRecognizer;
using testing::FakeWindowSource;
using testing::window;

TEST(DescribeWindow, Lines) {
  struct Case {
    const char* name;
    ListedWindow window;
    std::optional<std::string> expected;
  };
  ListedWindow off = window(7, std::nullopt, 640.9, 480.2);
  off.isOnScreen = false;
  off.windowLayer = -3;
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"titled", window(812, "Serato DJ Pro", 1440, 900), "812/Serato DJ Pro/L0/1440x900/on"},
      {"untitled, truncated, off screen", off, "7/-/L-3/640x480/off"},
      {"not a number", window(1, "x", std::nan(""), 900), std::nullopt},
      {"infinite", window(1, "x", 1440, inf), std::nullopt},
      {"too large for 64 bits", window(1, "x", 1e19, 900), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeWindow(c.window), c.expected);
  }
}

class Capture : public ::testing::Test {
 protected:
  FakeClock fakeClock{1'700'000'000.0};
  ScopedClock scoped{fakeClock};
  FakeWindowSource source;
  FakeRecognizer recognizer;
  ScreenReader reader{source, recognizer};
};

TEST_F(Capture, WindowChoice) {
  struct Case {
    const char* name;
    std::vector<ListedWindow> windows;
    std::optional<uint32_t> chosen;
    std::string windowInfo;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"the titled window beats a larger untitled one",
       {window(1, std::nullopt, 1800, 1000), window(2, "Serato DJ Pro", 1500, 950)},
       2,
       "1/-/L0/1800x1000/on,2/Serato DJ Pro/L0/1500x950/on"},
      {"the first titled window wins",
       {window(1, "Serato A", 700, 400), window(2, "Serato B", 1500, 950)},
       1,
       "1/Serato A/L0/700x400/on,2/Serato B/L0/1500x950/on"},
      {"title match is case-sensitive; otherwise the largest",
       {window(1, "serato", 700, 400), window(2, "Library", 1000, 800)},
       2,
       "1/serato/L0/700x400/on,2/Library/L0/1000x800/on"},
      {"equal areas: the first listed",
       {window(1, "A", 800, 600), window(2, "B", 600, 800)},
       1,
       "1/A/L0/800x600/on,2/B/L0/600x800/on"},
      {"bounds are inclusive; other processes are not Serato",
       {window(1, "Serato", 2000, 2000, 7), window(2, "Panel", 600, 300)},
       2,
       "2/Panel/L0/600x300/on"},
      {"599 points wide is listed but never captured",
       {window(1, "Serato DJ Pro", 599, 900)},
       std::nullopt,
       "1/Serato DJ Pro/L0/599x900/on"},
      {"a size that is not a number is left out",
       {window(1, "Serato DJ Pro", nan, 900), window(2, "Other", 800, 600)},
       2,
       "2/Other/L0/800x600/on"},
      {"no owner",
       {[] {
         auto w = window(1, "Serato DJ Pro", 800, 600);
         w.ownerPid.reset();
         return w;
       }()},
       std::nullopt,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSource src;
    src.windows = c.windows;
    ScreenReader r(src, recognizer);
    const auto shot = r.captureSerato(42);
    EXPECT_EQ(r.windowInfo(), c.windowInfo);
    if (c.chosen) {
      ASSERT_TRUE(shot);
      ASSERT_EQ(src.captures.size(), 1u);
      EXPECT_EQ(src.captures[0].windowID, *c.chosen);
      EXPECT_EQ(r.screenStatus(), "");
    } else {
      EXPECT_FALSE(shot);
      EXPECT_TRUE(src.captures.empty());
      EXPECT_EQ(r.screenStatus(), "NO SERATO WINDOW");
      EXPECT_FALSE(r.screenOff());
    }
  }
}

TEST_F(Capture, Sizes) {
  struct Case {
    const char* name;
    float scale;
    double width, height;
    int64_t pixelWidth, pixelHeight, thumbHeight;
    double captureScale;
  };
  const Case cases[] = {
      {"scale 2", 2, 1200, 800, 2400, 1600, 320, 2},
      {"wide and low: raised to 120", 1, 3000, 300, 3000, 300, 120, 1},
      {"fractions truncate", 1.5f, 1000.5, 700.7, 1500, 1051, 336, 1.5},
      {"scale below 1 counts as 1", 0.5f, 1000, 600, 1000, 600, 288, 1},
      {"scale 0 counts as 1", 0, 1000, 600, 1000, 600, 288, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSource src;
    src.scale = c.scale;
    src.windows = {window(5, "Serato DJ Pro", c.width, c.height)};
    ScreenReader r(src, recognizer);
    const auto shot = r.captureSerato(42);
    ASSERT_TRUE(shot);
    EXPECT_EQ(src.captures[0].width, c.pixelWidth);
    EXPECT_EQ(src.captures[0].height, c.pixelHeight);
    EXPECT_EQ(shot->thumbWidth, 480);
    EXPECT_EQ(shot->thumbHeight, c.thumbHeight);
    EXPECT_EQ(shot->gray.size(), static_cast<size_t>(480 * c.thumbHeight));
    EXPECT_EQ(r.captureScale(), c.captureScale);
  }
}

TEST_F(Capture, PixelSizeBeyond64BitsIsNotCaptured) {
  source.windows = {window(5, "Serato DJ Pro", 1e16, 900)};
  source.scale = 3e38f;
  EXPECT_FALSE(reader.captureSerato(42));
  EXPECT_TRUE(source.captures.empty());
  EXPECT_EQ(reader.screenStatus(), "NO SERATO WINDOW");
}

TEST_F(Capture, FailedGreyBitmapGivesNothingWithoutStatus) {
  source.windows = {window(5, "Serato DJ Pro", 1000, 600)};
  source.greyFails = true;
  EXPECT_FALSE(reader.captureSerato(42));
  EXPECT_EQ(reader.screenStatus(), "");
  EXPECT_FALSE(reader.screenOff());
}

TEST_F(Capture, PairPausesAndClearsTheStatus) {
  source.windows = {};
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(reader.screenStatus(), "NO SERATO WINDOW");
  source.windows = {window(5, "Serato DJ Pro", 1000, 600)};
  const double before = fakeClock.slept();
  const auto pair = reader.captureTwice(42);
  ASSERT_TRUE(pair);
  EXPECT_DOUBLE_EQ(fakeClock.slept() - before, 0.4);
  EXPECT_EQ(source.captures.size(), 2u);
  EXPECT_EQ(reader.screenStatus(), "");
  EXPECT_EQ(pair->first.thumbHeight, pair->second.thumbHeight);
}

const CaptureError kRefused{CaptureErrorKind::Refused, "denied"};

TEST_F(Capture, BackOffWhileRefused) {
  source.windows = {window(5, "Serato DJ Pro", 1000, 600)};
  source.listingError = kRefused;
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(reader.screenStatus(), "SCREEN RECORDING IS OFF");
  EXPECT_TRUE(reader.screenOff());
  const double firstTry = reader.lastScreenTry();
  EXPECT_EQ(firstTry, fakeClock.monotonic());

  // Within 60 seconds: nothing at once, the source is not asked.
  source.listingError.reset();
  fakeClock.advance(59.9);
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(source.listings, 1);
  EXPECT_EQ(reader.screenStatus(), "SCREEN RECORDING IS OFF");

  // One good capture followed by a refused one does not leave the refused state.
  fakeClock.advance(0.1);
  source.afterCapture = [](FakeWindowSource& s) { s.captureError = kRefused; };
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(source.captures.size(), 2u);
  EXPECT_TRUE(reader.screenOff());
  EXPECT_EQ(reader.lastScreenTry(), firstTry + 60);

  // 60 seconds after that try a whole pair clears it.
  source.afterCapture = nullptr;
  source.captureError.reset();
  fakeClock.advance(59.5);  // the failed try slept 0.4 s between its shots
  EXPECT_FALSE(reader.captureTwice(42));
  fakeClock.advance(0.5);
  EXPECT_TRUE(reader.captureTwice(42));
  EXPECT_FALSE(reader.screenOff());
  EXPECT_EQ(reader.screenStatus(), "");
}

TEST_F(Capture, BackOffIsTimedOnTheMonotonicClock) {
  source.windows = {window(5, "Serato DJ Pro", 1000, 600)};
  source.listingError = kRefused;
  EXPECT_FALSE(reader.captureTwice(42));
  source.listingError.reset();

  // The system time jumps an hour ahead: the minute has not passed.
  fakeClock.set(fakeClock.now() + 3600);
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(source.listings, 1);

  // It is set back two hours: the reader is not blinded until the wall time catches up.
  fakeClock.set(fakeClock.now() - 7200);
  fakeClock.advance(60);
  EXPECT_TRUE(reader.captureTwice(42));
  EXPECT_EQ(source.listings, 3);
}

TEST_F(Capture, OnlyARefusalBacksOffAndEachErrorSaysItsCause) {
  struct Case {
    const char* name;
    std::optional<CaptureError> listing, capture;
    std::string status;
    bool backsOff;
  };
  const Case cases[] = {
      {"listing refused", kRefused, {}, "SCREEN RECORDING IS OFF", true},
      {"capture refused", {}, kRefused, "SCREEN RECORDING IS OFF", true},
      {"no display",
       CaptureError{CaptureErrorKind::NoDisplay, ":99 CANNOT BE OPENED"},
       {},
       "NO DISPLAY: :99 CANNOT BE OPENED",
       false},
      {"no display, no detail",
       CaptureError{CaptureErrorKind::NoDisplay, ""},
       {},
       "NO DISPLAY",
       false},
      {"no Composite",
       {},
       CaptureError{CaptureErrorKind::NoComposite, ""},
       "THE DISPLAY HAS NO COMPOSITE EXTENSION",
       false},
      {"window unmapped after listing",
       {},
       CaptureError{CaptureErrorKind::WindowGone, ""},
       "NO SERATO WINDOW",
       false},
      {"listing failed otherwise",
       CaptureError{CaptureErrorKind::Failed, "THE WINDOW LIST COULD NOT BE READ"},
       {},
       "CAPTURE FAILED: THE WINDOW LIST COULD NOT BE READ",
       false},
      {"capture failed otherwise",
       {},
       CaptureError{CaptureErrorKind::Failed, ""},
       "CAPTURE FAILED",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSource src;
    src.windows = {window(5, "Serato DJ Pro", 1000, 600)};
    src.listingError = c.listing;
    src.captureError = c.capture;
    ScreenReader r(src, recognizer);
    EXPECT_FALSE(r.captureTwice(42));
    EXPECT_EQ(r.screenStatus(), c.status);
    EXPECT_EQ(r.screenOff(), c.backsOff);
    // The next pass, a moment later, tries again unless refused.
    fakeClock.advance(3);
    EXPECT_FALSE(r.captureTwice(42));
    EXPECT_EQ(src.listings, c.backsOff ? 1 : 2);
    // Once the cause is gone, a pair is read at the first try after the back-off.
    src.listingError.reset();
    src.captureError.reset();
    if (c.backsOff) fakeClock.advance(60);
    EXPECT_TRUE(r.captureTwice(42));
    EXPECT_EQ(r.screenStatus(), "");
  }
}

TEST_F(Capture, NoWindowDoesNotEnterTheRefusedState) {
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(source.listings, 2);
  EXPECT_FALSE(reader.screenOff());
}

TEST_F(Capture, ResizedBetweenShotsGivesNothingAndKeepsTheStatus) {
  source.windows = {};
  reader.captureTwice(42);  // leaves "NO SERATO WINDOW"
  source.windows = {window(5, "Serato DJ Pro", 1200, 800)};
  source.afterCapture = [](FakeWindowSource& s) { s.windows[0].height = 700; };
  EXPECT_FALSE(reader.captureTwice(42));
  EXPECT_EQ(source.captures.size(), 2u);
  EXPECT_EQ(reader.screenStatus(), "NO SERATO WINDOW");
}

}  // namespace
}  // namespace vantrel
