#include "platform/x11/app_windows.h"

#include <X11/Xatom.h>

#include <map>
#include <mutex>

namespace vantrel::x11 {
namespace {

std::vector<long> longs(Display* d, Window w, const char* name, Atom type) {
  std::vector<long> out;
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return out;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (actualType == type && format == 32) {
      const long* v = reinterpret_cast<const long*>(data);
      out.assign(v, v + count);
    }
    XFree(data);
  }
  return out;
}

// The child of the root that holds `w` (w itself when it is one).
Window topOf(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  while (w != None && w != PointerRoot && w != root) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &rootReturn, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
  return None;
}

// One handler for every connection of ours, installed once: Xlib's handler is process-wide.
std::mutex ownMutex;
std::map<Display*, unsigned long> ownDisplays;  // connection -> errors seen on it
XErrorHandler previousHandler = nullptr;

int filterErrors(Display* d, XErrorEvent* e) {
  {
    std::lock_guard lock(ownMutex);
    if (auto it = ownDisplays.find(d); it != ownDisplays.end()) {
      ++it->second;
      return 0;
    }
  }
  return previousHandler ? previousHandler(d, e) : 0;
}

}  // namespace

void ignoreErrorsOn(Display* d) {
  static std::once_flag installed;
  std::call_once(installed, [] { previousHandler = XSetErrorHandler(filterErrors); });
  std::lock_guard lock(ownMutex);
  ownDisplays[d] = 0;
}

void forgetDisplay(Display* d) {
  std::lock_guard lock(ownMutex);
  ownDisplays.erase(d);
}

unsigned long errorCount(Display* d) {
  XSync(d, False);
  std::lock_guard lock(ownMutex);
  auto it = ownDisplays.find(d);
  return it != ownDisplays.end() ? it->second : 0;
}

Display* openDisplay(const std::string& name) {
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (d) ignoreErrorsOn(d);
  return d;
}

void closeDisplay(Display* d) {
  if (!d) return;
  forgetDisplay(d);
  XCloseDisplay(d);
}

std::vector<Window> topLevels(Display* d) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> windows;
  for (long w : longs(d, root, "_NET_CLIENT_LIST", XA_WINDOW)) windows.push_back(Window(w));
  if (!windows.empty()) return windows;
  Window rootReturn = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
          !attrs.override_redirect) {
        windows.push_back(children[i]);
      }
    }
    XFree(children);
  }
  return windows;
}

int32_t windowPid(Display* d, Window w) {
  const auto pid = longs(d, w, "_NET_WM_PID", XA_CARDINAL);
  return pid.empty() ? 0 : int32_t(pid[0]);
}

bool hasWindowManager(Display* d) {
  const Window root = DefaultRootWindow(d);
  const auto check = longs(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty() || check[0] == 0) return false;
  // A stale property from a window manager that has quit names a window that is gone.
  const auto self = longs(d, Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (self.empty() || self[0] != check[0]) return false;
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", True);
  for (long a : longs(d, root, "_NET_SUPPORTED", XA_ATOM)) {
    if (Atom(a) == active) return true;
  }
  return false;
}

Window focusWindowOf(Display* d, int32_t pid) {
  const Window root = DefaultRootWindow(d);
  std::vector<Window> own;
  for (Window w : topLevels(d)) {
    if (windowPid(d, w) == pid) own.push_back(w);
  }
  if (own.empty()) return None;
  auto isOwn = [&](Window w) {
    for (Window o : own) {
      if (o == w) return true;
    }
    return false;
  };
  const auto active = longs(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active.empty() && isOwn(Window(active[0]))) return Window(active[0]);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus != None && focus != PointerRoot) {
    if (isOwn(focus)) return focus;
    const Window top = topOf(d, focus);
    if (isOwn(top)) return top;
  }
  Window best = None;
  long bestArea = -1;
  for (Window w : own) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs)) continue;
    const long area = attrs.map_state == IsViewable ? long(attrs.width) * attrs.height : 0;
    if (area > bestArea) {
      best = w;
      bestArea = area;
    }
  }
  return best;
}

}  // namespace vantrel::x11
