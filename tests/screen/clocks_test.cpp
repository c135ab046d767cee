#include <gtest/gtest.h>

#include "screen/screen_reader.h"
#include "screen_fakes.h"

namespace vantrel {
namespace {

using testing::FakeRecognizer;
using testing::FakeWindowSource;
using testing::line;
using testing::lines;

using Texts = std::vector<std::string>;

TEST(ReadClocks, Readings) {
  struct Case {
    const char* name;
    std::vector<RecognizedLine> lines;
    DeckClocks expected;
  };
  RecognizedLine noCandidate;
  noCandidate.boundingBox = NormRect{0.1, 0.4, 0.2, 0.2};
  const Case cases[] = {
      {"hyphen-minus, left", {line("-3:25.4", 0.1, 0.2)}, {{"3:25:4"}, {}, {"3:25:4"}, {}}},
      {"en dash", {line("–3:25.4", 0.1, 0.2)}, {{"3:25:4"}, {}, {"3:25:4"}, {}}},
      {"minus sign", {line("−3:25.4", 0.1, 0.2)}, {{"3:25:4"}, {}, {"3:25:4"}, {}}},
      {"elapsed, right", {line("1:02:5", 0.6, 0.7)}, {{}, {"1:02:5"}, {}, {}}},
      {"one digit after the colon", {line("1:2.3", 0.1, 0.2)}, {}},
      {"three leading digits", {line("123:45.6", 0.1, 0.2)}, {{"23:45:6"}, {}, {}, {}}},
      {"two tenths digits", {line("3:25.47", 0.1, 0.2)}, {{"3:25:4"}, {}, {}, {}}},
      {"tempo is not a clock", {line("10:00.0 128.00", 0.1, 0.3)}, {{"10:00:0"}, {}, {}, {}}},
      {"two clocks in one line, each by its own box",
       {line("3:25.4 -1:02.1", 0.3, 0.7)},
       {{"3:25:4"}, {"1:02:1"}, {}, {"1:02:1"}}},
      {"no character boxes: both by the line's centre",
       {line("3:25.4 -1:02.1", 0.3, 0.7, false)},
       {{}, {"3:25:4", "1:02:1"}, {}, {"1:02:1"}}},
      // Boxes are per code point while the expression counts UTF-16 units: two musical symbols
      // (two units each) ahead of the clock must not shift its range onto other characters.
      {"characters beyond 16 bits ahead of the clock",
       {line("\U0001D11E\U0001D11E 1:00.0", 0.0, 0.9)},
       {{}, {"1:00:0"}, {}, {}}},
      {"centre exactly 0.5 goes right",
       {line("1:00.0", 0.25, 0.75, false)},
       {{}, {"1:00:0"}, {}, {}}},
      {"a dash right after a clock signs the next one",
       {line("1:00.0-2:00.0", 0.0, 0.4)},
       {{"1:00:0", "2:00:0"}, {}, {"2:00:0"}, {}}},
      {"lines without a reading are skipped, order kept",
       {line("-4:00.0", 0.6, 0.7), noCandidate, line("0:59.9", 0.6, 0.7), line("9:00.0", 0.1, 0.2)},
       {{"9:00:0"}, {"4:00:0", "0:59:9"}, {}, {"4:00:0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindowSource source;
    FakeRecognizer recognizer;
    recognizer.answers = {lines(c.lines)};
    ScreenReader reader(source, recognizer);
    EXPECT_EQ(reader.readClocks(testing::solidImage(1000, 600, 0, 0, 0)), c.expected);
  }
}

TEST(ReadClocks, BandAndOcrInfo) {
  FakeWindowSource source;
  source.windows = {testing::window(812, "Serato DJ Pro", 1440, 900)};
  FakeRecognizer recognizer;
  ScreenReader reader(source, recognizer);
  reader.captureSerato(42);  // sets windowInfo
  ASSERT_EQ(reader.windowInfo(), "812/Serato DJ Pro/L0/1440x900/on");

  // No text: the summary ends with ": ".
  recognizer.answers = {lines({})};
  reader.readClocks(testing::solidImage(1000, 600, 0, 0, 0));
  ASSERT_EQ(recognizer.calls.size(), 1u);
  EXPECT_EQ(recognizer.calls[0].width, 1000);
  EXPECT_EQ(recognizer.calls[0].height, 204);
  EXPECT_FLOAT_EQ(recognizer.calls[0].minimumTextHeight, 0.02f);
  EXPECT_EQ(reader.ocrInfo(), "812/Serato DJ Pro/L0/1440x900/on · 0 TEXTS 1000x204: ");

  // The first six texts; a line without a reading does not count.
  RecognizedLine noCandidate;
  recognizer.answers = {
      lines({line("a", 0, 1), noCandidate, line("b", 0, 1), line("c", 0, 1), line("d", 0, 1),
             line("e", 0, 1), line("f", 0, 1), line("g", 0, 1)})};
  reader.readClocks(testing::solidImage(1000, 600, 0, 0, 0));
  EXPECT_EQ(reader.ocrInfo(),
            "812/Serato DJ Pro/L0/1440x900/on · 7 TEXTS 1000x204: a | b | c | d | e | f");

  // An error.
  recognizer.answers = {Recognition{{line("-1:00.0", 0, 0.1)}, "no language data"}};
  EXPECT_EQ(reader.readClocks(testing::solidImage(1000, 600, 0, 0, 0)), DeckClocks{});
  EXPECT_EQ(reader.ocrInfo(), "READ ERROR no language data");

  // 32 rows or fewer: the band is under 11 pixels; nothing read, ocrInfo unchanged.
  recognizer.answers = {lines({line("-1:00.0", 0, 0.1)})};
  EXPECT_EQ(reader.readClocks(testing::solidImage(1000, 32, 0, 0, 0)), DeckClocks{});
  EXPECT_EQ(recognizer.calls.size(), 3u);
  EXPECT_EQ(reader.ocrInfo(), "READ ERROR no language data");
  reader.readClocks(testing::solidImage(1000, 33, 0, 0, 0));
  EXPECT_EQ(recognizer.calls.back().height, 11);
}

TEST(SameClocks, Table) {
  struct Case {
    const char* name;
    Texts a, b;
    bool expected;
  };
  const Case cases[] = {
      {"both empty", {}, {}, false},
      {"equal", {"3:25:4"}, {"3:25:4"}, true},
      {"order does not matter", {"1:00:0", "3:25:4"}, {"3:25:4", "1:00:0"}, true},
      {"changed", {"3:25:4"}, {"3:25:3"}, false},
      {"second empty", {"3:25:4"}, {}, false},
      {"first empty", {}, {"3:25:4"}, false},
      {"counts matter", {"1:00:0", "1:00:0"}, {"1:00:0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sameClocks(c.a, c.b), c.expected);
  }
}

}  // namespace
}  // namespace vantrel
