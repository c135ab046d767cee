#include "serato/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

double LibraryStamp::time() const {
  if (files.size() == 1) return files.front().second.time();
  // FNV-1a over every file's path and stamp, into a fraction of a second well clear of 0 and 1
  // and coarse enough to come back unchanged from its JSON text.
  uint64_t hash = 0xcbf29ce484222325ull;
  auto mix = [&hash](const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
  };
  int64_t newest = 0;
  for (const auto& [file, stamp] : files) {
    mix(file.c_str(), file.native().size() + 1);
    mix(&stamp.size, sizeof stamp.size);
    mix(&stamp.seconds, sizeof stamp.seconds);
    mix(&stamp.nanoseconds, sizeof stamp.nanoseconds);
    newest = std::max(newest, stamp.seconds);
  }
  constexpr uint64_t kSteps = 998000;  // fractions from 0.001000 to 0.998999, in millionths
  return static_cast<double>(newest) + static_cast<double>(1000 + hash % kSteps) / 1e6;
}

bool LibraryStamp::exact() const {
  return !files.empty() && std::all_of(files.begin(), files.end(), [](const auto& file) {
    return file.second.nanoseconds != 0;
  });
}

namespace {

// The same folder (device and inode) as one of `seen`, which it joins otherwise.
bool seenBefore(const fs::path& folder, std::vector<std::pair<dev_t, ino_t>>& seen) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return false;
  const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
  if (std::find(seen.begin(), seen.end(), id) != seen.end()) return true;
  seen.push_back(id);
  return false;
}

// `path` is a folder itself, not a symbolic link to one.
bool realFolder(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<LibrarySource> SeratoFiles::librarySources() const {
  std::vector<LibrarySource> sources{{base, {}}};
  std::vector<std::pair<dev_t, ino_t>> seen;
  seenBefore(base, seen);
  auto add = [&](const fs::path& folder, const fs::path& root) {
    if (!seenBefore(folder, seen)) sources.push_back({folder, root});
  };
  for (const fs::path& drives : SeratoDB::driveRoots()) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(drives, ec);
    // A few dozen mounts at most; a runaway listing is cut short.
    for (; !ec && it != fs::directory_iterator() && found.size() < 256; it.increment(ec)) {
      const fs::path& drive = it->path();
      // Only a drive that is a folder of its own, holding a _Serato_ folder of its own: a
      // symbolic link under /mnt, or a _Serato_ that is one, could lead anywhere.
      if (realFolder(drive) && realFolder(drive / "_Serato_")) found.push_back(drive);
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& drive : found) add(drive / "_Serato_", drive);
  }
  for (const fs::path& extra : extraFolders) {
    if (!extra.is_absolute()) continue;
    fs::path folder = extra.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    if (folder.filename() == "_Serato_") {
      if (fs::is_directory(folder)) add(folder, folder.parent_path());
    } else if (fs::is_directory(folder / "_Serato_")) {
      add(folder / "_Serato_", folder);
    }
  }
  return sources;
}

std::optional<LibraryStamp> SeratoFiles::libraryStamp() const {
  LibraryStamp found;
  for (const LibrarySource& source : librarySources()) {
    fs::path file = source.folder / "database V2";
    if (auto st = stamp(file)) found.files.emplace_back(std::move(file), *st);
  }
  if (found.files.empty()) return std::nullopt;
  return found;
}

bool SeratoFiles::wholeLibraryFile(const fs::path& file) {
  // O_NONBLOCK: a FIFO swapped in under the name must not block the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  const auto size = static_cast<uint64_t>(whole ? st.st_size : 0);
  // Only the chunk headers are read: a hop from one to the next, as the readers frame them.
  uint64_t at = 0;
  while (whole && at < size) {
    unsigned char header[8];
    whole = size - at >= 8 &&
            ::pread(fd, header, sizeof header, static_cast<off_t>(at)) == sizeof header;
    if (!whole) break;
    const uint64_t length = (uint64_t{header[4]} << 24) | (uint64_t{header[5]} << 16) |
                            (uint64_t{header[6]} << 8) | uint64_t{header[7]};
    whole = size - at - 8 >= length;
    at += 8 + length;
  }
  ::close(fd);
  return whole;
}

