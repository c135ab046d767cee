#pragma once

// Serato's focus and keys: raising its window, the focus test, the bounded wait that keeps
// raising it, the guarded key press and typed text. Focus tests read window state, which
// belongs to the main thread, so the loader's thread reaches them through MainQueue::sync;
// sleeps and key sending happen on the calling thread.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/activation.h"
#include "platform/key_sink.h"
#include "platform/queues.h"
#include "platform/workspace.h"

namespace vantrel {

// macOS virtual key codes (US layout) the loader sends.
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

// Event flag masks, the macOS values like the key codes.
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

struct FocusPorts {
  MainQueue& main;
  Workspace& workspace;
  Activation& activation;
  KeySink& keys;
  // Whether this program's floating panel is the key (active) window; false without a panel.
  // Main thread.
  std::function<bool()> panelIsKey;
  int32_t ownPid = 0;
  // The program ending: waits and typing give up at once.
  std::stop_token stop = {};
};

class SeratoFocus {
 public:
  explicit SeratoFocus(FocusPorts ports) : p_(std::move(ports)) {}

  // Main thread.
  void raiseSerato(const RunningApp& app);
  // Serato is the frontmost application and the panel is not the key window. Any thread.
  bool isSeratoFront(int32_t pid);
  // Waits up to `timeoutMicros` for Serato in front, raising it every 300 ms while Serato (with
  // the panel still key) or this program is in front; gives up at once when a third
  // application is in front. Loader thread.
  bool waitForFront(int64_t timeoutMicros, int32_t pid, const RunningApp& app);
  // One press when Serato is (or comes) in front; false when nothing was sent.
  bool postKey(uint16_t code, uint64_t flags, int32_t pid, const RunningApp& app);
  // One press without the focus test (the crate steps and the closest choice's Up presses,
  // which test the focus their own way).
  void postKeyDirect(uint16_t code, uint64_t flags, int32_t pid);
  // The key sink looks Serato's window up now and keeps it for the keys that follow.
  void findTarget(int32_t pid) { p_.keys.findTarget(pid); }
  // Types the text character by character, 12 ms apart; no focus test. False when the program
  // began to end before the last character.
  bool typeText(std::string_view text, int32_t pid);
  // The frontmost application's name, "?" without one. Any thread (read on the main thread).
  std::string frontAppName();

 private:
  bool frontOnMain(int32_t pid);

  FocusPorts p_;
};

// The Unicode scalar values of UTF-8 text; an invalid byte sequence gives U+FFFD.
std::u32string codePoints(std::string_view text);

}  // namespace vantrel
