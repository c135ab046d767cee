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
inline constexpr std::string_view kMasterSchema = R"SQL(CREATE TABLE history_entry
(
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 location_id INTEGER,
 portable_id TEXT NOT NULL DEFAULT '',
 file_name TEXT DEFAULT NULL,
 file_size INTEGER,
 file_bit_rate REAL,
 file_sample_rate REAL,
 type TEXT NOT NULL DEFAULT '',
 format TEXT NOT NULL DEFAULT '',
 artist TEXT NOT NULL DEFAULT '',
 color INTEGER,
 comments TEXT NOT NULL DEFAULT '',
 comment_language TEXT NOT NULL DEFAULT '',
 comment_descriptor TEXT NOT NULL DEFAULT '',
 grouping TEXT NOT NULL DEFAULT '',
 remixer TEXT NOT NULL DEFAULT '',
 name TEXT NOT NULL DEFAULT '',
 album TEXT NOT NULL DEFAULT '',
 composer TEXT NOT NULL DEFAULT '',
 year TEXT NOT NULL DEFAULT '',
 genre TEXT NOT NULL DEFAULT '',
 key TEXT NOT NULL DEFAULT '',
 label TEXT NOT NULL DEFAULT '',
 rating REAL CHECK (rating IS NULL OR (rating BETWEEN 0 AND 1)),
 emoji TEXT NOT NULL DEFAULT '',
 bpm REAL,
 length_sec INTEGER,
 length_ms INTEGER,
 time_added INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
 time_modified INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
 part_of_set TEXT NOT NULL DEFAULT '',
 track_number TEXT NOT NULL DEFAULT '',
 video_portable_id TEXT,
 is_corrupt INTEGER NOT NULL DEFAULT 0,
 corrupt_description TEXT,
 is_missing INTEGER NOT NULL DEFAULT 0,
 is_readonly INTEGER NOT NULL DEFAULT 0,
 is_beatgrid_locked INTEGER NOT NULL DEFAULT 0,
 third_party_type INTEGER CHECK( third_party_type IS NOT NULL AND third_party_type >= 0 ) DEFAULT 0,
 is_stale INTEGER NOT NULL DEFAULT 0,
 is_whitelabel INTEGER NOT NULL DEFAULT 0,
 is_karaoke INTEGER NOT NULL DEFAULT 0,
 dj_play_count INTEGER,
 dj_recently_played INTEGER NOT NULL DEFAULT 0,
 analysis_flags INTEGER NOT NULL DEFAULT 0,
 architectures INTEGER NOT NULL DEFAULT 0,
 stems_analyze_state INTEGER NOT NULL DEFAULT 0,
 type_specific_data TEXT,

 file_name_norm TEXT,
 name_norm TEXT,
 artist_norm TEXT,
 album_norm TEXT,
 genre_norm TEXT,
 comments_norm TEXT,
 label_norm TEXT,
 remixer_norm TEXT,
 grouping_norm TEXT,
 composer_norm TEXT,
 year_norm TEXT,
 key_norm TEXT,

 key_value INTEGER NOT NULL DEFAULT -1,

 session_id INTEGER NOT NULL DEFAULT -1,
 asset_id INTEGER DEFAULT -1,
 start_time INTEGER NOT NULL DEFAULT (strftime('%s', 'now') ),
 end_time INTEGER DEFAULT -1,
 played INTEGER NOT NULL DEFAULT 0,
 deck TEXT NOT NULL DEFAULT '',
 notes TEXT NOT NULL DEFAULT '',
 device TEXT NOT NULL DEFAULT '',
 app_name TEXT NOT NULL DEFAULT '',
 app_version TEXT NOT NULL DEFAULT '',
 needs_processing INTEGER NOT NULL DEFAULT 0,

 FOREIGN KEY(session_id) REFERENCES history_session(id) ON DELETE CASCADE,
 FOREIGN KEY(location_id) REFERENCES location(id) ON DELETE SET NULL,
 FOREIGN KEY(asset_id) REFERENCES asset(id) ON DELETE SET NULL
);


CREATE TABLE asset
(
 id INTEGER PRIMARY KEY AUTOINCREMENT,
 external_id INTEGER NOT NULL,
 location_id INTEGER NOT NULL,
 portable_id TEXT NOT NULL DEFAULT '',
 file_name TEXT DEFAULT NULL,
 file_size INTEGER,
 file_bit_rate REAL,
 file_sample_rate REAL,
 type TEXT NOT NULL DEFAULT '',
 format TEXT NOT NULL DEFAULT '',
 artist TEXT NOT NULL DEFAULT '',
 color INTEGER,
 comments TEXT NOT NULL DEFAULT '',
 comment_language TEXT NOT NULL DEFAULT '',
 comment_descriptor TEXT NOT NULL DEFAULT '',
 grouping TEXT NOT NULL DEFAULT '',
 remixer TEXT NOT NULL DEFAULT '',
 name TEXT NOT NULL DEFAULT '',
 album TEXT NOT NULL DEFAULT '',
 composer TEXT NOT NULL DEFAULT '',
 year TEXT NOT NULL DEFAULT '',
 genre TEXT NOT NULL DEFAULT '',
 key TEXT NOT NULL DEFAULT '',
 label TEXT NOT NULL DEFAULT '',
 rating REAL CHECK (rating IS NULL OR (rating BETWEEN 0 AND 1)),
 emoji TEXT NOT NULL DEFAULT '',
 bpm REAL,
 length_sec INTEGER,
 length_ms INTEGER,
 time_added INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
 time_modified INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
 part_of_set TEXT NOT NULL DEFAULT '',
 track_number TEXT NOT NULL DEFAULT '',
 video_portable_id TEXT,
 is_corrupt INTEGER NOT NULL DEFAULT 0,
 corrupt_description TEXT,
 is_missing INTEGER NOT NULL DEFAULT 0,
 is_readonly INTEGER NOT NULL DEFAULT 0,
 is_beatgrid_locked INTEGER NOT NULL DEFAULT 0,
 third_party_type INTEGER CHECK( third_party_type IS NOT NULL AND third_party_type >= 0 ) DEFAULT 0,
 is_stale INTEGER NOT NULL DEFAULT 0,
 is_whitelabel INTEGER NOT NULL DEFAULT 0,
 is_karaoke INTEGER NOT NULL DEFAULT 0,
 dj_play_count INTEGER,
 dj_recently_played INTEGER NOT NULL DEFAULT 0,
 analysis_flags INTEGER NOT NULL DEFAULT 0,
 architectures INTEGER NOT NULL DEFAULT 0,
 stems_analyze_state INTEGER NOT NULL DEFAULT 0,
 type_specific_data TEXT,

 file_name_norm TEXT,
 name_norm TEXT,
 artist_norm TEXT,
 album_norm TEXT,
 genre_norm TEXT,
 comments_norm TEXT,
 label_norm TEXT,
 remixer_norm TEXT,
 grouping_norm TEXT,
 composer_norm TEXT,
 year_norm TEXT,
 key_norm TEXT,

 key_value INTEGER NOT NULL DEFAULT -1,

 FOREIGN KEY(location_id) REFERENCES location(id) ON DELETE CASCADE
);)SQL";

}  // namespace vantrel::testing
