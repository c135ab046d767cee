#include "platform/image.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

Image makeImage(int64_t width, int64_t height) {
  Image image;
  image.width = std::max<int64_t>(width, 0);
  image.height = std::max<int64_t>(height, 0);
  image.rgba.assign(static_cast<size_t>(image.width * image.height * 4), 0);
  return image;
}

std::optional<Image> crop(const Image& image, int64_t x, int64_t y, int64_t width, int64_t height) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width * image.height * 4)) {
    return std::nullopt;
  }
  // Clip: the part of the rectangle that lies inside the image is kept.
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t x1 =
      std::min<int64_t>(image.width, width > image.width - x ? image.width : x + width);
  const int64_t y1 =
      std::min<int64_t>(image.height, height > image.height - y ? image.height : y + height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  Image out = makeImage(x1 - x0, y1 - y0);
  const size_t rowBytes = static_cast<size_t>(out.width * 4);
  for (int64_t row = 0; row < out.height; ++row) {
    std::memcpy(out.pixel(0, row), image.pixel(x0, y0 + row), rowBytes);
  }
  return out;
}

}  // namespace vantrel
