#include "platform/x11/key_sink_x11.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/x11/app_windows.h"

namespace vantrel {
namespace {

// Keys whose handling the server has not confirmed yet are kept to be sent again should their
// window turn out to have gone; a connection that hears nothing back for this many keys keeps
// only the newest.
constexpr std::size_t kMaxUnsettled = 4096;

}  // namespace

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
  if (display_) return display_;
  display_ = x11::openDisplay(name_);
  if (!display_) return nullptr;
  // Told of every change to the keyboard map, so that our copy of it follows a new layout.
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &xkbEvent_, &error, &major, &minor)) {
    const unsigned long changes = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, changes, changes);
  } else {
    xkbEvent_ = -1;
  }
  return display_;
}

bool X11KeySink::onlySpares(int first, int count) const {
  if (count <= 0) return false;
  for (int k = first; k < first + count; ++k) {
    if (k < 0 || size_t(k) >= spares_.size() || !spares_.test(size_t(k))) return false;
  }
  return true;
}

unsigned long X11KeySink::keysymFor(uint16_t code) {
  switch (code) {
    case keys::kA:
      return XK_a;
    case keys::kF:
      return XK_f;
    case keys::kTab:
      return XK_Tab;
    case keys::kDelete:
      return XK_BackSpace;
    case keys::kLeft:
      return XK_Left;
    case keys::kRight:
      return XK_Right;
    case keys::kDown:
      return XK_Down;
    case keys::kUp:
      return XK_Up;
    default:
      return 0;
  }
}

unsigned int X11KeySink::stateFor(uint64_t flags) {
  unsigned int state = 0;
  if (flags & flags::kShift) state |= ShiftMask;
  if (flags & flags::kControl) state |= ControlMask;
  if (flags & flags::kOption) state |= Mod1Mask;
  if (flags & flags::kCommand) state |= ControlMask;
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

void X11KeySink::sendKey(Window w, const Sent& key) {
  unsigned int keycode = 0, level = 0;
  if (!keyFor(key.sym, key.typed, keycode, level)) return;
  Sent sent = key;
  sent.serial = NextRequest(display_);
  send(w, keycode, key.typed ? level : key.state);
  unsettled_.push_back(sent);
  if (unsettled_.size() > kMaxUnsettled) unsettled_.pop_front();
}

void X11KeySink::bind(unsigned int keycode, unsigned long sym) {
  // The same symbol on both levels, so Shift or Caps Lock cannot change it. No round trip: the
  // server applies the change before the key event that follows it on this connection, and the
  // receiver hears of the change before it gets that event.
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(display_, int(keycode), 2, syms, 1);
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
}

bool X11KeySink::loadMap() {
  int minCode = 0, maxCode = 0, perCode = 0;
  XDisplayKeycodes(display_, &minCode, &maxCode);
  KeySym* map = XGetKeyboardMapping(display_, KeyCode(minCode), maxCode - minCode + 1, &perCode);
  if (!map) return false;
  minKeycode_ = unsigned(minCode);
  perCode_ = unsigned(perCode);
  map_.assign(map, map + size_t(maxCode - minCode + 1) * perCode_);
  XFree(map);
  mapLoaded_ = true;
  if (!sparesFound_) {
    sparesFound_ = true;
    // Highest first: the highest keycodes are the ones least likely to exist on a keyboard.
    for (unsigned int k = minKeycode_; k <= unsigned(maxCode) && k < spares_.size(); ++k) {
      const KeySym* syms = map_.data() + size_t(k - minKeycode_) * perCode_;
      if (std::all_of(syms, syms + perCode_, [](KeySym s) { return s == NoSymbol; })) {
        free_.push_back(k);
        spares_.set(k);
      }
    }
  }
  return true;
}

bool X11KeySink::takeSpare(bool typed, unsigned int& spare) {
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
  // Our own bindings first, and a spare keycode's symbols only from them (the search of our
  // copy of the map below skips spare keycodes). A typed character may use a shortcut's
  // binding too: those stay.
  auto boundIn = [&](const std::map<unsigned long, unsigned int>& bindings) {
    const auto it = bindings.find(sym);
    if (it == bindings.end()) return false;
    keycode = it->second;
    state = 0;
    return true;
  };
  if (boundIn(typed ? bound_ : shortcut_) || (typed && boundIn(shortcut_))) return true;
  if (!mapLoaded_ && !loadMap()) return false;
  // Group 1 only (its first two columns): the event's state names no other group. A shortcut
  // must sit on the first level, since its modifiers are exactly the ones asked for.
  const size_t keys = perCode_ >= 2 ? map_.size() / perCode_ : 0;
  for (unsigned int level = 0; level < (typed ? 2u : 1u); ++level) {
    for (size_t i = 0; i < keys; ++i) {
      const unsigned int kc = minKeycode_ + unsigned(i);
      if (map_[i * perCode_ + level] == sym && !(kc < spares_.size() && spares_.test(kc))) {
        keycode = kc;
        state = level == 1 ? ShiftMask : 0;
        return true;
      }
    }
  }
  auto& bindings = typed ? bound_ : shortcut_;
  unsigned int spare = 0;
  if (!takeSpare(typed, spare)) return false;
  bind(spare, sym);
  bindings[sym] = spare;
  if (typed) boundOrder_.push_back(spare);
  keycode = spare;
  state = 0;
  return true;
}

void X11KeySink::forgetTarget(bool unwatch) {
  if (target_ != None && unwatch) XSelectInput(display_, target_, NoEventMask);
  target_ = None;
  unsettled_.clear();
}

void X11KeySink::lookUp(int32_t pid) {
  forgetTarget(true);
  targetPid_ = pid;
  // A window that goes between the lookup and the watch is looked up again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ++lookups_;
    const Window w = x11::focusWindowOf(display_, pid);
    if (w == None) return;
    XSelectInput(display_, w, StructureNotifyMask);
    // The round trip after the selection: a window that still exists now will report its end.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, w, &attributes)) {
      target_ = w;
      return;
    }
  }
}

