#include "platform/x11/window_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/image/image_ops.h"
#include "platform/x11/app_windows.h"

namespace vantrel {
namespace {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

// A 32-bit-format property as longs (Xlib's memory layout for format 32); empty when absent.
std::vector<long> longs(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return {};
  }
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (!data || actual != type || format != 32) return {};
  const long* values = reinterpret_cast<const long*>(data);
  return std::vector<long>(values, values + count);
}

std::optional<std::string> utf8Property(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (!data || actual != type || format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data), count);
}

bool hasProperty(Display* d, Window w, Atom property) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 0, False, AnyPropertyType, &actual, &format, &count,
                         &after, &data) != Success) {
    return false;
  }
  if (data) XFree(data);
  return actual != None;
}

// The application's own window inside a top-level one: the top-level itself without a window
// manager, else the descendant the window manager marked with WM_STATE.
Window clientWindow(Display* d, Window top, Atom wmState, int depth = 0) {
  if (hasProperty(d, top, wmState)) return top;
  if (depth >= 3) return None;
  Window root = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, top, &root, &parent, &children, &n)) return None;
  std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned int i = 0; i < n; ++i) {
    const Window found = clientWindow(d, children[i], wmState, depth + 1);
    if (found != None) return found;
  }
  return None;
}

// Whether the window still exists and is shown; errors on a vanished id are only counted.
bool viewable(Display* d, Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

int shiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// An XImage in any true-colour layout as RGBA bytes.
Image toRgba(XImage* x, const Visual* visual, int depth) {
  Image image = makeImage(x->width, x->height);
  const unsigned long rm = visual->red_mask, gm = visual->green_mask, bm = visual->blue_mask;
  const int rs = shiftOf(rm), gs = shiftOf(gm), bs = shiftOf(bm);
  const bool alpha = depth == 32;
  const bool fast = x->bits_per_pixel == 32 && x->byte_order == LSBFirst && rm == 0xff0000 &&
                    gm == 0xff00 && bm == 0xff;
  for (int y = 0; y < x->height; ++y) {
    uint8_t* out = image.pixel(0, y);
    if (fast) {
      const auto* row =
          reinterpret_cast<const uint32_t*>(x->data + std::ptrdiff_t{y} * x->bytes_per_line);
      for (int c = 0; c < x->width; ++c, out += 4) {
        const uint32_t v = row[c];
        out[0] = (v >> 16) & 0xff;
        out[1] = (v >> 8) & 0xff;
        out[2] = v & 0xff;
        out[3] = alpha ? (v >> 24) & 0xff : 255;
      }
      continue;
    }
    for (int c = 0; c < x->width; ++c, out += 4) {
      const unsigned long v = XGetPixel(x, c, y);
      auto channel = [&](unsigned long mask, int shift) {
        const unsigned long max = mask >> shift;
        return static_cast<uint8_t>(max ? ((v & mask) >> shift) * 255 / max : 0);
      };
      out[0] = channel(rm, rs);
      out[1] = channel(gm, gs);
      out[2] = channel(bm, bs);
      out[3] = 255;
    }
  }
  return image;
}

// A size in points that gives `pixels` back when multiplied by the scale and truncated, as the
// capture size is made: plain division often lands a hair short at fractional scales, and the
// whole capture would then be resampled one pixel smaller.
double toPoints(int pixels, float scale) {
  const double s = scale;
  double points = pixels / s;
  while (std::trunc(points * s) < pixels) points = std::nextafter(points, pixels + 1.0);
  return points;
}

}  // namespace

X11WindowSource::X11WindowSource(std::string display) : name_(std::move(display)) {}

X11WindowSource::~X11WindowSource() { x11::closeDisplay(display_); }

