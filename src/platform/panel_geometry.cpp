#include "platform/panel_geometry.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

Rect applySize(const std::string& mode, const Rect& visible, const Rect& frame, bool keepPlace,
               double titleBar) {
  const double width = std::min(std::max(900.0, frame.width), visible.width - 16);
  const bool big = mode == "big";
  const double bar = std::max(0.0, titleBar);
  const double height = std::min((big ? kBigHeight : kSlimHeight) + bar, visible.height - 16);
  const double x = std::min(std::max(frame.x, visible.minX() + 8), visible.maxX() - width - 8);
  double y = big ? std::max(visible.minY() + 8, visible.midY() - height / 2) : visible.minY() + 8;
  if (keepPlace) {
    y = frame.midY() > visible.midY() ? frame.maxY() - height : frame.y;
    y = std::max(visible.minY() + 8, std::min(y, visible.maxY() - height - 8));
  }
  return {x, y, width, height};
}

bool atOwnPlace(const Rect& visible, const Rect& frame) {
  const bool bottom = std::abs(frame.y - (visible.minY() + 8)) <= kPlaceSlack;
  const bool middle = std::abs(frame.midY() - visible.midY()) <= kPlaceSlack;
  return bottom || middle;
}

std::optional<Rect> keepOnScreen(const Rect& visible, const Rect& frame) {
  const double width = std::min(visible.width - 16, frame.width);
  const double height = std::min(visible.height - 16, frame.height);
  const double x = std::min(visible.maxX() - width - 8, std::max(frame.x, visible.minX() + 8));
  const double y = std::min(visible.maxY() - height - 8, std::max(frame.y, visible.minY() + 8));
  const Rect fitted{x, y, width, height};
  if (fitted == frame) return std::nullopt;
  return fitted;
}

std::optional<std::size_t> screenOf(const Rect& frame, const std::vector<Rect>& screens) {
  std::optional<std::size_t> best;
  double bestArea = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const Rect& s = screens[i];
    const double w = std::min(frame.maxX(), s.maxX()) - std::max(frame.minX(), s.minX());
    const double h = std::min(frame.maxY(), s.maxY()) - std::max(frame.minY(), s.minY());
    if (w <= 0 || h <= 0) continue;
    if (w * h > bestArea) {
      best = i;
      bestArea = w * h;
    }
  }
  return best;
}

}  // namespace vantrel
