#pragma once

// Where work runs: the main queue (the UI thread) and global queues by quality of service.

#include <functional>

namespace vantrel {

enum class QoS { UserInteractive, UserInitiated, Utility };

class MainQueue {
 public:
  virtual ~MainQueue() = default;
  // Runs `work` later on the main thread; returns at once.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread and waits for it; callable from any other thread.
  virtual void sync(std::function<void()> work) = 0;
};

class TaskQueues {
 public:
  virtual ~TaskQueues() = default;
  // Runs `work` on a background thread of the given quality of service.
  virtual void async(QoS qos, std::function<void()> work) = 0;
};

}  // namespace vantrel
