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
      {"slim sits at the bottom", "slim", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 340}},
      {"other text is slim", "wide", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 340}},
      {"empty text is slim", "", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 340}},
      {"mode is case-sensitive", "BIG", kLaptop, {100, 500, 900, 300}, {100, 8, 900, 340}},
      {"wide panel keeps its width (slim)",
       "slim",
       kLaptop,
       {100, 0, 1000, 620},
       {100, 8, 1000, 340}},
      {"wide panel keeps its width (big)",
       "big",
       kLaptop,
       {100, 0, 1000, 620},
       {100, 137.5, 1000, 600}},
      {"narrow panel grows to 900", "slim", kLaptop, {60, 120, 420, 620}, {60, 8, 900, 340}},
      {"x pulled in from the left", "slim", kLaptop, {-300, 0, 420, 620}, {8, 8, 900, 340}},
      {"x pulled in from the right", "slim", kLaptop, {1000, 0, 420, 620}, {532, 8, 900, 340}},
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

// Where the DJ put the panel, it stays: the edge nearer the screen's stays put, inside the
// screen; a title bar adds to the frame, never takes from the page.
TEST(ApplySize, KeepsTheDjsPlaceAndThePagesHeight) {
  const Rect k1366{0, 0, 1366, 740};  // 1366 x 768 less a panel bar
  struct Case {
    const char* name;
    std::string mode;
    Rect frame;
    double titleBar;
    Rect expected;
  };
  const Case cases[] = {
      {"moved to the top, big grows down", "big", {100, 392, 900, 340}, 0, {100, 132, 900, 600}},
      {"and back to slim under the same top",
       "slim",
       {100, 132, 900, 600},
       0,
       {100, 392, 900, 340}},
      {"moved up a little, big grows up", "big", {100, 100, 900, 340}, 0, {100, 100, 900, 600}},
      {"top in the upper half: big keeps it", "big", {100, 300, 900, 340}, 0, {100, 40, 900, 600}},
      {"top past the screen's margin: pulled in",
       "big",
       {100, 400, 900, 340},
       0,
       {100, 132, 900, 600}},
      {"title bar on top of the page's height",
       "slim",
       {100, 392, 900, 340},
       25,
       {100, 367, 900, 365}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applySize(c.mode, k1366, c.frame, true, c.titleBar), c.expected);
  }
  EXPECT_EQ(applySize("slim", k1366, {100, 392, 900, 340}, false, 25), (Rect{100, 8, 900, 365}));

  EXPECT_TRUE(atOwnPlace(k1366, {100, 8, 900, 340}));
  EXPECT_TRUE(atOwnPlace(k1366, {100, -17, 900, 365}));  // slim shaped before its title bar
  EXPECT_TRUE(atOwnPlace(k1366, {100, 70, 900, 600}));   // big, in the middle
  EXPECT_FALSE(atOwnPlace(k1366, {100, 392, 900, 340}));
  EXPECT_FALSE(atOwnPlace(k1366, {100, 60, 900, 340}));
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
  EXPECT_EQ(panel.sets[1], std::make_pair(Rect{8, 8, 900, 340}, true));

  // A screen change after the frame already fits sets nothing.
  shaper.keepOnScreen();
  EXPECT_EQ(panel.sets.size(), 2u);
}

// A window whose manager draws a title bar over the page once it is shown, as GTK's does: a
// frame set before then gives the page its whole height and hangs a title bar below it.
class TitledPanel : public PanelWindow {
 public:
  double x = 60, top = 740, width = 420, page = 620;  // the top left corner and the page's size
  double bar = 0;                                     // the title bar, 0 until shown
  std::optional<Rect> visibleFrame() override { return Rect{0, 0, 1366, 740}; }
  Rect frame() override { return {x, top - page - bar, width, page + bar}; }
  void setFrame(const Rect& f, bool) override {
    x = f.x;
    top = f.maxY();
    width = f.width;
    page = f.height - bar;
  }
  bool isKey() override { return false; }
  double titleBar() override { return bar; }
  void dragTo(double newX, double newTop) {
    x = newX;
    top = newTop;
  }
};

// The page gets the same slim height at launch and after BIG -> SLIM, title bar or none.
TEST(PanelShaper, OneSlimHeightAtLaunchAndAfterAToggle) {
  TitledPanel panel;
  PanelShaper shaper(&panel);
  shaper.keepOnScreen();
  shaper.applySize("slim");
  EXPECT_EQ(panel.page, kSlimHeight);
  // Shown: the window manager's title bar appears and pushes the bottom off the screen; the
  // panel's hook pulls it back.
  panel.bar = 25;
  shaper.keepOnScreen();
  EXPECT_EQ(panel.frame(), (Rect{60, 8, 900, kSlimHeight + 25}));
  EXPECT_FALSE(shaper.movedByDj());
  shaper.applySize("big");
  EXPECT_EQ(panel.page, kBigHeight);
  shaper.applySize("slim");
  EXPECT_EQ(panel.page, kSlimHeight);
  EXPECT_EQ(panel.frame().y, 8);
}

// Moved by the DJ, the panel keeps that place through mode switches and the next launch; a
// panel at its own place, or never placed, goes to the shape's place.
TEST(PanelShaper, AMovedPanelKeepsItsPlaceAcrossSwitchesAndLaunches) {
  TitledPanel panel;
  panel.bar = 25;
  PanelShaper shaper(&panel);
  shaper.applySize("slim");
  EXPECT_EQ(panel.frame().y, 8);
  panel.dragTo(200, 732);  // to the top of the screen
  shaper.applySize("big");
  EXPECT_TRUE(shaper.movedByDj());
  EXPECT_EQ(panel.frame(), (Rect{200, 107, 900, 625}));
  shaper.applySize("slim");
  EXPECT_EQ(panel.frame(), (Rect{200, 367, 900, 365}));

  // The next launch: the saved frame, put there by the DJ.
  TitledPanel again;
  again.x = panel.x;
  again.top = panel.top;
  again.width = panel.width;
  again.page = panel.page;
  PanelShaper next(&again, true);
  next.keepOnScreen();
  next.applySize("slim");
  EXPECT_EQ(again.top, 732);
  EXPECT_TRUE(next.movedByDj());

  // Dragged back to the bottom: the shape's own place again.
  again.dragTo(200, 8 + kSlimHeight);
  next.applySize("big");
  EXPECT_FALSE(next.movedByDj());
  EXPECT_EQ(again.frame().midY(), 370);

  // A first launch (no saved frame), and a saved frame at the bottom: the bottom.
  for (bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "saved at the bottom" : "first launch");
    TitledPanel fresh;
    if (restored) fresh.top = 8 + kSlimHeight;
    PanelShaper s(&fresh, restored);
    s.keepOnScreen();
    s.applySize("slim");
    EXPECT_EQ(fresh.frame().y, 8);
  }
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
