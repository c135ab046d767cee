#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "screen/screen_reader.h"
#include "screen_fakes.h"
#include "text/graphemes.h"

namespace vantrel {
namespace {

using testing::fillRect;
using testing::line;
using testing::lines;
using testing::solidImage;

// A dark 1000-pixel band at scale 1 (rows 40..111 are the strip) with one blue block in columns
// [x, x + width) over rows 50..79 and a white symbol `symbol` columns wide inside it.
Image bandWithBox(int64_t x, int64_t width, int64_t symbol, int64_t symbolRows = 10,
                  int64_t imageWidth = 1000) {
  Image image = solidImage(imageWidth, 200, 20, 20, 20);
  fillRect(image, x, 50, width, 30, 30, 120, 220);
  if (symbol > 0) fillRect(image, x + 5, 60, symbol, symbolRows, 255, 255, 255);
  return image;
}

TEST(BlueBoxes, ColourClasses) {
  struct Case {
    const char* name;
    uint8_t r, g, b;
    bool blue;
  };
  const Case cases[] = {
      {"edge of blue", 70, 105, 121, true},    {"red too close", 71, 105, 121, false},
      {"green too close", 0, 106, 121, false}, {"too dark", 0, 0, 120, false},
      {"Serato blue", 30, 120, 220, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 40-column block of this colour with a white symbol: a box is found only when it is blue.
    Image image = solidImage(1000, 200, 20, 20, 20);
    fillRect(image, 100, 50, 40, 30, c.r, c.g, c.b);
    fillRect(image, 105, 60, 12, 10, 255, 255, 255);
    const auto boxes = findBlueBoxes(image, 1);
    ASSERT_TRUE(boxes);
    EXPECT_EQ(boxes->any, c.blue);
  }
  struct White {
    const char* name;
    uint8_t r, g, b;
    bool white;
  };
  const White whites[] = {{"edge of white", 196, 196, 196, true},
                          {"red too low", 195, 255, 255, false}};
  for (const White& c : whites) {
    SCOPED_TRACE(c.name);
    Image image = bandWithBox(100, 40, 0);
    fillRect(image, 105, 60, 12, 10, c.r, c.g, c.b);
    EXPECT_EQ(findBlueBoxes(image, 1)->any, c.white);
  }
}

TEST(BlueBoxes, Boxes) {
  struct Case {
    const char* name;
    Image image;
    double scale;
    BlueBoxes expected;
  };
  auto twoBoxes = [] {
    Image image = bandWithBox(100, 40, 20);
    fillRect(image, 800, 50, 40, 30, 30, 120, 220);
    fillRect(image, 805, 60, 12, 10, 255, 255, 255);
    return image;
  };
  auto scaled = [](int64_t width) {
    Image image = solidImage(1000, 400, 20, 20, 20);
    fillRect(image, 100, 100, width, 60, 30, 120, 220);
    fillRect(image, 105, 110, 12, 10, 255, 255, 255);
    return image;
  };
  const Case cases[] = {
      {"play sign", bandWithBox(100, 40, 12), 1, {true, false, true, "PLAY: BLUE BOXES L 30% ▶"}},
      {"wide symbol", bandWithBox(100, 40, 20), 1, {false, false, true, "PLAY: BLUE BOXES L 50%"}},
      {"exactly 0.42 is no sign",
       bandWithBox(100, 50, 21),
       1,
       {false, false, true, "PLAY: BLUE BOXES L 42%"}},
      {"half rounds to even",
       bandWithBox(100, 40, 1, 10),
       1,
       {true, false, true, "PLAY: BLUE BOXES L 2% ▶"}},
      {"two boxes, in order",
       twoBoxes(),
       1,
       {false, true, true, "PLAY: BLUE BOXES L 50%, R 30% ▶"}},
      {"no box",
       solidImage(1000, 200, 20, 20, 20),
       1,
       {false, false, false, "PLAY: BLUE BOXES none"}},
      {"24 columns ignored",
       bandWithBox(100, 24, 6),
       1,
       {false, false, false, "PLAY: BLUE BOXES none"}},
      {"25 columns examined",
       bandWithBox(100, 25, 5),
       1,
       {true, false, true, "PLAY: BLUE BOXES L 20% ▶"}},
      {"80 columns examined",
       bandWithBox(100, 80, 20),
       1,
       {true, false, true, "PLAY: BLUE BOXES L 25% ▶"}},
      {"81 columns ignored",
       bandWithBox(100, 81, 20),
       1,
       {false, false, false, "PLAY: BLUE BOXES none"}},
      {"scale 2: 49 ignored", scaled(49), 2, {false, false, false, "PLAY: BLUE BOXES none"}},
      {"scale 2: 50 examined", scaled(50), 2, {true, false, true, "PLAY: BLUE BOXES L 24% ▶"}},
      {"scale 2: 160 examined", scaled(160), 2, {true, false, true, "PLAY: BLUE BOXES L 8% ▶"}},
      {"scale 2: 161 ignored", scaled(161), 2, {false, false, false, "PLAY: BLUE BOXES none"}},
      // Columns 480..519: centre 0.4995.
      {"middle of the window ignored",
       bandWithBox(480, 40, 12),
       1,
       {false, false, false, "PLAY: BLUE BOXES none"}},
      // Columns 400..440 in a 1000-wide band: centre (400 + 440) / 2 / 1000 = 0.42.
      {"centre exactly 0.42 examined",
       bandWithBox(400, 41, 12),
       1,
       {true, false, true, "PLAY: BLUE BOXES L 29% ▶"}},
      {"5 white pixels ignored",
       bandWithBox(100, 40, 5, 1),
       1,
       {false, false, false, "PLAY: BLUE BOXES none"}},
      {"6 white pixels count",
       bandWithBox(100, 40, 6, 1),
       1,
       {true, false, true, "PLAY: BLUE BOXES L 15% ▶"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findBlueBoxes(c.image, c.scale), c.expected);
  }
}

TEST(BlueBoxes, StripBoundsAndTooSmallImages) {
  // Blue above row 40 or from row 112 down is outside the strip at scale 1.
  Image above = solidImage(1000, 200, 20, 20, 20);
  fillRect(above, 100, 0, 40, 40, 30, 120, 220);
  fillRect(above, 105, 10, 12, 10, 255, 255, 255);
  fillRect(above, 300, 112, 40, 40, 30, 120, 220);
  fillRect(above, 305, 120, 12, 10, 255, 255, 255);
  EXPECT_EQ(findBlueBoxes(above, 1)->text, "PLAY: BLUE BOXES none");
  // A box shorter than the minimum column count (12 rows at scale 1) is not a run.
  Image flat = solidImage(1000, 200, 20, 20, 20);
  fillRect(flat, 100, 50, 40, 11, 30, 120, 220);
  fillRect(flat, 105, 52, 12, 5, 255, 255, 255);
  EXPECT_FALSE(findBlueBoxes(flat, 1)->any);
  // A single box row is not a box.
  EXPECT_FALSE(findBlueBoxes(solidImage(1000, 50, 20, 20, 20), 1));  // band 40..50: 10 rows
  EXPECT_TRUE(findBlueBoxes(solidImage(1000, 51, 20, 20, 20), 1));
  EXPECT_FALSE(findBlueBoxes(Image{}, 1));
  // An absurd scale pushes the strip past the bottom instead of overflowing.
  EXPECT_FALSE(findBlueBoxes(solidImage(1000, 200, 20, 20, 20), 1e30));
}

TEST(MotionCount, Thresholds) {
  const int64_t w = 480, h = 320;  // rows 22..66, columns 9..195 and 283..469
  std::vector<uint8_t> a(w * h, 100);
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, int>> changes;  // index, new value
    int64_t left, right;
  };
  const Case cases[] = {
      {"nothing", {}, 0, 0},
      {"28 never counts", {{30 * w + 50, 128}, {30 * w + 51, 72}}, 0, 0},
      {"29 counts either way", {{30 * w + 50, 129}, {30 * w + 51, 71}}, 2, 0},
      {"corners inside",
       {{22 * w + 9, 0}, {66 * w + 195, 0}, {22 * w + 283, 0}, {66 * w + 469, 0}},
       2,
       2},
      {"just outside",
       {{21 * w + 9, 0},
        {67 * w + 9, 0},
        {30 * w + 8, 0},
        {30 * w + 196, 0},
        {30 * w + 282, 0},
        {30 * w + 470, 0}},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = a;
    for (auto [i, v] : c.changes) b[i] = static_cast<uint8_t>(v);
    EXPECT_EQ(motionCount(a, b, w, h, 0.02, 0.41), c.left);
    EXPECT_EQ(motionCount(a, b, w, h, 0.59, 0.98), c.right);
  }
  // Height 120: rows 8..24 count, 25 does not.
  std::vector<uint8_t> s(w * 120, 0), t = s;
  t[8 * w + 10] = 200;
  t[24 * w + 10] = 200;
  t[25 * w + 10] = 200;
  EXPECT_EQ(motionCount(s, t, w, 120, 0.02, 0.41), 2);
}

// The decision, on made-up captures and recognised lines.
class Decision : public ::testing::Test {
 protected:
  testing::FakeClock fakeClock;
  ScopedClock scoped{fakeClock};
  testing::FakeWindowSource source;
  testing::FakeRecognizer recognizer;
  ScreenReader reader{source, recognizer};

  void SetUp() override {
    source.windows = {testing::window(9, "Serato DJ Pro", 1000, 600)};
    source.scale = 1;
  }
  // Every capture shows `picture`.
  void show(const Image& picture) {
    source.painter = [picture](const ListedWindow&, int64_t, int64_t) { return picture; };
  }
};

TEST_F(Decision, PlaySignBelievedUnlessItsCountdownStands) {
  Image playingLeft = solidImage(1000, 600, 20, 20, 20);
  fillRect(playingLeft, 100, 50, 40, 30, 30, 120, 220);
  fillRect(playingLeft, 105, 60, 12, 10, 255, 255, 255);
  show(playingLeft);
  struct Case {
    const char* name;
    std::vector<RecognizedLine> first, second;
    bool left;
    std::string clockInfo;
  };
  const Case cases[] = {
      {"countdown stands",
       {line("-3:25.4", 0.1, 0.2)},
       {line("-3:25.4", 0.1, 0.2)},
       false,
       "PLAY: BLUE BOXES L 30% ▶ · CLOCKS L 3:25:4 → 3:25:4 STILL · R  → "},
      {"countdown moves",
       {line("-3:25.4", 0.1, 0.2)},
       {line("-3:25.0", 0.1, 0.2)},
       true,
       "PLAY: BLUE BOXES L 30% ▶ · CLOCKS L 3:25:4 → 3:25:0 · R  → "},
      {"no countdown in the first",
       {line("1:00.0", 0.1, 0.2)},
       {line("-3:25.4", 0.1, 0.2)},
       true,
       "PLAY: BLUE BOXES L 30% ▶ · CLOCKS L  → 3:25:4 · R  → "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recognizer.answers = {lines(c.first), lines(c.second)};
    const ScreenReading reading = reader.readPlayState(42);
    ASSERT_TRUE(reading.play);
    EXPECT_EQ(*reading.play, (PlayState{c.left, false}));
    EXPECT_EQ(reading.clockInfo, c.clockInfo);
    EXPECT_EQ(reading.status, "");
    EXPECT_EQ(reader.clockInfo(), c.clockInfo);
  }
}

TEST_F(Decision, EachSideWeighsItsOwnCountdown) {
  // Play signs on both sides; the left countdown moves, the right one stands.
  Image both = solidImage(1000, 600, 20, 20, 20);
  fillRect(both, 100, 50, 40, 30, 30, 120, 220);
  fillRect(both, 105, 60, 12, 10, 255, 255, 255);
  fillRect(both, 800, 50, 40, 30, 30, 120, 220);
  fillRect(both, 805, 60, 12, 10, 255, 255, 255);
  show(both);
  recognizer.answers = {
      lines({line("-3:25.4", 0.1, 0.2), line("-1:00.0", 0.7, 0.8), line("2:00.0", 0.7, 0.8)}),
      lines({line("-3:25.0", 0.1, 0.2), line("2:00.4", 0.7, 0.8), line("-1:00.0", 0.7, 0.8)})};
  EXPECT_EQ(reader.readPlayState(42).play, (PlayState{true, false}));
  EXPECT_EQ(reader.clockInfo(),
            "PLAY: BLUE BOXES L 30% ▶, R 30% ▶ · CLOCKS L 3:25:4 → 3:25:0 · R 1:00:0 → 1:00:0 "
            "STILL");
}

TEST_F(Decision, BoxesWithoutPlaySignMeanStoppedWithoutRecognition) {
  Image stopped = solidImage(1000, 600, 20, 20, 20);
  fillRect(stopped, 100, 50, 40, 30, 30, 120, 220);
  fillRect(stopped, 105, 60, 20, 10, 255, 255, 255);
  show(stopped);
  recognizer.answers = {lines({line("1:00.0", 0.1, 0.2)}), lines({line("1:00.4", 0.1, 0.2)})};
  EXPECT_EQ(reader.readPlayState(42).play, (PlayState{false, false}));
  EXPECT_TRUE(recognizer.calls.empty());
  EXPECT_EQ(reader.clockInfo(), "PLAY: BLUE BOXES L 50%");
}

TEST_F(Decision, ClockPathWithoutBoxes) {
  show(solidImage(1000, 600, 20, 20, 20));
  struct Case {
    const char* name;
    std::vector<RecognizedLine> first, second;
    PlayState expected;
  };
  const Case cases[] = {
      {"left moves, right never read",
       {line("1:00.0", 0.1, 0.2)},
       {line("1:00.4", 0.1, 0.2)},
       {true, false}},
      {"same readings in another order",
       {line("1:00.0", 0.1, 0.2), line("-2:00.0", 0.1, 0.2)},
       {line("-2:00.0", 0.1, 0.2), line("1:00.0", 0.1, 0.2)},
       {false, false}},
      {"read only in the second",
       {line("1:00.0", 0.1, 0.2)},
       {line("1:00.0", 0.1, 0.2), line("1:00.0", 0.7, 0.8)},
       {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recognizer.answers = {lines(c.first), lines(c.second)};
    EXPECT_EQ(reader.readPlayState(42).play, c.expected);
  }
  // The account names both captures' lists and the second capture's summary.
  recognizer.answers = {lines({line("1:00.0", 0.1, 0.2)}), lines({line("1:00.4", 0.1, 0.2)})};
  reader.readPlayState(42);
  EXPECT_EQ(reader.clockInfo(),
            "L 1:00:0 → 1:00:4 · R  →  · READ 9/Serato DJ Pro/L0/1000x600/on · 1 TEXTS 1000x204: "
            "1:00.4");
}

TEST_F(Decision, MotionDecidesWithoutAnyCounter) {
  recognizer.answers = {lines({line("BPM 128.0", 0.1, 0.2)})};
  struct Case {
    const char* name;
    int changed;  // pixels of the left deck area changed in the second capture
    uint8_t value;
    bool left;
  };
  const Case cases[] = {{"one pixel", 1, 129, false},
                        {"two pixels", 2, 129, true},
                        {"difference of 28", 5, 128, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int shot = 0;
    // Window 1000 × 600 → grey copy 480 × 288; nearest-pixel scaling maps thumb (x, y) to
    // picture (x * 1000 / 480, y * 600 / 288).
    source.painter = [&, c](const ListedWindow&, int64_t w, int64_t h) {
      Image image = solidImage(w, h, 100, 100, 100);
      if (shot++ % 2 == 1) {
        for (int i = 0; i < c.changed; ++i) {
          const int64_t tx = 20 + i, ty = 30;
          fillRect(image, tx * 1000 / 480, ty * 600 / 288, 1, 1, c.value, c.value, c.value);
        }
      }
      return image;
    };
    EXPECT_EQ(reader.readPlayState(42).play, (PlayState{c.left, false}));
    EXPECT_TRUE(reader.clockInfo().starts_with("L  →  · R  →  · READ "));
  }
}

TEST_F(Decision, LongOcrInfoIsCutAt400Characters) {
  show(solidImage(1000, 600, 20, 20, 20));
  const std::string longText(600, 'x');
  recognizer.answers = {lines({line(longText, 0.1, 0.9)})};
  reader.readPlayState(42);
  const std::string prefix = "L  →  · R  →  · READ ";
  ASSERT_TRUE(reader.clockInfo().starts_with(prefix));
  EXPECT_EQ(reader.clockInfo().substr(prefix.size()),
            text::prefixCharacters(reader.ocrInfo(), 400));
  EXPECT_EQ(reader.clockInfo().size(), prefix.size() + 400 + 1);  // one "·" (2 bytes) in the cut
}

TEST_F(Decision, NothingWhenTheCaptureFails) {
  source.windows.clear();
  const ScreenReading reading = reader.readPlayState(42);
  EXPECT_EQ(reading.play, std::nullopt);
  EXPECT_EQ(reading.status, "NO SERATO WINDOW");
  EXPECT_EQ(reading.clockInfo, "");
  EXPECT_EQ(reader.clockInfo(), "");
  EXPECT_EQ(reader.screenStatus(), "NO SERATO WINDOW");
}

// The loader's look right before a key: a reading at most `maxAge` old is taken as it is;
// otherwise one capture when the play controls tell, two when only the clocks can; nothing
// when there is no picture.
TEST_F(Decision, PlayStateNow) {
  Image playingLeft = solidImage(1000, 600, 20, 20, 20);
  fillRect(playingLeft, 100, 50, 40, 30, 30, 120, 220);
  fillRect(playingLeft, 105, 60, 12, 10, 255, 255, 255);
  show(playingLeft);
  // The play sign alone: one capture, no recognition.
  ScreenReading now = reader.playStateNow(42, 1.0);
  EXPECT_EQ(now.play, (PlayState{true, false}));
  EXPECT_EQ(source.captures.size(), 1u);
  EXPECT_TRUE(recognizer.calls.empty());
  // Fresh enough: taken again as it is, even though the picture changed.
  show(solidImage(1000, 600, 20, 20, 20));
  fakeClock.advance(0.9);
  EXPECT_EQ(reader.playStateNow(42, 1.0).play, (PlayState{true, false}));
  EXPECT_EQ(source.captures.size(), 1u);
  // Too old: no boxes now, so two captures and the clocks decide.
  fakeClock.advance(0.2);
  recognizer.answers = {lines({line("1:00.0", 0.1, 0.2)}), lines({line("1:00.4", 0.1, 0.2)})};
  EXPECT_EQ(reader.playStateNow(42, 1.0).play, (PlayState{true, false}));
  EXPECT_EQ(source.captures.size(), 3u);
  // A polling pass's reading counts as fresh too.
  recognizer.answers = {lines({line("1:00.0", 0.1, 0.2)}), lines({line("1:00.0", 0.1, 0.2)})};
  fakeClock.advance(5);
  EXPECT_EQ(reader.readPlayState(42).play, (PlayState{false, false}));
  EXPECT_EQ(reader.playStateNow(42, 1.0).play, (PlayState{false, false}));
  EXPECT_EQ(source.captures.size(), 5u);
  // No window: nothing, and why.
  source.windows.clear();
  fakeClock.advance(5);
  now = reader.playStateNow(42, 1.0);
  EXPECT_EQ(now.play, std::nullopt);
  EXPECT_EQ(now.status, "NO SERATO WINDOW");
}

}  // namespace
}  // namespace vantrel
