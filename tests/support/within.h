#pragma once

// A watchdog for calls that must not hang.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace vantrel::testing {

// Runs `f` on a thread of its own and waits up to `seconds` for its result: nothing when it has
// not returned by then (a read that hangs; the thread stays blocked until the process ends).
template <class F>
auto within(double seconds, F f) -> std::optional<decltype(f())> {
  auto promise = std::make_shared<std::promise<decltype(f())>>();
  auto result = promise->get_future();
  std::thread([promise, f = std::move(f)]() mutable { promise->set_value(f()); }).detach();
  if (result.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
    return std::nullopt;
  }
  return result.get();
}

}  // namespace vantrel::testing
