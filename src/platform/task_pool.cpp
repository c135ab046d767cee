#include "platform/task_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace vantrel {

TaskPool::TaskPool(std::size_t maxThreadsPerQoS)
    : maxThreads_(std::max<std::size_t>(1, maxThreadsPerQoS)) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::join() {
  for (Lane& lane : lanes_) {
    {
      std::lock_guard lock(lane.mutex);
      lane.stopping = true;
    }
    lane.wake.notify_all();
  }
  for (Lane& lane : lanes_) {
    // Threads are only added while the lane is not stopping, so the list is final here.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(lane.mutex);
      threads.swap(lane.threads);
    }
    for (std::thread& t : threads) t.join();
  }
}

bool TaskPool::idle() {
  for (Lane& lane : lanes_) {
    std::lock_guard lock(lane.mutex);
    if (!lane.tasks.empty() || lane.idle < lane.threads.size()) return false;
  }
  return true;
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

void TaskPool::parallelFor(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  // Shared with the helper tasks, which may start after this call has returned: they then find
  // every index taken and never touch `body`, which is only reached through a taken index.
  struct Shared {
    std::size_t n = 0;
    const std::function<void(std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable allDone;
    std::size_t finished = 0;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();
  shared->n = n;
  shared->body = &body;
  auto run = [](Shared& s) {
    for (std::size_t i = s.next.fetch_add(1); i < s.n; i = s.next.fetch_add(1)) {
      std::exception_ptr error;
      try {
        (*s.body)(i);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(s.mutex);
      if (error && !s.error) s.error = error;
      if (++s.finished == s.n) s.allDone.notify_all();
    }
  };
  try {
    for (std::size_t k = 1; k < n; ++k) async(QoS::UserInitiated, [shared, run] { run(*shared); });
  } catch (const std::system_error&) {
    // No thread to spare: the indices left are run here.
  }
  run(*shared);
  std::unique_lock lock(shared->mutex);
  shared->allDone.wait(lock, [&] { return shared->finished == shared->n; });
  if (shared->error) std::rethrow_exception(shared->error);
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

}  // namespace vantrel