Display* X11WindowSource::connection(CaptureError* error) {
  if (!display_) {
    // Errors on it are expected (windows vanish between requests) and must not end the
    // process: they are counted and checked after each step.
    display_ = x11::openDisplay(name_);
    if (!display_) {
      const char* env = std::getenv("DISPLAY");
      const std::string name = !name_.empty() ? name_ : env && *env ? env : "";
      *error = CaptureError{CaptureErrorKind::NoDisplay,
                            name.empty() ? "DISPLAY IS NOT SET" : name + " CANNOT BE OPENED"};
      return nullptr;
    }
    int event = 0, err = 0, major = 0, minor = 2;
    composite_ = XCompositeQueryExtension(display_, &event, &err) &&
                 XCompositeQueryVersion(display_, &major, &minor) && (major > 0 || minor >= 2);
  }
  return display_;
}

// Pixels per point: Xft.dpi / 96 when the desktop sets it (GNOME, KDE and xrdb do for scaled
// screens), else 1. Read from the root window each time, as the desktop may change it while we
// run (Xlib's own copy is the one from when the connection opened).
float X11WindowSource::scaleLocked() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 1 << 20,
                         False, XA_STRING, &type, &format, &count, &after, &data) != Success ||
      !data) {
    return 1.0f;
  }
  const std::string resources(reinterpret_cast<const char*>(data), count);
  XFree(data);
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources.c_str());
  if (!db) return 1.0f;
  char* resourceType = nullptr;
  XrmValue value{};
  float scale = 1.0f;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &resourceType, &value) && value.addr) {
    const double dpi = std::atof(value.addr);
    if (dpi > 0 && dpi < 96 * 16) scale = static_cast<float>(dpi / 96.0);
  }
  XrmDestroyDatabase(db);
  return scale;
}

WindowListing X11WindowSource::listWindows() {
  std::lock_guard lock(mutex_);
  CaptureError error;
  Display* d = connection(&error);
  if (!d) return WindowListing{{}, error};
  const Window root = DefaultRootWindow(d);
  const float scale = std::max(scaleLocked(), 1.0f);
  const int screenW = DisplayWidth(d, DefaultScreen(d)),
            screenH = DisplayHeight(d, DefaultScreen(d));
  const Atom wmState = XInternAtom(d, "WM_STATE", False);
  const Atom netWmPid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom windowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom typeDesktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  const Atom netWmState = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom stateAbove = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);

  Window rootReturn = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &rootReturn, &parent, &children, &n)) {
    return WindowListing{
        {}, CaptureError{CaptureErrorKind::Failed, "THE WINDOW LIST COULD NOT BE READ"}};
  }
  std::unique_ptr<Window, XFreeDeleter> owned(children);

  WindowListing listing;
  // XQueryTree lists bottom to top; the listing goes front to back.
  for (unsigned int k = n; k-- > 0;) {
    const Window top = children[k];
    XWindowAttributes topAttrs;
    if (!XGetWindowAttributes(d, top, &topAttrs)) continue;  // gone meanwhile
    if (topAttrs.c_class == InputOnly || topAttrs.map_state != IsViewable) continue;
    Window client = clientWindow(d, top, wmState);
    if (client == None) client = top;
    XWindowAttributes attrs = topAttrs;
    if (client != top && !XGetWindowAttributes(d, client, &attrs)) continue;

    const auto types = longs(d, client, windowType, XA_ATOM);
    if (std::find(types.begin(), types.end(), static_cast<long>(typeDesktop)) != types.end()) {
      continue;
    }
    ListedWindow w;
    w.windowID = static_cast<uint32_t>(client);
    w.title = utf8Property(d, client, netWmName, utf8);
    if (!w.title || w.title->empty()) {
      char* name = nullptr;
      if (XFetchName(d, client, &name) && name) {
        w.title = std::string(name);
        XFree(name);
      } else {
        w.title.reset();
      }
    }
    // The seam's layer numbers: 0 normal, 3 kept above, 101 for menus and pop-ups.
    const auto states = longs(d, client, netWmState, XA_ATOM);
    if (topAttrs.override_redirect) {
      w.windowLayer = 101;
    } else if (std::find(states.begin(), states.end(), static_cast<long>(stateAbove)) !=
               states.end()) {
      w.windowLayer = 3;
    }
    int rx = 0, ry = 0;
    Window ignored = None;
    XTranslateCoordinates(d, client, root, 0, 0, &rx, &ry, &ignored);
    w.x = rx / scale;
    w.y = ry / scale;
    w.width = toPoints(attrs.width, scale);
    w.height = toPoints(attrs.height, scale);
    w.isOnScreen = attrs.map_state == IsViewable && rx < screenW && ry < screenH &&
                   rx + attrs.width > 0 && ry + attrs.height > 0;
    const auto pid = longs(d, client, netWmPid, XA_CARDINAL);
    if (!pid.empty()) w.ownerPid = static_cast<int32_t>(pid[0]);
    listing.windows.push_back(std::move(w));
  }
  return listing;
}

