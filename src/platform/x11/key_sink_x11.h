#pragma once

// Key events for another application's window, sent with XSendEvent to that window (never to
// whatever happens to hold the focus). macOS key codes and Core Graphics flags are mapped:
// A, F, Tab, Delete → BackSpace, the arrows; Shift, Control, Option → Alt (Mod1) and
// Command → Control (Linux programs select all with Ctrl+A). The numeric-pad and Fn masks an
// arrow carries on macOS have no X11 counterpart and are dropped.
//
// Typed characters: X11 key events carry a keycode and modifiers, not text. A character the
// keyboard map has (alone or with Shift) is sent as that key; any other is bound to a spare
// keycode (one with no symbols) for its press. Bindings stay until the next key press, so the
// receiver reads the map while the binding still holds, and are restored then and on
// destruction. A layout without the Latin letters the shortcuts use (a Cyrillic-only map, say)
// gets them on spare keycodes the same way, kept until destruction.

#include <X11/Xlib.h>

#include <cstdint>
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

  // The X keysym and modifier state a macOS key code and flags map to; keysym 0 for a code
  // the loader does not use.
  static unsigned long keysymFor(uint16_t code);
  static unsigned int stateFor(uint64_t flags);
  // The keysym of a Unicode scalar value.
  static unsigned long keysymOf(char32_t character);

 private:
  Display* connection();  // caller holds mutex_
  void send(Window w, unsigned int keycode, unsigned int state);
  // Keycode and state that give `sym`; binds a spare keycode when the map has none (`typed`:
  // for a typed character, restored at the next press; else for a shortcut, kept).
  bool keyFor(unsigned long sym, bool typed, unsigned int& keycode, unsigned int& state);
  bool takeSpare(bool typed, unsigned int& spare);
  void bind(unsigned int keycode, unsigned long sym);
  void restoreSpares();

  std::mutex mutex_;
  std::string name_;
  Display* display_ = nullptr;
  bool sparesFound_ = false;
  std::vector<unsigned int> free_;                  // spare keycodes not bound
  std::map<unsigned long, unsigned int> bound_;     // typed keysym -> spare keycode
  std::vector<unsigned int> boundOrder_;            // typed spares, oldest binding first
  std::map<unsigned long, unsigned int> shortcut_;  // shortcut keysym -> spare keycode
};

}  // namespace vantrel
