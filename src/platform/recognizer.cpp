#include "platform/recognizer.h"

#include <algorithm>

namespace vantrel {

std::optional<NormRect> RecognizedText::boundingBox(size_t begin, size_t end) const {
  if (begin >= end || end > charBoxes.size()) return std::nullopt;
  std::optional<NormRect> box;
  for (size_t i = begin; i < end; ++i) {
    if (!charBoxes[i]) continue;
    const NormRect& c = *charBoxes[i];
    if (!box) {
      box = c;
      continue;
    }
    const double x0 = std::min(box->x, c.x), y0 = std::min(box->y, c.y);
    const double x1 = std::max(box->x + box->width, c.x + c.width);
    const double y1 = std::max(box->y + box->height, c.y + c.height);
    box = NormRect{x0, y0, x1 - x0, y1 - y0};
  }
  return box;
}

}  // namespace vantrel
