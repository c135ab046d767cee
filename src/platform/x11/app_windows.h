#pragma once

// Finding an application's own top-level window on the X server, by process id.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::x11 {

// The client windows the window manager lists (_NET_CLIENT_LIST); without a window manager,
// the root's viewable children that are not override-redirect, bottom to top.
std::vector<Window> topLevels(Display* d);

// The process id a window carries in _NET_WM_PID; 0 when it carries none.
int32_t windowPid(Display* d, Window w);

// Errors on `d` (windows vanish between calls) are counted and otherwise ignored from now on;
// errors on any other connection still go to the handler that was there before.
// `forgetDisplay` before closing it.
void ignoreErrorsOn(Display* d);
void forgetDisplay(Display* d);
// The errors counted on `d` so far, after a round trip that delivers those still in flight.
unsigned long errorCount(Display* d);

// A connection of our own to display `name` (the environment's DISPLAY when empty) with its
// errors counted and ignored as above; nullptr when it cannot be opened. `closeDisplay` undoes
// both.
Display* openDisplay(const std::string& name);
void closeDisplay(Display* d);

// Whether a window manager that supports _NET_ACTIVE_WINDOW is running.
bool hasWindowManager(Display* d);

// The top-level window of process `pid` that holds the keyboard focus, else the one that
// would get it: its largest viewable top-level. None when it has no window.
Window focusWindowOf(Display* d, int32_t pid);

}  // namespace vantrel::x11
