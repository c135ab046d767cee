#pragma once

// Reads a window property in the display tests.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vantrel::testing {

// The 32-bit items of `window`'s property `name` (up to 1024), when it is there with `type`;
// else none. Each item in a long, as Xlib hands format-32 data.
inline std::vector<long> longProperty(Display* d, Window window, const char* name, Atom type) {
  std::vector<long> out;
  const Atom atom = XInternAtom(d, name, True);
  if (atom == None) return out;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, atom, 0, 1024, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (actual == type && format == 32) {
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    }
    XFree(data);
  }
  return out;
}

// `window`'s UTF8_STRING property `name` (up to 4 KiB), or "".
inline std::string textProperty(Display* d, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, window, XInternAtom(d, name, False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    text.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return text;
}

}  // namespace vantrel::testing
