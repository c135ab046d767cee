#pragma once

// Runs the GLib main loop of a display test until a condition holds.

#include <glib.h>

#include <chrono>
#include <thread>

namespace vantrel::testing {

// Runs the default main context until `done` holds or `timeout` passes; whether it holds. A
// `done` that never holds just pumps for `timeout`.
template <typename Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace vantrel::testing