void X11KeySink::readEvents() {
  int queued = XEventsQueued(display_, QueuedAfterReading);
  // Everything read so far: the end of the window, had it come before, would have been read.
  const unsigned long processed = LastKnownRequestProcessed(display_);
  bool gone = false, destroyed = false;
  while (queued-- > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    // Our own bindings change spare keycodes only, and we know what those hold; any other
    // change to the map (a new layout) means reading it again before the next key.
    if (e.type == xkbEvent_) {
      const auto& xkb = reinterpret_cast<const XkbEvent&>(e);
      if (xkb.any.xkb_type == XkbNewKeyboardNotify ||
          (xkb.any.xkb_type == XkbMapNotify &&
           !onlySpares(xkb.map.first_key_sym, xkb.map.num_key_syms))) {
        mapLoaded_ = false;
      }
    } else if (e.type == MappingNotify) {
      if (e.xmapping.request != MappingKeyboard ||
          !onlySpares(e.xmapping.first_keycode, e.xmapping.count)) {
        mapLoaded_ = false;
      }
    } else if (target_ == None) {
      continue;
    } else if (e.type == DestroyNotify && e.xdestroywindow.window == target_) {
      // The event's serial is our last request the server handled before the window went:
      // the keys after it went nowhere.
      for (const Sent& key : unsettled_) {
        if (key.serial > e.xany.serial) lost_.push_back(key);
      }
      gone = destroyed = true;
    } else if (e.type == UnmapNotify && e.xunmap.window == target_) {
      // Hidden, or replaced by another window: it cannot hold the focus. (A destroyed window
      // is unmapped first; its keys are counted at its DestroyNotify.)
      gone = true;
    }
  }
  if (gone) {
    forgetTarget(!destroyed);
    return;
  }
  while (!unsettled_.empty() && unsettled_.front().serial + 1 <= processed) unsettled_.pop_front();
}

Window X11KeySink::target(int32_t pid) {
  readEvents();
  if (pid != targetPid_) lost_.clear();
  if (target_ == None || pid != targetPid_) lookUp(pid);
  // The keys a destroyed window lost go first, or nowhere when it has no successor.
  std::vector<Sent> again;
  again.swap(lost_);
  if (target_ != None) {
    for (const Sent& key : again) sendKey(target_, key);
  }
  return target_;
}

void X11KeySink::findTarget(int32_t pid) {
  std::lock_guard lock(mutex_);
  if (!connection()) return;
  readEvents();
  // A new start: keys an earlier window lost belong to a sequence the caller has given up.
  lost_.clear();
  lookUp(pid);
  XFlush(display_);
}

void X11KeySink::pressKey(int32_t pid, uint16_t code, uint64_t flags) {
  std::lock_guard lock(mutex_);
  if (!connection()) return;
  const unsigned long sym = keysymFor(code);
  const Window w = target(pid);
  restoreSpares();
  if (sym != 0 && w != None) sendKey(w, {0, sym, stateFor(flags), false});
  XFlush(display_);
}

void X11KeySink::typeCharacter(int32_t pid, char32_t character) {
  std::lock_guard lock(mutex_);
  if (!connection()) return;
  const Window w = target(pid);
  if (w != None) sendKey(w, {0, keysymOf(character), 0, true});
  XFlush(display_);
}

}  // namespace vantrel
