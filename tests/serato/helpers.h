#pragma once

// Shared helpers for the reader tests: a temporary home folder, files with chosen
// modification times, SQLite databases with Serato's real history_entry and asset columns.

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fixture/encode.h"
#include "fixture/fixture.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

// Real Serato files from public repositories, beside the project; tests skip when absent.
inline fs::path samples() {
  return fs::path(VANTREL_SOURCE_DIR) / ".." / "shared" / "serato-samples";
}

// A fresh folder set as $HOME while it lives.
class TempHome {
 public:
  TempHome() {
    std::string templ = (fs::temp_directory_path() / "vantrel-home-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
    const char* old = getenv("HOME");
    if (old) old_ = old;
    setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    setenv("HOME", old_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path serato() const { return path_ / "Music" / "_Serato_"; }
  fs::path support() const { return path_ / "Library" / "Application Support" / "Serato"; }
  fs::path master() const { return support() / "Library" / "master.sqlite"; }

 private:
  fs::path path_;
  std::string old_;
};

inline void writeFile(const fs::path& file, const encode::Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const fs::path& file, std::string_view text) {
  writeFile(file, encode::Bytes(text.begin(), text.end()));
}

inline void setModified(const fs::path& file, double seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec =
      static_cast<long>((seconds - static_cast<double>(times[0].tv_sec)) * 1e9);
  utimensat(AT_FDCWD, file.c_str(), times, 0);
}

// Runs SQL on a database (created when missing), throwing on error.
inline void exec(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql: " + message);
}

// history_entry and asset with the columns of Serato DJ 4's master.sqlite.
inline const std::string kMasterSchema =
    fixture::masterTableSql("history_entry") + fixture::masterTableSql("asset");

}  // namespace vantrel::testing