LeftOutFiles SeratoFiles::unfinishedDriveFiles(const LibraryStamp& stamp) const {
  LeftOutFiles cut;
  for (const auto& [file, st] : stamp.files) {
    // A file changed since is being rewritten: read again, as ever.
    if (SeratoFiles::stamp(file) != st) return {};
    if (wholeLibraryFile(file)) continue;
    if (file == libraryFile()) return {};
    cut.emplace_back(file, st);
  }
  // Every file cut short leaves no library to show: the page is told it is unfinished.
  if (cut.size() == stamp.files.size()) return {};
  return cut;
}

namespace {

// `file` with `st` is one of `leftOut`.
bool isLeftOut(const LeftOutFiles& leftOut, const fs::path& file, const FileStamp& st) {
  return std::find(leftOut.begin(), leftOut.end(), std::pair{file, st}) != leftOut.end();
}

// Each file read whole, none empty, the set of files the same before and after; the files of
// `leftOut` are passed over.
std::optional<std::vector<serato::FileBytes>> readLibraryFiles(const SeratoFiles& serato,
                                                               const LeftOutFiles& leftOut,
                                                               LibraryStamp& stamp) {
  std::optional<LibraryStamp> before = serato.libraryStamp();
  if (!before) return std::nullopt;
  std::vector<serato::FileBytes> files;
  for (const auto& [file, st] : before->files) {
    if (isLeftOut(leftOut, file, st)) continue;
    if (st.size == 0) return std::nullopt;
    std::optional<serato::FileBytes> bytes = serato::FileBytes::read(file);
    if (!bytes) return std::nullopt;
    files.push_back(std::move(*bytes));
  }
  if (serato.libraryStamp() != before) return std::nullopt;
  stamp = std::move(*before);
  return files;
}

}  // namespace

std::optional<LibraryDocument> SeratoFiles::libraryJSON(const LeftOutFiles& leftOut) const {
  LibraryDocument doc;
  auto files = readLibraryFiles(*this, leftOut, doc.stamp);
  if (!files) return std::nullopt;
  std::vector<std::span<const unsigned char>> bytes;
  for (const auto& file : *files) bytes.push_back(file.bytes());
  doc.mtime = doc.stamp.time();
  if (!serato::decodeLibrary(bytes, doc.mtime, doc.json).complete) return std::nullopt;
  return doc;
}

std::optional<LibraryDocument> SeratoFiles::libraryColumnsJSON(const LeftOutFiles& leftOut) const {
  return libraryColumnsAs(leftOut, false);
}

std::optional<LibraryDocument> SeratoFiles::libraryColumnsBinary(
    const LeftOutFiles& leftOut) const {
  return libraryColumnsAs(leftOut, true);
}

std::optional<LibraryDocument> SeratoFiles::libraryColumnsAs(const LeftOutFiles& leftOut,
                                                             bool binary) const {
  // Decoded as it is read, a piece at a time, so the file's tens of megabytes are never held
  // beside the columns. The songs' grouping reads the same file on a second thread: the two
  // cost about the same, and the page cache serves the second read for little. Every drive's
  // file goes through the same two parts in turn, so one document comes out.
  std::optional<LibraryStamp> before = libraryStamp();
  if (!before) return std::nullopt;
  std::vector<std::pair<fs::path, FileStamp>> files;  // those read
  uint64_t size = 0;
  for (const auto& [file, st] : before->files) {
    if (isLeftOut(leftOut, file, st)) continue;
    if (st.size == 0) return std::nullopt;
    size += static_cast<uint64_t>(st.size);
    files.emplace_back(file, st);
  }
  serato::LibraryColumns columns(size);
  serato::LibrarySongs songs(size);
  constexpr std::size_t kPieceBytes = std::size_t{2} << 20;
  auto read = [&files](auto& part) {
    for (const auto& [file, st] : files) {
      part.nextFile(static_cast<uint64_t>(st.size));
      if (!serato::FileBytes::readPieces(
              file, serato::FileBytes::kDefaultMaxBytes, kPieceBytes,
              [&part](serato::Bytes piece) { return part.feed(piece); })) {
        return false;
      }
    }
    return true;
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
    if (!columnsRead || !songsRead || libraryStamp() != before) return std::nullopt;
  }
  LibraryDocument doc;
  doc.stamp = std::move(*before);
  doc.mtime = doc.stamp.time();
  const auto stats = binary ? columns.finishBinary(songs, doc.mtime, doc.json)
                            : columns.finish(songs, doc.mtime, doc.json, &doc.layout);
  if (!stats.complete) return std::nullopt;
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
