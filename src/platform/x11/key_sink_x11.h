#pragma once

// Key events for another application's window, sent with XSendEvent to that window (never to
// whatever happens to hold the focus). The core's key codes and flag masks (macOS values) are
// mapped: A, F, Tab, Delete → BackSpace, the arrows; Shift, Control, Option → Alt (Mod1) and
// Command → Control (Linux programs select all with Ctrl+A). The numeric-pad and Fn masks the
// loader puts on arrows have no X11 counterpart and are dropped.
//
// The window: findTarget looks it up (as does the first key for a process when none is kept)
// and keeps it, so a load's hundreds of keys cost no round trip each, only a write. The sink
// watches the kept window's structure events, read without waiting at each key, and looks
// again once it is destroyed or unmapped; keys the server came to only after it was destroyed
// are sent again, in order, to the window found next.
//
// Typed characters: X11 key events carry a keycode and modifiers, not text. A character the
// keyboard map has (alone or with Shift) is sent as that key; any other is bound to a spare
// keycode (one with no symbols) for its press. Bindings stay until the next key press, so the
// receiver reads the map while the binding still holds, and are restored then and on
// destruction. A layout without the Latin letters the shortcuts use (a Cyrillic-only map, say)
// gets them on spare keycodes the same way, kept until destruction.

#include <X11/Xlib.h>

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/key_sink.h"

namespace vantrel {

class X11KeySink final : public KeySink {
 public:
  // `display` empty: $DISPLAY. The connection is opened on first use and is this object's own.
  explicit X11KeySink(std::string display = {});
  ~X11KeySink() override;
  X11KeySink(const X11KeySink&) = delete;
  X11KeySink& operator=(const X11KeySink&) = delete;

  void pressKey(int32_t pid, uint16_t code, uint64_t flags) override;
  void typeCharacter(int32_t pid, char32_t character) override;
  void findTarget(int32_t pid) override;

  // How many times a window has been looked up so far (for tests: a load's keys after one
  // findTarget look up nothing).
  std::size_t lookups() const { return lookups_; }

  // The X keysym and modifier state a macOS key code and flags map to; keysym 0 for a code
  // the loader does not use.
  static unsigned long keysymFor(uint16_t code);
  static unsigned int stateFor(uint64_t flags);
  // The keysym of a Unicode scalar value.
  static unsigned long keysymOf(char32_t character);

 private:
  // One key sent to the kept window: enough to send it again.
  struct Sent {
    unsigned long serial = 0;  // of the press request; the release is the next one
    unsigned long sym = 0;
    unsigned int state = 0;  // the modifiers of a shortcut; a typed character finds its own
    bool typed = false;
  };

  // All below: the caller holds mutex_.
  Display* connection();
  // The kept window for `pid`, looked up when none is kept; sends the keys a destroyed window
  // lost to it first.
  Window target(int32_t pid);
  void lookUp(int32_t pid);
  void forgetTarget(bool unwatch);
  // Reads what the server has sent without waiting for it: the kept window's end, key map
  // changes.
  void readEvents();
  void sendKey(Window w, const Sent& key);
  void send(Window w, unsigned int keycode, unsigned int state);
  // Keycode and state that give `sym`; binds a spare keycode when the map has none (`typed`:
  // for a typed character, restored at the next press; else for a shortcut, kept).
  bool keyFor(unsigned long sym, bool typed, unsigned int& keycode, unsigned int& state);
  // Reads the keyboard map into map_ (and finds the spare keycodes the first time).
  bool loadMap();
  // Whether keycodes first .. first + count - 1 are all spare ones (none: false).
  bool onlySpares(int first, int count) const;
  bool takeSpare(bool typed, unsigned int& spare);
  void bind(unsigned int keycode, unsigned long sym);
  void restoreSpares();

  std::mutex mutex_;
  std::string name_;
  Display* display_ = nullptr;
  bool sparesFound_ = false;
  // The core keyboard map: read once (again after another client changes it) rather than
  // through Xlib's copy, which would fetch it anew after each of our own bindings.
  bool mapLoaded_ = false;
  int xkbEvent_ = -1;  // the keyboard extension's event type; -1 without it
  unsigned int minKeycode_ = 0;
  unsigned int perCode_ = 0;
  std::vector<unsigned long> map_;
  std::vector<unsigned int> free_;                  // spare keycodes not bound
  std::map<unsigned long, unsigned int> bound_;     // typed keysym -> spare keycode
  std::vector<unsigned int> boundOrder_;            // typed spares, oldest binding first
  std::map<unsigned long, unsigned int> shortcut_;  // shortcut keysym -> spare keycode
  std::bitset<256> spares_;                         // every spare keycode, bound or not

  int32_t targetPid_ = 0;
  Window target_ = None;
  std::deque<Sent> unsettled_;  // sent to target_, not yet known to have been handled there
  std::vector<Sent> lost_;      // sent after target_ was destroyed: to send again
  std::atomic<std::size_t> lookups_{0};
};

}  // namespace vantrel
