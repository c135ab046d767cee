#include "platform/task_pool.h"

#include <algorithm>

namespace vantrel {

TaskPool::TaskPool(std::size_t maxThreadsPerQoS)
    : maxThreads_(std::max<std::size_t>(1, maxThreadsPerQoS)) {}

TaskPool::~TaskPool() {
  for (Lane& lane : lanes_) {
    {
      std::lock_guard lock(lane.mutex);
      lane.stopping = true;
    }
    lane.wake.notify_all();
  }
  for (Lane& lane : lanes_) {
    for (std::thread& t : lane.threads) t.join();
  }
}

void TaskPool::async(QoS qos, std::function<void()> work) {
  if (!work) return;
  Lane& lane = lanes_[static_cast<int>(qos)];
  {
    std::lock_guard lock(lane.mutex);
    if (lane.stopping) return;
    lane.tasks.push_back(std::move(work));
    if (lane.idle < lane.tasks.size() && lane.threads.size() < maxThreads_) {
      lane.threads.emplace_back([&lane] { TaskPool::work(lane); });
    }
  }
  lane.wake.notify_one();
}

void TaskPool::work(Lane& lane) noexcept {
  std::unique_lock lock(lane.mutex);
  for (;;) {
    ++lane.idle;
    lane.wake.wait(lock, [&] { return lane.stopping || !lane.tasks.empty(); });
    --lane.idle;
    if (lane.tasks.empty()) return;  // stopping and drained
    std::function<void()> task = std::move(lane.tasks.front());
    lane.tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task that throws ends alone; the thread keeps serving its queue.
    }
    task = nullptr;  // release what the task captured before sleeping
    lock.lock();
  }
}

TaskPool& TaskPool::shared() {
  // Never destroyed: tasks still running at exit must not find their pool gone.
  static TaskPool* pool = new TaskPool();
  return *pool;
}

}  // namespace vantrel