float X11WindowSource::pixelScale(const ListedWindow&) {
  std::lock_guard lock(mutex_);
  CaptureError error;
  if (!connection(&error)) return 1.0f;
  return scaleLocked();
}

WindowCapture X11WindowSource::capture(const ListedWindow& window, int64_t width, int64_t height) {
  std::unique_lock lock(mutex_);
  CaptureError error;
  Display* d = connection(&error);
  if (!d) return WindowCapture{nullptr, error};
  if (!composite_) return WindowCapture{nullptr, CaptureError{CaptureErrorKind::NoComposite, {}}};
  const Window w = window.windowID;
  // A failure on a window that has meanwhile closed or been hidden means only that it is gone.
  const auto failure = [&](const char* detail) {
    return WindowCapture{nullptr, viewable(d, w) ? CaptureError{CaptureErrorKind::Failed, detail}
                                                 : CaptureError{CaptureErrorKind::WindowGone, {}}};
  };
  XWindowAttributes attrs;
  const unsigned long errorsBefore = x11::errorCount(d);
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) {
    return WindowCapture{nullptr, CaptureError{CaptureErrorKind::WindowGone, {}}};
  }
  XImage* shot = nullptr;
  for (int attempt = 0; attempt < 2 && !shot; ++attempt) {
    const bool fresh = !redirected_.count(w);
    if (fresh) {
      // From now on the server keeps the window's whole content off screen, covered or not. The
      // copy it starts from may hold whatever covered the window, so ask the program to draw it
      // all again and give it a moment.
      XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
      XClearArea(d, w, 0, 0, 0, 0, True);
      if (x11::errorCount(d) != errorsBefore) {
        return failure("THE WINDOW CANNOT BE KEPT");
      }
      redirected_.insert(w);
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      lock.lock();
    }
    const unsigned long errorsNow = x11::errorCount(d);
    const Pixmap pixmap = XCompositeNameWindowPixmap(d, w);
    if (x11::errorCount(d) == errorsNow) {
      // The pixmap includes the border; the content starts inside it.
      shot = XGetImage(d, pixmap, attrs.border_width, attrs.border_width,
                       static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                       AllPlanes, ZPixmap);
    }
    XFreePixmap(d, pixmap);
    if (!shot) {
      // The id may belong to a new window now (ids are reused), one we never redirected.
      redirected_.erase(w);
      if (fresh) break;
    }
  }
  if (!shot) return failure("THE WINDOW COULD NOT BE CAPTURED");
  Image image = toRgba(shot, attrs.visual, attrs.depth);
  XDestroyImage(shot);
  lock.unlock();

  if (image.width != width || image.height != height) {
    auto scaled = scaleImage(image, width, height);
    if (!scaled) {
      return WindowCapture{
          nullptr, CaptureError{CaptureErrorKind::Failed, "THE CAPTURE COULD NOT BE SCALED"}};
    }
    image = std::move(*scaled);
  }
  return WindowCapture{std::make_shared<const Image>(std::move(image)), std::nullopt};
}

std::optional<std::vector<uint8_t>> X11WindowSource::drawGrey(const Image& image, int64_t width,
                                                              int64_t height) {
  return drawGreyToFill(image, width, height);
}

}  // namespace vantrel
