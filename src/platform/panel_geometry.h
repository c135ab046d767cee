#pragma once

// Panel shaping in screen coordinates with the origin at the bottom left of the screen space
// (y grows upwards). The GTK layer converts to and from GDK's top-left coordinates; these
// functions never see a window.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midY() const { return y + height / 2; }
  bool operator==(const Rect&) const = default;
};

// The height the page gets in each shape, whatever frame the window manager draws around it:
// slim holds the decks, the playing song and three suggestions under a reason line at the
// booth's text size (a taller strip than the 250 points first planned); big the whole view.
inline constexpr double kSlimHeight = 340;
inline constexpr double kBigHeight = 600;
// How far from its own place (vertically) a panel still counts as there: more than any title
// bar, whose height is not known before the panel is first shown.
inline constexpr double kPlaceSlack = 32;

// The frame for size mode `mode` ("big", anything else is the slim shape) of a panel whose
// frame is `frame`, on a screen whose visible frame is `visible`. `titleBar` is the height the
// window manager's frame adds (0 while unknown), so the page gets kSlimHeight or kBigHeight
// either way. A slim panel sits at the bottom of the screen and a big one in its middle, unless
// `keepPlace` (the DJ put the panel elsewhere): then the edge nearer the screen's own stays
// where it is (the top edge of a panel in the upper half, else the bottom edge).
Rect applySize(const std::string& mode, const Rect& visible, const Rect& frame,
               bool keepPlace = false, double titleBar = 0);

// Whether `frame` stands at a shape's own place (the bottom of the screen or its middle), give
// or take kPlaceSlack, rather than where the DJ moved it.
bool atOwnPlace(const Rect& visible, const Rect& frame);

// The frame pulled inside `visible` with an 8-point margin and shrunk to fit; nothing when
// `frame` already fits, so callers set no frame at all then.
std::optional<Rect> keepOnScreen(const Rect& visible, const Rect& frame);

// Which of `screens` (their whole frames) the panel with `frame` is on: the one it overlaps most,
// the first of equals; nothing when it overlaps none. Works on frames alone, so a panel is
// placed on the screen of its saved frame before it has a window.
std::optional<std::size_t> screenOf(const Rect& frame, const std::vector<Rect>& screens);

// The floating panel as shaping sees it, in the coordinates above.
class PanelWindow {
 public:
  virtual ~PanelWindow() = default;
  // The visible frame (work area) of the panel's screen, else of the main screen; nothing
  // when there is neither.
  virtual std::optional<Rect> visibleFrame() = 0;
  virtual Rect frame() = 0;
  virtual void setFrame(const Rect& frame, bool animate) = 0;
  // Whether the panel has the keyboard focus.
  virtual bool isKey() = 0;
  // The height the window manager's frame adds to the page's, 0 while it is not known (before
  // the panel is first shown) or there is none.
  virtual double titleBar() { return 0; }
};

}  // namespace vantrel
