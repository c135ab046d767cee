#include "platform/x11/key_sink_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/x11/app_windows.h"

namespace vantrel {

X11KeySink::X11KeySink(std::string display) : name_(std::move(display)) {}

X11KeySink::~X11KeySink() {
  std::lock_guard lock(mutex_);
  if (!display_) return;
  restoreSpares();
  KeySym none[2] = {NoSymbol, NoSymbol};
  for (const auto& [sym, kc] : shortcut_) XChangeKeyboardMapping(display_, int(kc), 2, none, 1);
  XSync(display_, False);
  x11::closeDisplay(display_);
}

Display* X11KeySink::connection() {
  if (!display_) display_ = x11::openDisplay(name_);
  return display_;
}

unsigned long X11KeySink::keysymFor(uint16_t code) {
  switch (code) {
    case 0:
      return XK_a;
    case 3:
      return XK_f;
    case 48:
      return XK_Tab;
    case 51:
      return XK_BackSpace;
    case 123:
      return XK_Left;
    case 124:
      return XK_Right;
    case 125:
      return XK_Down;
    case 126:
      return XK_Up;
    default:
      return 0;
  }
}

unsigned int X11KeySink::stateFor(uint64_t flags) {
  unsigned int state = 0;
  if (flags & 0x20000) state |= ShiftMask;
  if (flags & 0x40000) state |= ControlMask;
  if (flags & 0x80000) state |= Mod1Mask;
  if (flags & 0x100000) state |= ControlMask;
  return state;
}

unsigned long X11KeySink::keysymOf(char32_t c) {
  switch (c) {
    case U'\t':
      return XK_Tab;
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\b':
      return XK_BackSpace;
    default:
      break;
  }
  // Latin-1 keysyms equal their code points; every other character has the Unicode keysym.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  return 0x01000000UL | c;
}

void X11KeySink::send(Window w, unsigned int keycode, unsigned int state) {
  XKeyEvent e{};
  e.display = display_;
  e.window = w;
  e.root = DefaultRootWindow(display_);
  e.subwindow = None;
  e.time = CurrentTime;
  e.x = e.y = e.x_root = e.y_root = 1;
  e.same_screen = True;
  e.keycode = keycode;
  e.state = state;
  // An empty event mask sends the event to the client that made the window: Serato itself.
  e.type = KeyPress;
  XSendEvent(display_, w, False, 0, reinterpret_cast<XEvent*>(&e));
  e.type = KeyRelease;
  XSendEvent(display_, w, False, 0, reinterpret_cast<XEvent*>(&e));
}

void X11KeySink::bind(unsigned int keycode, unsigned long sym) {
  // The same symbol on both levels, so Shift or Caps Lock cannot change it.
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(display_, int(keycode), 2, syms, 1);
  XSync(display_, False);
}

void X11KeySink::restoreSpares() {
  if (boundOrder_.empty()) return;
  KeySym none[2] = {NoSymbol, NoSymbol};
  for (unsigned int kc : boundOrder_) {
    XChangeKeyboardMapping(display_, int(kc), 2, none, 1);
    free_.push_back(kc);
  }
  bound_.clear();
  boundOrder_.clear();
  XSync(display_, False);
}

bool X11KeySink::takeSpare(bool typed, unsigned int& spare) {
  if (!sparesFound_) {
    sparesFound_ = true;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(display_, KeyCode(minCode), maxCode - minCode + 1, &perCode);
    if (map) {
      // Highest first: the highest keycodes are the ones least likely to exist on a keyboard.
      for (int k = minCode; k <= maxCode; ++k) {
        const KeySym* syms = map + size_t(k - minCode) * size_t(perCode);
        if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
          free_.push_back(unsigned(k));
        }
      }
      XFree(map);
    }
  }
  if (!free_.empty()) {
    spare = free_.back();
    free_.pop_back();
    return true;
  }
  if (!typed || boundOrder_.empty()) return false;
  // Every spare holds a character typed moments ago: give the receiver time to read the
  // oldest before that binding goes.
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  spare = boundOrder_.front();
  boundOrder_.erase(boundOrder_.begin());
  for (auto it = bound_.begin(); it != bound_.end(); ++it) {
    if (it->second == spare) {
      bound_.erase(it);
      break;
    }
  }
  return true;
}

bool X11KeySink::keyFor(unsigned long sym, bool typed, unsigned int& keycode, unsigned int& state) {
  const KeyCode kc = XKeysymToKeycode(display_, sym);
  if (kc != 0) {
    // Group 1 only: the event's state names no other group. A shortcut must sit on the first
    // level, since its modifiers are exactly the ones asked for.
    for (unsigned int level = 0; level < (typed ? 2u : 1u); ++level) {
      if (XkbKeycodeToKeysym(display_, kc, 0, int(level)) == sym) {
        keycode = kc;
        state = level == 1 ? ShiftMask : 0;
        return true;
      }
    }
  }
  auto& bindings = typed ? bound_ : shortcut_;
  if (auto it = bindings.find(sym); it != bindings.end()) {
    keycode = it->second;
    state = 0;
    return true;
  }
  unsigned int spare = 0;
  if (!takeSpare(typed, spare)) return false;
  bind(spare, sym);
  bindings[sym] = spare;
  if (typed) boundOrder_.push_back(spare);
  keycode = spare;
  state = 0;
  return true;
}

void X11KeySink::pressKey(int32_t pid, uint16_t code, uint64_t flags) {
  std::lock_guard lock(mutex_);
  if (!connection()) return;
  restoreSpares();
  const unsigned long sym = keysymFor(code);
  const Window w = x11::focusWindowOf(display_, pid);
  if (sym == 0 || w == None) return;
  unsigned int keycode = 0, unused = 0;
  if (!keyFor(sym, false, keycode, unused)) return;
  send(w, keycode, stateFor(flags));
  XFlush(display_);
}

void X11KeySink::typeCharacter(int32_t pid, char32_t character) {
  std::lock_guard lock(mutex_);
  if (!connection()) return;
  const Window w = x11::focusWindowOf(display_, pid);
  if (w == None) return;
  unsigned int keycode = 0, state = 0;
  if (!keyFor(keysymOf(character), true, keycode, state)) return;
  send(w, keycode, state);
  XFlush(display_);
}

}  // namespace vantrel
