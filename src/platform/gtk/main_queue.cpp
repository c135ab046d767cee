#include "platform/gtk/main_queue.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace vantrel {
namespace {

// Exceptions never cross the main loop: a throwing task is dropped at the trampoline.
gboolean runOnce(gpointer data) noexcept {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void destroyWork(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

// Dispatches what is ready, at most `rounds` times: a source that is always ready (an idle
// callback that re-arms itself) must not hold the end of the program.
void turn(GMainContext* context, int rounds) {
  for (int i = 0; i < rounds && g_main_context_iteration(context, FALSE); ++i) {
  }
}

}  // namespace

GlibMainQueue::GlibMainQueue(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      mainThread_(std::this_thread::get_id()) {}

GlibMainQueue::~GlibMainQueue() { g_main_context_unref(context_); }

void GlibMainQueue::post(std::function<void()> work) {
  // An idle source, not g_main_context_invoke: posting from the main thread must still run later.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, new std::function<void()>(std::move(work)), destroyWork);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibMainQueue::sync(std::function<void()> work) {
  // Waiting on the main thread for the main thread would never end, also between iterations,
  // when nobody owns the context.
  if (std::this_thread::get_id() == mainThread_ || g_main_context_is_owner(context_)) {
    try {
      work();
    } catch (...) {
    }
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([work = std::move(work), done]() {
    try {
      work();
    } catch (...) {
    }
    done->set_value();
  });
  finished.wait();
}

void finishPool(TaskPool& pool, GMainContext* context) {
  GMainContext* main = context ? context : g_main_context_default();
  // The pool tells no one when it goes idle; a short nap between looks costs nothing at exit.
  while (!pool.idle()) {
    turn(main, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pool.join();
  turn(main, 1000);
}

}  // namespace vantrel
