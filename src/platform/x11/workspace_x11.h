#pragma once

// Running applications and the frontmost one, from the X server: the windows the window
// manager lists (_NET_CLIENT_LIST), grouped by process (_NET_WM_PID).

#include <X11/Xlib.h>

#include <mutex>
#include <string>

#include "platform/workspace.h"

namespace vantrel {

class X11Workspace : public Workspace {
 public:
  // `display` null: $DISPLAY. The connection is opened on first use and is this object's own,
  // so the polling thread may call it beside the GTK main loop.
  explicit X11Workspace(std::string display = {});
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::vector<RunningApp> runningApplications() override;
  std::optional<RunningApp> frontmostApplication() override;

 private:
  Display* connection();  // null when the display cannot be opened; caller holds mutex_
  std::optional<RunningApp> describe(Window window);
  std::vector<Window> topLevels();

  std::mutex mutex_;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace vantrel
