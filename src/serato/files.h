#pragma once

// Serato's library folders and the readers of the files in them: the home's
// (home/Music/_Serato_) for the internal disk, and one at the root of each external drive that
// holds music, whose database V2 names that drive's files relative to the drive.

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

// A _Serato_ folder the library is read from.
struct LibrarySource {
  std::filesystem::path folder;  // the _Serato_ folder
  // What its tracks' file paths are relative to (the drive); empty for the home's, whose
  // paths are whole already.
  std::filesystem::path root;
  bool operator==(const LibrarySource&) const = default;
};

// What the library's change test compares: each source's database V2 that is there (a regular
// file), in the sources' order, with its stamp. A drive coming or going changes the set.
struct LibraryStamp {
  std::vector<std::pair<std::filesystem::path, FileStamp>> files;
  bool operator==(const LibraryStamp&) const = default;
  // The document's "mtime". One file: its stamp's time (the home-only library as ever). Several:
  // the newest file's whole second and a fraction drawn from every file's path and stamp, so
  // that a drive coming, going or changing gives another time the page can tell apart.
  double time() const;
  // Every time is exact (to the nanosecond): a file system that keeps whole seconds (FAT on a
  // USB drive keeps two) can rewrite a file of the same size within one stamp.
  bool exact() const;
};

// Drive files left out of the library: each with the stamp it had when it was found cut short.
using LeftOutFiles = std::vector<std::pair<std::filesystem::path, FileStamp>>;

struct LibraryDocument {
  std::string json;             // {"mtime":..,"sawPlays":..,"tracks":[..]}, or the column form
  double mtime = 0;             // the document's "mtime": stamp.time()
  LibraryStamp stamp;           // the files as read (unchanged from before the read to after it)
  serato::ColumnLayout layout;  // the column form's parts, where they lie in json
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
  // Further drives or _Serato_ folders to read the library from (the settings' libraryFolders):
  // absolute paths; a folder that is not itself named _Serato_ is the drive holding one.
  std::vector<std::filesystem::path> extraFolders;

  // base := home + "Music/_Serato_"
  static SeratoFiles forCurrentUser();

  std::filesystem::path libraryFile() const { return base / "database V2"; }

  // Where the library is read from, at this moment: `base`, then the _Serato_ folder of each
  // folder directly under the drive roots (SeratoDB::driveRoots), in name order, then the
  // extra folders; each folder once. A drive's _Serato_ must be a folder of its own: a symbolic
  // link there (which could lead anywhere) is passed over, as is a drive entry that is a link.
  std::vector<LibrarySource> librarySources() const;
  // Each source's database V2 that is a regular file; nothing when there is none.
  std::optional<LibraryStamp> libraryStamp() const;
  std::filesystem::path historyFolder() const { return base / "History" / "Sessions"; }

  // Seconds since 1970 rounded to the nearest second; nothing when missing or unreadable.
  static std::optional<double> modificationTime(const std::filesystem::path& file);
  // Size and exact modification time; nothing when missing, unreadable or not a regular file.
  static std::optional<FileStamp> stamp(const std::filesystem::path& file);

  // The whole library as the page's document: the tracks of every source's database V2, the
  // home's first, in one document. Nothing when there is no such file, and nothing when one is
  // incomplete: empty, ending inside a chunk, or changed while it was read (Serato is rewriting
  // it; read again later), or when the set of files changed meanwhile. The document's "mtime"
  // is the stamp's exact time (LibraryStamp::time), so a page that stored a rounded time (or a
  // partial library) is sent the library again. The page is sent only each file's name, the
  // same whole or relative, so a drive's tracks need no prefix here.
  // A file of `leftOut` that still has the stamp given there is passed over (a damaged drive's,
  // see unfinishedDriveFiles); it stays in the document's stamp, so a change to it is seen.
  std::optional<LibraryDocument> libraryJSON(const LeftOutFiles& leftOut = {}) const;
  // The same, in the column form the bridge hands the page (serato::decodeLibraryColumns).
  std::optional<LibraryDocument> libraryColumnsJSON(const LeftOutFiles& leftOut = {}) const;
  // The same library in the binary form (serato::kLibraryBinaryMagic) in `json`, for the
  // page's worker; no column spans.
  std::optional<LibraryDocument> libraryColumnsBinary(const LeftOutFiles& leftOut = {}) const;
  // The drives' files of `stamp` that are cut short (empty, or ending inside a chunk) with the
  // stamp they still have: found so again after a pass, they were damaged, not being rewritten,
  // and are left out so that one bad USB drive does not hide the rest of the library. Nothing
  // when the home's own file is cut short: that one is the library, and the page waits for it.
  LeftOutFiles unfinishedDriveFiles(const LibraryStamp& stamp) const;
  // The file ends on a whole chunk (its top-level chunks fill it exactly) and is not empty.
  static bool wholeLibraryFile(const std::filesystem::path& file);

  // The newest played entry of the newest session file, and the history text.
  std::pair<std::optional<Played>, std::string> history() const;
  // Every titled entry of the newest session file, in file order (serato::decodeSession);
  // nothing when there is no session file or it cannot be read.
  std::optional<std::vector<SessionEntry>> newestSessionEntries() const;

 private:
  std::optional<LibraryDocument> libraryColumnsAs(const LeftOutFiles& leftOut, bool binary) const;
};

}  // namespace vantrel
