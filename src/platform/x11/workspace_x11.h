#pragma once

// Running applications and the frontmost one, from the X server: the windows the window
// manager lists (_NET_CLIENT_LIST), grouped by process (_NET_WM_PID). Also raises another
// application's window: through the window manager's _NET_ACTIVE_WINDOW when one runs, else
// XRaiseWindow + XSetInputFocus.

#include <X11/Xlib.h>

#include <mutex>
#include <string>

#include "platform/activation.h"
#include "platform/workspace.h"

namespace vantrel {

class X11Workspace : public Workspace, public Activation {
 public:
  // `display` null: $DISPLAY. The connection is opened on first use and is this object's own,
  // so the polling thread may call it beside the GTK main loop.
  explicit X11Workspace(std::string display = {});
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::vector<RunningApp> runningApplications() override;
  std::optional<RunningApp> frontmostApplication() override;

  // The pager source indication (2) in the _NET_ACTIVE_WINDOW request tells a window manager
  // that the DJ asked for it, so its focus-stealing prevention lets it through.
  void raise(const RunningApp& app) override;
  // Key events are sent with XSendEvent, which every X display accepts: true whenever the
  // display can be reached.
  bool trustedForKeyEvents() override;

 private:
  Display* connection();  // null when the display cannot be opened; caller holds mutex_
  std::optional<RunningApp> describe(Window window);

  std::mutex mutex_;
  std::string name_;
  Display* display_ = nullptr;
};

}  // namespace vantrel
