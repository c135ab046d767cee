#pragma once

// The real background queues: one elastic std::thread pool per quality of service.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/queues.h"

namespace vantrel {

class TaskPool final : public TaskQueues {
 public:
  // At most `maxThreadsPerQoS` threads per quality of service; a thread is added only when a task
  // arrives and none is idle, so blocking tasks (a screen read, a load waiting on Serato) do not
  // hold up unrelated work.
  explicit TaskPool(std::size_t maxThreadsPerQoS = 16);
  // Joins (see join).
  ~TaskPool() override;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void async(QoS qos, std::function<void()> work) override;

  // Runs body(0) .. body(n - 1), each once, spread over threads of the user-initiated lane with
  // the caller taking part, and returns when every one has run. The caller takes whatever no
  // thread has started, so a full lane, a pool that is stopping or a call from one of the
  // pool's own tasks still finishes. The first exception a body throws is thrown here once all
  // have run.
  void parallelFor(std::size_t n, const std::function<void(std::size_t)>& body);

  // No task is queued or running.
  bool idle();
  // Takes no more tasks, runs what is queued, then joins every thread. A task that waits for
  // the main thread keeps it waiting until the main thread serves it: a program ends by
  // stopping its work, turning its main loop until the pool is idle, and only then joining.
  void join();

 private:
  struct Lane {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
  };

  static void work(Lane& lane) noexcept;

  std::size_t maxThreads_;
  Lane lanes_[3];
};

}  // namespace vantrel
