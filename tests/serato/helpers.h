#pragma once

// Shared helpers for the reader tests: the real sample files and Serato's history_entry and
// asset tables. The temporary home and file writers come from support/.

#include <filesystem>
#include <fstream>
#include <iterator>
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

// The bytes of one sample file (empty when it cannot be read).
inline encode::Bytes readSample(const fs::path& relative) {
  std::ifstream in(samples() / relative, std::ios::binary);
  return encode::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// history_entry and asset with the columns of Serato DJ 4's master.sqlite.
inline const std::string kMasterSchema =
    fixture::masterTableSql("history_entry") + fixture::masterTableSql("asset");

}  // namespace vantrel::testing
