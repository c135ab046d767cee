#pragma once

// Shared helpers for the reader tests: the real sample files and Serato's history_entry and
// asset tables. The temporary home and file writers come from support/.

#include <filesystem>
#include <string>

#include "fixture/encode.h"
#include "fixture/fixture.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

// Real Serato files from public repositories, beside the project; tests skip when absent.
inline fs::path samples() {
  return fs::path(VANTREL_SOURCE_DIR) / ".." / "shared" / "serato-samples";
}

// history_entry and asset with the columns of Serato DJ 4's master.sqlite.
inline const std::string kMasterSchema =
    fixture::masterTableSql("history_entry") + fixture::masterTableSql("asset");

}  // namespace vantrel::testing
