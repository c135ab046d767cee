#pragma once

// Synthetic keyboard events addressed to one application's window. Key codes are the macOS
// virtual key codes of a US layout and the flags macOS event flag masks, by design: the core
// speaks one set of keys, and each platform layer maps both to its own keys and modifiers.

#include <cstdint>

namespace vantrel {

class KeySink {
 public:
  virtual ~KeySink() = default;
  // Key down then key up of `code` with exactly the modifiers in `flags`, to the window of
  // process `pid` that holds (or would hold) its keyboard focus. No focus test, no pause.
  virtual void pressKey(int32_t pid, uint16_t code, uint64_t flags) = 0;
  // One character typed (down and up, no modifiers) to that window. Every Unicode scalar
  // value arrives, whether or not the keyboard layout has a key for it.
  virtual void typeCharacter(int32_t pid, char32_t character) = 0;
  // Finds the window of process `pid` that keys go to and keeps it for the presses and
  // characters that follow, so that a load's many keys do not each look it up. Called once at
  // the start of every load and again after a focus test failed; a sink that has kept no
  // window for `pid` looks it up on its own.
  virtual void findTarget(int32_t pid) { (void)pid; }
};

}  // namespace vantrel
