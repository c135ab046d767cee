#pragma once

// The main queue on the GLib main context that runs the GTK main loop.

#include <glib.h>

#include <thread>

#include "platform/queues.h"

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

}  // namespace vantrel
