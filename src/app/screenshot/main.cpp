// vantrel-screenshot: writes a PNG of one top-level window, found by its title, or of the whole
// screen. The run command uses it on machines without a display of their own.
//
//   vantrel-screenshot OUT.png [TITLE]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string title(Display* d, Window w) {
  Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (out.empty()) {
    char* legacy = nullptr;
    if (XFetchName(d, w, &legacy) && legacy) {
      out = legacy;
      XFree(legacy);
    }
  }
  return out;
}

// The largest viewable window titled `wanted`, searching the whole tree (a window manager puts
// clients inside frames).
void find(Display* d, Window w, const std::string& wanted, Window* best, long* bestArea) {
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable &&
      title(d, w) == wanted && long(attrs.width) * attrs.height > *bestArea) {
    *best = w;
    *bestArea = long(attrs.width) * attrs.height;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; ++i) find(d, children[i], wanted, best, bestArea);
  if (children) XFree(children);
}

int ignore(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vantrel-screenshot OUT.png [TITLE]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "vantrel-screenshot: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore);  // windows may vanish while the tree is walked
  Window target = DefaultRootWindow(d);
  if (argc == 3) {
    Window best = 0;
    long area = 0;
    find(d, DefaultRootWindow(d), argv[2], &best, &area);
    if (!best) {
      std::fprintf(stderr, "vantrel-screenshot: no window titled \"%s\"\n", argv[2]);
      return 1;
    }
    target = best;
  }
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, target, &attrs)) return 1;
  cairo_surface_t* source =
      cairo_xlib_surface_create(d, target, attrs.visual, attrs.width, attrs.height);
  cairo_surface_t* image =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, attrs.width, attrs.height);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(image, argv[1]);
  cairo_surface_destroy(image);
  cairo_surface_destroy(source);
  XCloseDisplay(d);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "vantrel-screenshot: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
