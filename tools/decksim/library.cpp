#include "library.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "fold.h"
#include "serato/file_bytes.h"
#include "serato/files.h"
#include "text/utf.h"

namespace decksim {

namespace fs = std::filesystem;

namespace {

struct Chunk {
  std::string_view tag;
  std::span<const unsigned char> data;
};

// The chunks of one level of Serato's framing (tag, big-endian length, payload); stops at the
// first chunk that runs past the end.
std::vector<Chunk> chunks(std::span<const unsigned char> bytes) {
  std::vector<Chunk> out;
  std::size_t at = 0;
  while (bytes.size() - at >= 8) {
    const uint64_t n = (uint64_t{bytes[at + 4]} << 24) | (uint64_t{bytes[at + 5]} << 16) |
                       (uint64_t{bytes[at + 6]} << 8) | bytes[at + 7];
    if (n > bytes.size() - at - 8) break;
    out.push_back({std::string_view(reinterpret_cast<const char*>(bytes.data() + at), 4),
                   bytes.subspan(at + 8, static_cast<std::size_t>(n))});
    at += 8 + static_cast<std::size_t>(n);
  }
  return out;
}

std::string text(std::span<const unsigned char> data) { return vantrel::text::fromUtf16BE(data); }

double number(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end != s.c_str() && std::isfinite(v) ? v : 0;
}

// "04:05.12" or "245" (seconds) to seconds.
double lengthSeconds(const std::string& s) {
  const auto colon = s.find(':');
  if (colon == std::string::npos) return number(s);
  return number(s.substr(0, colon)) * 60 + number(s.substr(colon + 1));
}

std::optional<vantrel::serato::FileBytes> readFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return vantrel::serato::FileBytes::read(file);
}

// A drive's track path made whole: the drive's root and the path, without the leading slash.
std::string wholePath(const fs::path& root, const std::string& path) {
  std::string whole = (root / fs::path(path).relative_path()).string();
  const auto start = whole.find_first_not_of('/');
  return start == std::string::npos ? std::string() : whole.substr(start);
}

std::string column(sqlite3_stmt* st, int i) {
  const auto* v = sqlite3_column_text(st, i);
  return v ? std::string(reinterpret_cast<const char*>(v),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

// A read-only connection that never creates the file and waits a little for a writer.
struct ReadOnly {
  sqlite3* db = nullptr;
  explicit ReadOnly(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_busy_timeout(db, 1000);
  }
  ~ReadOnly() { sqlite3_close(db); }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
};

std::vector<LibraryTrack> assetTracks(const fs::path& master, bool& readable) {
  std::vector<LibraryTrack> out;
  readable = false;
  ReadOnly r(master);
  if (!r.db) return out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(r.db,
                         "SELECT id, name, artist, album, genre, comments, key, portable_id, "
                         "file_name, bpm, length_ms, length_sec, year FROM asset ORDER BY id",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return out;
  }
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    LibraryTrack t;
    t.id = sqlite3_column_int64(st, 0);
    t.title = column(st, 1);
    t.artist = column(st, 2);
    t.album = column(st, 3);
    t.genre = column(st, 4);
    t.comment = column(st, 5);
    t.key = column(st, 6);
    t.path = column(st, 7);
    t.fileName = column(st, 8);
    if (t.title.empty()) t.title = t.fileName;
    t.bpm = sqlite3_column_double(st, 9);
    const double ms = sqlite3_column_double(st, 10);
    t.seconds = ms > 0 ? ms / 1000 : sqlite3_column_double(st, 11);
    t.year = column(st, 12);
    out.push_back(std::move(t));
  }
  readable = rc == SQLITE_DONE;
  sqlite3_finalize(st);
  return out;
}

}  // namespace

void foldTrack(LibraryTrack& t) {
  t.folded.clear();
  for (const std::string* field : {&t.title, &t.artist, &t.album, &t.genre, &t.comment}) {
    if (field != &t.title) t.folded += kFieldSeparator;
    std::string f = foldForSearch(*field);
    // A separator inside a field would let a word reach across two fields.
    std::replace(f.begin(), f.end(), kFieldSeparator, ' ');
    t.folded += f;
  }
}

std::vector<std::string> cratePaths(std::span<const unsigned char> bytes) {
  std::vector<std::string> paths;
  for (const Chunk& c : chunks(bytes)) {
    if (c.tag != "otrk") continue;
    for (const Chunk& f : chunks(c.data)) {
      if (f.tag == "ptrk") paths.push_back(text(f.data));
    }
  }
  return paths;
}

std::vector<LibraryTrack> databaseV2Tracks(std::span<const unsigned char> bytes) {
  std::vector<LibraryTrack> out;
  for (const Chunk& c : chunks(bytes)) {
    if (c.tag != "otrk") continue;
    LibraryTrack t;
    t.id = static_cast<int64_t>(out.size()) + 1;
    for (const Chunk& f : chunks(c.data)) {
      if (f.tag == "tsng")
        t.title = text(f.data);
      else if (f.tag == "tart")
        t.artist = text(f.data);
      else if (f.tag == "talb")
        t.album = text(f.data);
      else if (f.tag == "tgen")
        t.genre = text(f.data);
      else if (f.tag == "tcom")
        t.comment = text(f.data);
      else if (f.tag == "tkey")
        t.key = text(f.data);
      else if (f.tag == "tbpm")
        t.bpm = number(text(f.data));
      else if (f.tag == "tlen")
        t.seconds = lengthSeconds(text(f.data));
      else if (f.tag == "ttyr")
        t.year = text(f.data);
      else if (f.tag == "pfil")
        t.path = text(f.data);
    }
    const auto slash = t.path.find_last_of('/');
    t.fileName = slash == std::string::npos ? t.path : t.path.substr(slash + 1);
    if (t.title.empty()) t.title = t.fileName;
    out.push_back(std::move(t));
  }
  return out;
}

Library readLibrary(const fs::path& home) {
  Library lib;
  const fs::path serato = home / "Music" / "_Serato_";
  bool readable = false;
  lib.tracks = assetTracks(
      home / "Library" / "Application Support" / "Serato" / "Library" / "master.sqlite", readable);
  lib.source = "master.sqlite";
  if (!readable || lib.tracks.empty()) {
    lib.tracks.clear();
    lib.source = "none";
    // Serato lists every drive's tracks beside the home's, as the program merges them: each
    // drive's _Serato_ (vantrel::SeratoFiles::librarySources) names its tracks relative to that
    // drive, made whole here as the home's name theirs (from the root, no leading slash).
    const vantrel::SeratoFiles files{serato};
    for (const vantrel::LibrarySource& source : files.librarySources()) {
      auto bytes = readFile(source.folder / "database V2");
      if (!bytes) continue;
      for (LibraryTrack& t : databaseV2Tracks(bytes->bytes())) {
        t.id = static_cast<int64_t>(lib.tracks.size()) + 1;
        if (!source.root.empty()) t.path = wholePath(source.root, t.path);
        lib.tracks.push_back(std::move(t));
      }
      lib.source = "database V2";
    }
  }
  for (LibraryTrack& t : lib.tracks) foldTrack(t);

  std::unordered_map<std::string_view, std::size_t> byPath;
  for (std::size_t i = 0; i < lib.tracks.size(); ++i) byPath.emplace(lib.tracks[i].path, i);
  // Crates, then smart crates, each by name.
  for (const bool smart : {false, true}) {
    std::vector<Crate> found;
    std::error_code ec;
    try {
      for (const auto& entry :
           fs::directory_iterator(serato / (smart ? "SmartCrates" : "Subcrates"), ec)) {
        if (entry.path().extension() != (smart ? ".scrate" : ".crate")) continue;
        auto bytes = readFile(entry.path());
        if (!bytes) continue;
        Crate crate{entry.path().stem().string(), {}, smart};
        for (const std::string& path : cratePaths(bytes->bytes())) {
          // Crates may name a path with or without its leading slash.
          std::string_view p = path;
          if (!p.empty() && p.front() == '/') p.remove_prefix(1);
          if (auto it = byPath.find(p); it != byPath.end()) crate.tracks.push_back(it->second);
        }
        found.push_back(std::move(crate));
      }
    } catch (const fs::filesystem_error&) {
      // A folder that cannot be read to its end: the crates read so far stay.
    }
    std::sort(found.begin(), found.end(), [](const Crate& a, const Crate& b) {
      return foldForSearch(a.name) < foldForSearch(b.name);
    });
    for (Crate& c : found) lib.crates.push_back(std::move(c));
  }
  return lib;
}

std::vector<OpenLoad> readOpenLoads(const fs::path& master) {
  std::vector<OpenLoad> out;
  ReadOnly r(master);
  if (!r.db) return out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(r.db,
                         "SELECT deck, id, asset_id, name, artist, length_ms, length_sec "
                         "FROM history_entry WHERE (end_time IS NULL OR end_time <= 0) "
                         "AND CAST(deck AS INTEGER) IN (1, 2) ORDER BY id",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return out;
  }
  OpenLoad newest[2];
  while (sqlite3_step(st) == SQLITE_ROW) {
    OpenLoad l;
    l.deck = sqlite3_column_int(st, 0);
    l.historyId = sqlite3_column_int64(st, 1);
    l.assetId = sqlite3_column_int64(st, 2);
    l.title = column(st, 3);
    l.artist = column(st, 4);
    const double ms = sqlite3_column_double(st, 5);
    l.seconds = ms > 0 ? ms / 1000 : sqlite3_column_double(st, 6);
    newest[l.deck - 1] = std::move(l);
  }
  sqlite3_finalize(st);
  for (auto& l : newest) {
    if (l.deck != 0) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace decksim
