#pragma once

// Synthetic keyboard events addressed to one application's window. Key codes are the macOS
// virtual key codes of a US layout and the flags macOS event flag masks, by design: the core
// speaks one set of keys, and each platform layer maps both to its own keys and modifiers.

#include <cstdint>

namespace vantrel {

// The macOS virtual key codes (US layout) the loader sends; a sink maps each to its own key.
namespace keys {
inline constexpr uint16_t kA = 0;
inline constexpr uint16_t kF = 3;
inline constexpr uint16_t kTab = 48;
inline constexpr uint16_t kDelete = 51;  // backwards delete
inline constexpr uint16_t kLeft = 123;
inline constexpr uint16_t kRight = 124;
inline constexpr uint16_t kDown = 125;
inline constexpr uint16_t kUp = 126;
}  // namespace keys

// Event flag masks, the macOS values like the key codes. A sink maps Command to its own
// shortcut modifier.
namespace flags {
inline constexpr uint64_t kShift = 0x20000;
inline constexpr uint64_t kControl = 0x40000;
inline constexpr uint64_t kOption = 0x80000;
inline constexpr uint64_t kCommand = 0x100000;
inline constexpr uint64_t kNumericPad = 0x200000;
inline constexpr uint64_t kSecondaryFn = 0x800000;
// A hardware keyboard reports its arrow keys with both of these.
inline constexpr uint64_t kArrow = kNumericPad | kSecondaryFn;
}  // namespace flags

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
