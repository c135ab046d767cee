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
