#pragma once

// Serato's library folder (home/Music/_Serato_) and the readers of the files in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serato/library.h"

namespace vantrel {

struct Played {
  std::string title;
  std::string artist;
  int64_t deck = 0;
  int64_t start = 0;
};

// What the library's change test compares: the size and the modification time to the
// nanosecond. Serato rewrites database V2 in place, and a read in the middle of a rewrite can
// carry the same whole second as the finished file.
struct FileStamp {
  int64_t size = 0;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
  // The modification time in seconds since 1970, fraction kept (to well under a millisecond).
  double time() const {
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
  }
};

struct LibraryDocument {
  std::string json;  // {"mtime":..,"sawPlays":..,"tracks":[..]}, or the column form
  double mtime = 0;  // the document's "mtime": stamp.time()
  FileStamp stamp;   // the file as it was read (unchanged from before the read to after it)
  std::vector<serato::ColumnSpan> columns;  // the column form's columns, where they lie in json
};

struct SeratoFiles {
  struct SessionEntry {
    std::string title;
    std::string artist;
    int64_t deck = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t playTime = 0;  // seconds on the deck, as Serato wrote it (end - start once ended)
    int64_t played = 1;    // the played mark's 64 bits; any non-zero mark is played
    bool playedPresent = false;
    int64_t rowId = 0;  // when present
    bool rowIdPresent = false;
  };

  std::filesystem::path base;

  // base := home + "Music/_Serato_"
  static SeratoFiles forCurrentUser();

  std::filesystem::path libraryFile() const { return base / "database V2"; }
  std::filesystem::path historyFolder() const { return base / "History" / "Sessions"; }

  // Seconds since 1970 rounded to the nearest second; nothing when missing or unreadable.
  static std::optional<double> modificationTime(const std::filesystem::path& file);
  // Size and exact modification time; nothing when missing, unreadable or not a regular file.
  static std::optional<FileStamp> stamp(const std::filesystem::path& file);

  // The whole library as the page's document; nothing when the file cannot be read, and
  // nothing when it is incomplete: empty, ending inside a chunk, or changed while it was read
  // (Serato is rewriting it; read again later). The document's "mtime" is the stamp's exact
  // time, so a page that stored a rounded time (or a partial library) is sent the library again.
  std::optional<LibraryDocument> libraryJSON() const;
  // The same, in the column form the bridge hands the page (serato::decodeLibraryColumns).
  std::optional<LibraryDocument> libraryColumnsJSON() const;

  // The newest played entry of the newest session file, and the history text.
  std::pair<std::optional<Played>, std::string> history() const;
  // Every titled entry of the newest session file, in file order (serato::decodeSession);
  // nothing when there is no session file or it cannot be read.
  std::optional<std::vector<SessionEntry>> newestSessionEntries() const;
};

}  // namespace vantrel
