#include "serato/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "serato/chunk.h"
#include "serato/file_bytes.h"
#include "serato/library.h"
#include "serato/query.h"
#include "serato/session.h"

namespace vantrel {
namespace fs = std::filesystem;

SeratoFiles SeratoFiles::forCurrentUser() {
  return SeratoFiles{SeratoDB::home() / "Music" / "_Serato_"};
}

namespace {

// Seconds since 1970 rounded to the nearest second, halves away from zero.
double roundedTime(const struct stat& st) {
  return std::round(static_cast<double>(st.st_mtim.tv_sec) +
                    static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
}

}  // namespace

std::optional<double> SeratoFiles::modificationTime(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return roundedTime(st);
}

std::optional<FileStamp> SeratoFiles::stamp(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

namespace {

// decode(bytes, doc) fills the document's text (and whatever else it knows of it).
template <class Decode>
std::optional<LibraryDocument> readLibrary(const fs::path& file, Decode decode) {
  std::optional<FileStamp> before = SeratoFiles::stamp(file);
  if (!before || before->size == 0) return std::nullopt;
  std::optional<serato::FileBytes> bytes = serato::FileBytes::read(file);
  if (!bytes || SeratoFiles::stamp(file) != before) return std::nullopt;
  LibraryDocument doc;
  doc.stamp = *before;
  doc.mtime = before->time();
  serato::LibraryStats stats = decode(bytes->bytes(), doc);
  if (!stats.complete) return std::nullopt;
  return doc;
}

}  // namespace

std::optional<LibraryDocument> SeratoFiles::libraryJSON() const {
  return readLibrary(libraryFile(), [](std::span<const unsigned char> bytes, LibraryDocument& doc) {
    return serato::decodeLibrary(bytes, doc.mtime, doc.json);
  });
}

std::optional<LibraryDocument> SeratoFiles::libraryColumnsJSON() const {
  // Decoded as it is read, a piece at a time, so the file's tens of megabytes are never held
  // beside the columns. The songs' grouping reads the same file on a second thread: the two
  // cost about the same, and the page cache serves the second read for little.
  const fs::path file = libraryFile();
  std::optional<FileStamp> before = stamp(file);
  if (!before || before->size == 0) return std::nullopt;
  const auto size = static_cast<uint64_t>(before->size);
  serato::LibraryColumns columns(size);
  serato::LibrarySongs songs(size);
  constexpr std::size_t kPieceBytes = std::size_t{2} << 20;
  auto read = [&file](auto& part) {
    return serato::FileBytes::readPieces(file, serato::FileBytes::kDefaultMaxBytes, kPieceBytes,
                                         [&part](serato::Bytes piece) { return part.feed(piece); });
  };
  bool songsRead = false;
  std::exception_ptr songsError;
  {
    std::jthread other;
    // A small library is not worth a thread; without one (none could be started) the songs
    // are read here after the columns.
    if (size >= kPieceBytes) {
      try {
        other = std::jthread([&] {
          try {
            songsRead = read(songs);
          } catch (...) {
            songsError = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
      }
    }
    const bool columnsRead = read(columns);
    if (!other.joinable()) songsRead = read(songs);
    other = {};  // joined
    if (songsError) std::rethrow_exception(songsError);
    if (!columnsRead || !songsRead || stamp(file) != before) return std::nullopt;
  }
  LibraryDocument doc;
  doc.stamp = *before;
  doc.mtime = before->time();
  if (!columns.finish(songs, doc.mtime, doc.json, &doc.columns).complete) return std::nullopt;
  return doc;
}

namespace {

// The newest regular .session file in `folder` and its rounded modification time; nothing when
// there is none. `noFolder` tells whether the folder itself could not be listed.
std::optional<std::pair<fs::path, double>> newestSessionFile(const fs::path& folder,
                                                             bool& noFolder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  noFolder = static_cast<bool>(ec);
  if (ec) return std::nullopt;
  std::optional<std::pair<fs::path, double>> newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".session") continue;
    // Only a regular file (or a link to one) is a session: a FIFO or a folder under the name
    // would otherwise be the newest and hide the last good session.
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    double t = roundedTime(st);
    if (!newest || t > newest->second) newest = {p, t};
  }
  return newest;
}

// A session file holds one night's loads: a few megabytes at most.
constexpr std::size_t kSessionMaxBytes = std::size_t{64} << 20;

}  // namespace

std::pair<std::optional<Played>, std::string> SeratoFiles::history() const {
  fs::path folder = historyFolder();
  bool noFolder = false;
  auto newest = newestSessionFile(folder, noFolder);
  if (noFolder) return {std::nullopt, "NO HISTORY FOLDER: " + folder.string()};
  if (!newest) return {std::nullopt, "NO HISTORY SESSION FILE YET"};
  std::optional<serato::FileBytes> bytes = serato::FileBytes::read(newest->first, kSessionMaxBytes);
  if (!bytes) return {std::nullopt, "NO HISTORY SESSION FILE YET"};
  double now = clock().now();
  // Now is truncated and the file time rounded, so a file saved in the last half second
  // would read as saved -1 s ago.
  int64_t ago = std::max<int64_t>(
      0, static_cast<int64_t>(std::trunc(now)) - static_cast<int64_t>(newest->second));
  return serato::historyResult(serato::decodeSession(bytes->bytes()),
                               newest->first.filename().string(), ago);
}

std::optional<std::vector<SeratoFiles::SessionEntry>> SeratoFiles::newestSessionEntries() const {
  bool noFolder = false;
  auto newest = newestSessionFile(historyFolder(), noFolder);
  if (!newest) return std::nullopt;
  std::optional<serato::FileBytes> bytes = serato::FileBytes::read(newest->first, kSessionMaxBytes);
  if (!bytes) return std::nullopt;
  return serato::decodeSession(bytes->bytes());
}

}  // namespace vantrel
