#pragma once

// Captured pictures as the core sees them: plain RGBA bytes, row 0 at the top.

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel {

struct Image {
  int64_t width = 0;
  int64_t height = 0;
  // R, G, B, A per pixel (alpha premultiplied; 255 for an opaque window), 4 × width bytes a row.
  std::vector<uint8_t> rgba;

  const uint8_t* pixel(int64_t x, int64_t y) const { return rgba.data() + (y * width + x) * 4; }
  uint8_t* pixel(int64_t x, int64_t y) { return rgba.data() + (y * width + x) * 4; }
};

// A blank (all zero) image of that size.
Image makeImage(int64_t width, int64_t height);

// The rectangle (x, y, width, height) in pixels from the top-left corner, clipped to the image;
// nothing when the clipped rectangle is empty or the image's bytes do not match its size.
std::optional<Image> crop(const Image& image, int64_t x, int64_t y, int64_t width, int64_t height);

}  // namespace vantrel
