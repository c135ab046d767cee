#pragma once

// Runs SQL on a database file for tests that build their own master.sqlite.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantrel::testing {

// Runs statements on a database file (created, with its folder, when missing); throws on error.
inline void exec(const std::filesystem::path& file, const std::string& sql) {
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("open " + file.string());
  }
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql: " + message);
}

}  // namespace vantrel::testing
