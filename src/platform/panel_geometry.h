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

// The frame for size mode `mode` ("big", anything else is the slim shape) of a panel whose
// frame is `frame`, on a screen whose visible frame is `visible`.
Rect applySize(const std::string& mode, const Rect& visible, const Rect& frame);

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
};

}  // namespace vantrel
