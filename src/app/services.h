#pragma once

// What the program's background work runs on and keeps between uses, made once at start-up and
// handed to those that use it: the pool every background task runs on, the stop that ends that
// work when the program ends, the folder diagnostics' database discovery (the bridge's polling
// passes) and the loader's library index (the deck loader, and the warm-up at start-up).

#include <stop_token>

#include "loader/library_index.h"
#include "platform/task_pool.h"
#include "serato/diagnostics.h"

namespace vantrel {

struct Services {
  Services() : library(pool, stop.get_token()) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  std::stop_source stop;
  SeratoDB::DatabaseDiscovery discovery;
  LibraryIndex library;
  // Last, so that it goes first: its threads are joined before what their tasks use goes.
  TaskPool pool;
};

}  // namespace vantrel
