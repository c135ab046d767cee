#include "platform/image/image_ops.h"

#include <cairo.h>
#include <pixman.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace vantrel {
namespace {

// Scaling treats the four channels alike, so our R, G, B, A bytes can pass for a8r8g8b8 words,
// pixman's fastest format: source and result use the same layout and no byte changes place.
constexpr pixman_format_code_t kRgba = PIXMAN_a8r8g8b8;

struct PixmanDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanDeleter>;

bool sane(const Image& image) {
  return image.width > 0 && image.height > 0 && image.width < (1 << 20) &&
         image.height < (1 << 20) &&
         image.rgba.size() == static_cast<size_t>(image.width * image.height * 4);
}

bool saneSize(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width < (1 << 16) && height < (1 << 16);
}

}  // namespace

std::optional<Image> scaleImage(const Image& image, int64_t width, int64_t height) {
  if (!sane(image) || !saneSize(width, height)) return std::nullopt;
  if (image.width == width && image.height == height) return image;
  // pixman reads the source only; it asks for a writable pointer all the same.
  auto* bits = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image.rgba.data()));
  PixmanImage src(pixman_image_create_bits(kRgba, static_cast<int>(image.width),
                                           static_cast<int>(image.height), bits,
                                           static_cast<int>(image.width * 4)));
  Image out = makeImage(width, height);
  PixmanImage dst(pixman_image_create_bits(kRgba, static_cast<int>(width), static_cast<int>(height),
                                           reinterpret_cast<uint32_t*>(out.rgba.data()),
                                           static_cast<int>(width * 4)));
  if (!src || !dst) return std::nullopt;

  const double sx = static_cast<double>(image.width) / static_cast<double>(width);
  const double sy = static_cast<double>(image.height) / static_cast<double>(height);
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(src.get(), &transform);
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  if (sx > 1 || sy > 1) {
    // Shrinking: every source pixel counts (box filter), so a one-pixel change still shows.
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(sx > 1 ? sx : 1), pixman_double_to_fixed(sy > 1 ? sy : 1),
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 0, 0);
    if (!params) return std::nullopt;
    const bool set =
        pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    std::free(params);
    if (!set) return std::nullopt;
  } else {
    pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0,
                           static_cast<int>(width), static_cast<int>(height));
  return out;
}

std::optional<std::vector<uint8_t>> drawGreyToFill(const Image& image, int64_t width,
                                                   int64_t height) {
  auto scaled = scaleImage(image, width, height);
  if (!scaled) return std::nullopt;
  std::vector<uint8_t> grey(static_cast<size_t>(width * height));
  const uint8_t* p = scaled->rgba.data();
  for (size_t i = 0; i < grey.size(); ++i, p += 4) grey[i] = greyOf(p[0], p[1], p[2]);
  return grey;
}

std::optional<Image> imageFromSurface(cairo_surface_t* surface) {
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
    return std::nullopt;
  }
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
    return std::nullopt;
  }
  Image image = makeImage(w, h);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + std::ptrdiff_t{y} * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t v = row[x];
      uint8_t* p = image.pixel(x, y);
      p[0] = (v >> 16) & 0xff;
      p[1] = (v >> 8) & 0xff;
      p[2] = v & 0xff;
      p[3] = format == CAIRO_FORMAT_ARGB32 ? (v >> 24) & 0xff : 255;
    }
  }
  return image;
}

std::optional<Image> loadPng(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  auto image = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  return image;
}

bool savePng(const Image& image, const std::string& path) {
  if (!sane(image)) return false;
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(image.width), static_cast<int>(image.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int64_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int64_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.pixel(x, y);
      row[x] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace vantrel
