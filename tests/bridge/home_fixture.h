#pragma once

// A temporary home folder with Serato's files written the way Serato writes them: master.sqlite
// through SQLite, library and session files through the chunk encoders.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/encode.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"

namespace vantrel::testing {

namespace fs = std::filesystem;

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
