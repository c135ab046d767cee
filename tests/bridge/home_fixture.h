#pragma once

// A temporary home folder with Serato's files written the way Serato writes them: master.sqlite
// through SQLite, library and session files through the chunk encoders.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture/encode.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

// Points $HOME at a fresh folder while it lives.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-bridge-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return path_; }
  fs::path serato() const { return path_ / "Music" / "_Serato_"; }
  fs::path master() const {
    return path_ / "Library" / "Application Support" / "Serato" / "Library" / "master.sqlite";
  }
  fs::path sessions() const { return serato() / "History" / "Sessions"; }

 private:
  fs::path path_;
  std::optional<std::string> old_;
};

inline void setModified(const fs::path& file, double secondsSince1970) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

inline void writeBytes(const fs::path& file, const encode::Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + file.string());
}

// Runs statements on a database file (created when missing).
inline void exec(const fs::path& file, const std::string& sql) {
  fs::create_directories(file.parent_path());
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

inline std::string sqlText(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// One row of Serato 5's history_entry.
struct HistoryRow {
  int64_t id = 0;
  int64_t session = 1;
  int64_t deck = 1;
  int64_t start = 0;
  int64_t end = -1;  // still on its deck
  std::string title;
  std::string artist;
};

inline void writeMaster(const fs::path& file, const std::vector<HistoryRow>& rows) {
  std::error_code ec;
  fs::remove(file, ec);
  std::string sql =
      "CREATE TABLE history_entry (id INTEGER PRIMARY KEY, session_id INTEGER, deck INTEGER,"
      " start_time INTEGER, end_time INTEGER, name TEXT, title TEXT, artist TEXT,"
      " asset_id INTEGER, file_name TEXT);";
  for (const auto& r : rows) {
    sql += "INSERT INTO history_entry VALUES (" + std::to_string(r.id) + ", " +
           std::to_string(r.session) + ", " + std::to_string(r.deck) + ", " +
           std::to_string(r.start) + ", " + std::to_string(r.end) + ", " + sqlText(r.title) + ", " +
           sqlText(r.title) + ", " + sqlText(r.artist) + ", " + std::to_string(r.id) + ", " +
           sqlText(r.title + ".mp3") + ");";
  }
  exec(file, sql);
}

// One entry of a history session file.
struct SessionRow {
  std::string title;
  std::string artist;
  int64_t deck = 1;
  int64_t start = 0;
};

inline encode::Bytes sessionBytes(const std::vector<SessionRow>& rows) {
  using namespace encode;
  Bytes out = chunk("vrsn", text("1.0/Serato Scratch LIVE Review"));
  for (const auto& r : rows) {
    Bytes adat = concat({field(6, text(r.title)), field(7, text(r.artist)),
                         field(28, bigEndian(static_cast<uint64_t>(r.start), 8)),
                         field(31, bigEndian(static_cast<uint64_t>(r.deck), 8))});
    Bytes entry = chunk("oent", chunk("adat", adat));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

// A two-track database V2.
inline encode::Bytes libraryBytes() {
  using namespace encode;
  return concat({chunk("vrsn", text("2.0/Serato Scratch LIVE Database")),
                 chunk("otrk", concat({chunk("tsng", text("Blue \"Monday\"")),
                                       chunk("tart", text("New Order")),
                                       chunk("pfil", text("Users/dj/Music/blue.mp3")),
                                       chunk("utpc", bigEndian(42, 4))})),
                 chunk("otrk", concat({chunk("tsng", text("Caf\xC3\xA9 / Night")),
                                       chunk("tart", text("Zo\xC3\xAB"))}))});
}

}  // namespace vantrel::testing
