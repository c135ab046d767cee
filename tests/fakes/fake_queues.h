#pragma once

// Queues the test drives: a main queue it pumps and background queues it runs on demand.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/queues.h"

namespace vantrel::testing {

// The main queue: work waits until the test pumps it. The thread that made the queue is the
// main thread; sync() from it runs at once, from any other thread it waits for the pump.
class FakeMainQueue final : public MainQueue {
 public:
  FakeMainQueue() : main_(std::this_thread::get_id()) {}

  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      ++posted_;
    }
    changed_.notify_all();
  }

  void sync(std::function<void()> work) override {
    if (isMainThread()) {
      work();
      return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
      work();
      done.set_value();
    });
    finished.wait();
  }

  bool isMainThread() const { return std::this_thread::get_id() == main_; }

  // Runs the oldest queued work; false when nothing was queued.
  bool runOne() {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    return true;
  }

  // Runs queued work, including work queued meanwhile, until the queue is empty.
  std::size_t runPending() {
    std::size_t n = 0;
    while (runOne()) ++n;
    return n;
  }

  // Pumps until `done()` holds (checked on the main thread between items); false on timeout.
  template <typename Pred>
  bool pumpUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      runPending();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
    }
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::size_t posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  std::size_t posted_ = 0;
};

// Background queues that only record; the test runs the tasks when it wants, on its own thread.
class FakeTaskQueues final : public TaskQueues {
 public:
  void async(QoS qos, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(qos, std::move(work));
    qos_.push_back(qos);
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  // Every quality of service asked for, in order (run or not).
  std::vector<QoS> submitted() const {
    std::lock_guard lock(mutex_);
    return qos_;
  }

  bool runOne() { return run(false); }
  std::size_t runAll() {
    std::size_t n = 0;
    while (runOne()) ++n;
    return n;
  }
  // The task queued last, ahead of the others: as a pool may start them.
  bool runNewest() { return run(true); }

 private:
  bool run(bool newest) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return false;
      auto& next = newest ? tasks_.back() : tasks_.front();
      work = std::move(next.second);
      if (newest) {
        tasks_.pop_back();
      } else {
        tasks_.pop_front();
      }
    }
    work();
    return true;
  }

  mutable std::mutex mutex_;
  std::deque<std::pair<QoS, std::function<void()>>> tasks_;
  std::vector<QoS> qos_;
};

}  // namespace vantrel::testing
