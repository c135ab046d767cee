#pragma once

// What the program keeps of Serato's files between uses, made once at start-up and handed to
// those that use it: the folder diagnostics' database discovery (the bridge's polling passes)
// and the loader's library index (the deck loader, and the warm-up at start-up).

#include "loader/library_index.h"
#include "platform/task_pool.h"
#include "serato/diagnostics.h"

namespace vantrel {

struct Services {
  // `pool` builds the library index and shares its scans out.
  explicit Services(TaskPool& pool) : library(pool) {}

  SeratoDB::DatabaseDiscovery discovery;
  LibraryIndex library;
};

}  // namespace vantrel
