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
  int64_t windowLayer = 0;           // 0 normal, 3 kept above, 101 for menus and pop-ups
  // Frame in points (pixels divided by the pixel scale); x and y from the screen's top-left.
  double x = 0, y = 0, width = 0, height = 0;
  bool isOnScreen = false;
  std::optional<int32_t> ownerPid;  // absent when the owner is unknown
};

// Why the windows could not be listed or one captured. The screen reader turns the kind (and
// the detail, where it helps) into its status text.
enum class CaptureErrorKind {
  Refused,      // the system refuses to show other programs' windows (screen recording off)
  NoDisplay,    // there is no display to look at
  NoComposite,  // the display cannot give a window's own content (X11 without Composite)
  WindowGone,   // the window closed or was hidden between listing and capture
  Failed,       // anything else; the detail says what
};

struct CaptureError {
  CaptureErrorKind kind = CaptureErrorKind::Failed;
  std::string detail;  // e.g. the display name, or the step that failed; may be empty
  bool operator==(const CaptureError&) const = default;
};

// Either windows or an error.
struct WindowListing {
  std::vector<ListedWindow> windows;
  std::optional<CaptureError> error;
};

struct WindowCapture {
  std::shared_ptr<const Image> image;  // set when error is absent
  std::optional<CaptureError> error;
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
