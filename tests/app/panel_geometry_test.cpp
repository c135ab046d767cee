#include "platform/panel_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "app/panel_shaper.h"

namespace vantrel {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

const Rect kLaptop{0, 0, 1440, 875};

TEST(ApplySize, Shapes) {
  struct Case {
    const char* name;
    std::string mode;
    Rect visible;
    Rect frame;
    Rect expected;
  };
  const Case cases[] = {
      {"big centres vertically", "big", kLaptop, {100, 500, 900, 300}, {100, 137.5, 900, 600}},
      {"slim sits at the bottom", "slim", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 250}},
      {"other text is slim", "wide", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 250}},
      {"empty text is slim", "", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 250}},
      {"mode is case-sensitive", "BIG", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 250}},
      {"wide panel keeps its width (slim)",
       "slim",
       kLaptop,
       {100, 0, 1000, 620},
       {100, 8, 1000, 250}},
      {"wide panel keeps its width (big)",
       "big",
       kLaptop,
       {100, 0, 1000, 620},
       {100, 137.5, 1000, 600}},
      {"narrow panel grows to 900", "slim", kLaptop, {60, 120, 420, 620}, {60, 8, 900, 250}},
      {"x pulled in from the left", "slim", kLaptop, {-300, 0, 420, 620}, {8, 8, 900, 250}},
      {"x pulled in from the right", "slim", kLaptop, {1000, 0, 420, 620}, {532, 8, 900, 250}},
      {"narrow screen: width and x from the screen",
       "big",
       {0, 0, 800, 600},
       {300, 0, 420, 620},
       {8, 8, 784, 584}},
      {"screen not at the origin",
       "big",
       {1440, 100, 1920, 1000},
       {0, 0, 420, 620},
       {1448, 300, 900, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applySize(c.mode, c.visible, c.frame), c.expected);
  }
}

TEST(KeepOnScreen, PullsInsideWithMargin) {
  struct Case {
    const char* name;
    Rect visible;
    Rect frame;
    std::optional<Rect> expected;
  };
  const Case cases[] = {
      {"fits: nothing to set", kLaptop, {60, 120, 420, 620}, std::nullopt},
      {"exactly at the margins: nothing to set", kLaptop, {8, 8, 1424, 859}, std::nullopt},
      {"monitor unplugged: off to the right",
       kLaptop,
       {2000, 300, 420, 620},
       Rect{1012, 247, 420, 620}},
      {"too big: shrunk to the screen less 16",
       kLaptop,
       {-50, -50, 3000, 2000},
       Rect{8, 8, 1424, 859}},
      {"below the bottom edge", kLaptop, {100, -400, 420, 620}, Rect{100, 8, 420, 620}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keepOnScreen(c.visible, c.frame), c.expected);
  }
}

// A window that remembers the frames it was given.
class FakePanel : public PanelWindow {
 public:
  std::optional<Rect> visible = kLaptop;
  Rect current{60, 120, 420, 620};
  std::vector<std::pair<Rect, bool>> sets;

  std::optional<Rect> visibleFrame() override { return visible; }
  Rect frame() override { return current; }
  void setFrame(const Rect& frame, bool animate) override {
    sets.emplace_back(frame, animate);
    current = frame;
  }
  bool isKey() override { return false; }
};

TEST(PanelShaper, StartUpOrderAndScreenChanges) {
  FakePanel panel;
  PanelShaper shaper(&panel);
  panel.current = {-300, 2000, 420, 620};
  shaper.keepOnScreen();
  shaper.applySize("slim");
  ASSERT_EQ(panel.sets.size(), 2u);
  EXPECT_EQ(panel.sets[0], std::make_pair(Rect{8, 247, 420, 620}, false));
  EXPECT_EQ(panel.sets[1], std::make_pair(Rect{8, 8, 900, 250}, true));

  // A screen change after the frame already fits sets nothing.
  shaper.keepOnScreen();
  EXPECT_EQ(panel.sets.size(), 2u);
}

TEST(PanelShaper, NoScreenOrNoPanelLeavesFrameAlone) {
  FakePanel panel;
  panel.visible = std::nullopt;
  PanelShaper shaper(&panel);
  shaper.applySize("big");
  shaper.keepOnScreen();
  EXPECT_TRUE(panel.sets.empty());

  PanelShaper none(nullptr);
  none.applySize("big");
  none.keepOnScreen();
}

TEST(ScreenOf, TheScreenTheFrameOverlapsMost) {
  // A laptop (primary) and a monitor to its right, taller and set higher.
  const std::vector<Rect> screens{{0, 0, 1440, 900}, {1440, -200, 1920, 1200}};
  struct Case {
    const char* name;
    Rect frame;
    std::optional<std::size_t> screen;
  };
  const Case cases[] = {
      {"saved on the second screen", {2000, 300, 900, 250}, 1},
      {"straddling, mostly on the first", {900, 300, 900, 250}, 0},
      {"straddling, mostly on the second", {1200, 300, 900, 250}, 1},
      {"equal parts: the first", {990, 300, 900, 250}, 0},
      {"only on the second's lower part", {2000, -150, 900, 100}, 1},
      {"touching an edge is not on it", {-900, 0, 900, 250}, std::nullopt},
      {"off every screen (unplugged)", {4000, 300, 900, 250}, std::nullopt},
      {"no size", {100, 100, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screenOf(c.frame, screens), c.screen);
  }
  EXPECT_EQ(screenOf({0, 0, 100, 100}, {}), std::nullopt);
}

}  // namespace
}  // namespace vantrel
