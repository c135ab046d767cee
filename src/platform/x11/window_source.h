#pragma once

// Serato's windows on X11: the window list from the X server's tree, captures through the
// Composite extension so that a window covering Serato's never shows in the picture.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "platform/window_source.h"

struct _XDisplay;

namespace vantrel {

class X11WindowSource final : public WindowSource {
 public:
  // `display` empty: $DISPLAY. The connection is opened on first use.
  explicit X11WindowSource(std::string display = {});
  ~X11WindowSource() override;
  X11WindowSource(const X11WindowSource&) = delete;
  X11WindowSource& operator=(const X11WindowSource&) = delete;

  WindowListing listWindows() override;
  float pixelScale(const ListedWindow& window) override;
  WindowCapture capture(const ListedWindow& window, int64_t width, int64_t height) override;
  std::optional<std::vector<uint8_t>> drawGrey(const Image& image, int64_t width,
                                               int64_t height) override;

 private:
  _XDisplay* connection(CaptureError* error);
  float scaleLocked();

  std::string name_;
  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
  bool composite_ = false;
  std::set<unsigned long> redirected_;  // windows whose content the server keeps for us
};

}  // namespace vantrel
