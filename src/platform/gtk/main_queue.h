#pragma once

// The main queue on the GLib main context that runs the GTK main loop.

#include <glib.h>

#include <thread>

#include "platform/queues.h"
#include "platform/task_pool.h"

namespace vantrel {

class GlibMainQueue : public MainQueue {
 public:
  // `context` null means the global default context (the one gtk_main runs). Made on the
  // thread that runs that context.
  explicit GlibMainQueue(GMainContext* context = nullptr);
  ~GlibMainQueue() override;

  void post(std::function<void()> work) override;
  // From the main thread itself runs `work` at once; from any other thread waits for it.
  void sync(std::function<void()> work) override;

 private:
  GMainContext* context_;
  std::thread::id mainThread_;
};

// The end of a run, once the main loop has returned and the pool's work was told to stop:
// turns `context` (null: the default one) until `pool` has nothing queued or running, so a
// task waiting in sync() gets its answer instead of waiting forever, then joins the pool and
// runs what its last tasks posted, while what that work uses is still there.
void finishPool(TaskPool& pool, GMainContext* context = nullptr);

}  // namespace vantrel
