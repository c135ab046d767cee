#include "platform/x11/workspace_x11.h"

#include "platform/x11/app_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

namespace vantrel {
namespace {

// Reads a whole window property; empty when it is missing or of another type.
std::vector<unsigned char> property(Display* d, Window w, const char* name, Atom type,
                                    int* format = nullptr) {
  Atom atom = XInternAtom(d, name, True);
  if (atom == None) return {};
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, atom, 0, 1 << 20, False, type, &actualType, &actualFormat, &count,
                         &after, &data) != Success ||
      !data) {
    return {};
  }
  std::vector<unsigned char> bytes;
  if (actualType == type || type == AnyPropertyType) {
    // Format 32 items are longs in Xlib's memory, whatever their size on the wire.
    const size_t unit = actualFormat == 32 ? sizeof(long) : size_t(actualFormat / 8);
    bytes.assign(data, data + count * unit);
    if (format) *format = actualFormat;
  }
  XFree(data);
  return bytes;
}

std::vector<Window> windowList(Display* d, Window w, const char* name) {
  const auto bytes = property(d, w, name, XA_WINDOW);
  std::vector<Window> windows(bytes.size() / sizeof(long));
  for (size_t i = 0; i < windows.size(); ++i) {
    windows[i] = Window(reinterpret_cast<const long*>(bytes.data())[i]);
  }
  return windows;
}

std::string text(Display* d, Window w, const char* name, const char* type) {
  Atom t = XInternAtom(d, type, True);
  if (t == None) return {};
  const auto bytes = property(d, w, name, t);
  std::string s(bytes.begin(), bytes.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string processName(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

X11Workspace::X11Workspace(std::string display) : name_(std::move(display)) {}

X11Workspace::~X11Workspace() { x11::closeDisplay(display_); }

Display* X11Workspace::connection() {
  if (!display_) display_ = x11::openDisplay(name_);
  return display_;
}

std::optional<RunningApp> X11Workspace::describe(Window w) {
  Display* d = display_;
  int format = 0;
  const auto pidBytes = property(d, w, "_NET_WM_PID", XA_CARDINAL, &format);
  if (pidBytes.size() < sizeof(long) || format != 32) return std::nullopt;
  RunningApp app;
  app.pid = int32_t(*reinterpret_cast<const long*>(pidBytes.data()));
  const std::string gtkId = text(d, w, "_GTK_APPLICATION_ID", "UTF8_STRING");
  XClassHint hint{};
  std::string wmClass;
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) wmClass = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (!gtkId.empty()) {
    app.bundleId = gtkId;
  } else if (!wmClass.empty()) {
    app.bundleId = wmClass;
  }
  // The nearest thing X has to an application's display name: its main window's title.
  app.name = text(d, w, "_NET_WM_NAME", "UTF8_STRING");
  if (app.name.empty()) {
    char* title = nullptr;
    if (XFetchName(d, w, &title) && title) {
      app.name = title;
      XFree(title);
    }
  }
  if (app.name.empty()) app.name = !wmClass.empty() ? wmClass : processName(app.pid);
  return app;
}

std::vector<RunningApp> X11Workspace::runningApplications() {
  std::lock_guard lock(mutex_);
  if (!connection()) return {};
  std::vector<RunningApp> apps;
  std::set<int32_t> seen;
  for (Window w : x11::topLevels(display_)) {
    auto app = describe(w);
    if (app && seen.insert(app->pid).second) apps.push_back(std::move(*app));
  }
  XSync(display_, False);
  return apps;
}

std::optional<RunningApp> X11Workspace::frontmostApplication() {
  std::lock_guard lock(mutex_);
  if (!connection()) return std::nullopt;
  std::optional<RunningApp> front;
  const auto active = windowList(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW");
  if (!active.empty() && active[0] != None) {
    front = describe(active[0]);
  } else {
    // No window manager: the window holding the input focus, or the top-level that contains it.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    const Window root = DefaultRootWindow(display_);
    while (focus != None && focus != PointerRoot && focus != root && !front) {
      front = describe(focus);
      if (front) break;
      Window rootReturn = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, focus, &rootReturn, &parent, &children, &count)) break;
      if (children) XFree(children);
      focus = parent;
    }
  }
  XSync(display_, False);
  return front;
}

void X11Workspace::raise(const RunningApp& app) {
  std::lock_guard lock(mutex_);
  if (!connection()) return;
  const Window w = x11::focusWindowOf(display_, app.pid);
  if (w == None) return;
  const Window root = DefaultRootWindow(display_);
  if (x11::hasWindowManager(display_)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // source: a pager, acting for the user
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = 0;
    XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    XRaiseWindow(display_, w);
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  }
  XSync(display_, False);
}

bool X11Workspace::trustedForKeyEvents() {
  std::lock_guard lock(mutex_);
  return connection() != nullptr;
}

}  // namespace vantrel
