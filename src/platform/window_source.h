#pragma once

// Serato's windows and their pictures, as the screen reader asks for them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace vantrel {

struct ListedWindow {
  uint32_t windowID = 0;
  std::optional<std::string> title;  // absent when the window has none
  int64_t windowLayer = 0;
  // Frame in points (pixels divided by the pixel scale); x and y from the screen's top-left.
  double x = 0, y = 0, width = 0, height = 0;
  bool isOnScreen = false;
  std::optional<int32_t> ownerPid;  // absent when the owner is unknown
};

// Either windows or an error text.
struct WindowListing {
  std::vector<ListedWindow> windows;
  std::optional<std::string> error;
};

struct WindowCapture {
  std::shared_ptr<const Image> image;  // set when error is absent
  std::optional<std::string> error;
};

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The on-screen windows (no desktop windows), front to back.
  virtual WindowListing listWindows() = 0;
  // Pixels per point of that window.
  virtual float pixelScale(const ListedWindow& window) = 0;
  // The window's own content (never a window covering it), scaled to width × height pixels,
  // without the pointer.
  virtual WindowCapture capture(const ListedWindow& window, int64_t width, int64_t height) = 0;
  // The image drawn to fill a width × height grey bitmap (0 black to 255 white, row 0 at the top,
  // stretched when the proportions differ); nothing when no such bitmap can be made.
  virtual std::optional<std::vector<uint8_t>> drawGrey(const Image& image, int64_t width,
                                                       int64_t height) = 0;
};

}  // namespace vantrel
