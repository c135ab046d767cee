#pragma once

// Scaling and PNG files for captured pictures, with pixman and cairo.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace vantrel {

// The picture drawn to fill width × height (stretched when the proportions differ): an area
// average when shrinking, bilinear when growing. Nothing when pixman cannot make the images.
std::optional<Image> scaleImage(const Image& image, int64_t width, int64_t height);

// The picture drawn to fill a width × height grey bitmap, one byte a pixel (0 black, 255 white),
// row 0 at the top: the grey copy of a capture.
std::optional<std::vector<uint8_t>> drawGreyToFill(const Image& image, int64_t width,
                                                   int64_t height);

// Grey value of an opaque RGB pixel (Rec. 601 weights, as a grey colour space draws it).
inline uint8_t greyOf(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((r * 77 + g * 150 + b * 29 + 128) >> 8);
}

// A cairo image surface (ARGB32 or RGB24) as RGBA bytes; nothing for other surfaces.
std::optional<Image> imageFromSurface(cairo_surface_t* surface);

// A PNG file as RGBA (alpha premultiplied), or nothing when it cannot be read.
std::optional<Image> loadPng(const std::string& path);
// Writes the picture as a PNG file; false when that fails.
bool savePng(const Image& image, const std::string& path);

}  // namespace vantrel
