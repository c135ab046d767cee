#include "serato/diagnostics.h"

#include <unicode/uregex.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/clock.h"
#include "serato/database.h"
#include "serato/decks.h"
#include "serato/files.h"
#include "serato/query.h"
#include "text/graphemes.h"
#include "text/regex.h"

namespace vantrel::SeratoDB {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 16> kSkippedFolders = {
    "Recording",   "Recording temp", "SeratoVideo", "Visuals",       "Effects",   "MIDI",
    "Reports",     "ReportsVideo",   "Logs",        "Crates",        "Subcrates", "SmartCrates",
    "Pulselocker", "Auto Import",    "Imported",    "History Export"};
constexpr std::array<std::string_view, 6> kExtensions = {"",   "sqlite",   "sqlite3",
                                                         "db", "database", "data"};
constexpr double kCacheSeconds = 600;
constexpr int kMaxEntriesPerRoot = 4000;
constexpr std::size_t kMaxFiles = 30;
constexpr int kMaxDepth = 4;
// All the queries of one diagnostics text share this much real time: a planted file full of
// slow views must not hold the polling task for 5 files x 40 tables x 4 queries x a deadline.
constexpr double kQuerySeconds = 10;

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The extension as Foundation sees it: after the last dot, unless the name starts with it.
std::string extensionOf(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::vector<fs::path> walk() {
  std::vector<fs::path> found;
  for (const fs::path& root : roots()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    int visited = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (++visited > kMaxEntriesPerRoot || found.size() >= kMaxFiles) break;
      std::string name = it->path().filename().string();
      if (it.depth() + 1 > kMaxDepth || std::find(kSkippedFolders.begin(), kSkippedFolders.end(),
                                                  name) != kSkippedFolders.end()) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code sec;
      fs::file_status st = it->symlink_status(sec);
      if (sec || !fs::is_regular_file(st)) continue;
      uintmax_t size = it->file_size(sec);
      if (sec || size < 512) continue;
      std::string lowerName = lower(name);
      std::string ext = lower(extensionOf(name));
      bool accepted = std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end() ||
                      lowerName.find("sqlite") != std::string::npos;
      if (!accepted) continue;
      if (endsWith(name, "-wal") || endsWith(name, "-shm") || !isSQLiteFile(it->path())) continue;
      found.push_back(it->path());
    }
  }
  std::vector<std::pair<double, fs::path>> dated;
  dated.reserve(found.size());
  for (auto& p : found) dated.emplace_back(modificationDate(p), std::move(p));
  std::stable_sort(dated.begin(), dated.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> sorted;
  sorted.reserve(dated.size());
  for (auto& [t, p] : dated) sorted.push_back(std::move(p));
  return sorted;
}

std::string sqlIdentifier(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// The path without the home folder at its start; a home path further along stays.
std::string withoutHome(const std::string& path, const std::string& home) {
  if (home.empty() || path.compare(0, home.size(), home) != 0) return path;
  return path.substr(home.size());
}

using Steady = std::chrono::steady_clock;

// The real time left before `deadline`, as query limits; nothing once it has passed.
std::optional<QueryLimits> timeLeft(Steady::time_point deadline) {
  double left = std::chrono::duration<double>(deadline - Steady::now()).count();
  if (left <= 0) return std::nullopt;
  return QueryLimits{left, 0};
}

// A statement on the file's one connection, in the time left before the shared deadline.
std::optional<Rows> queryBy(Steady::time_point deadline, Database& db, const std::string& sql) {
  std::optional<QueryLimits> limits = timeLeft(deadline);
  if (!limits) return std::nullopt;
  return db.query(sql, 200, *limits);
}

std::string databaseLine(const fs::path& file, Steady::time_point deadline,
                         const std::stop_token& stop) {
  // Searched anywhere in a table's name, ignoring case.
  static const text::Regex describe(
      "hist|session|play|deck|track|asset|song|media|location|file|crate", UREGEX_CASE_INSENSITIVE);
  static const text::Regex sample("hist|session|play|deck|load", UREGEX_CASE_INSENSITIVE);
  std::error_code ec;
  uintmax_t bytes = fs::file_size(file, ec);
  std::string line = "DB ~" + withoutHome(file.string(), home().string()) + " " +
                     std::to_string(ec ? 0 : bytes / 1000000) + "MB (" + ageText(file) + " ago";
  fs::path wal = file.string() + "-wal";
  if (fs::exists(wal, ec)) line += ", WAL " + ageText(wal) + " ago";
  line += "):";

  // One connection for the file's tables, counts, columns and samples.
  Database db(file);
  std::optional<Rows> tables =
      queryBy(deadline, db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  if (!tables) return line;
  for (std::size_t i = 0; i < tables->size() && i < 40 && !stop.stop_requested(); ++i) {
    const std::string& t = (*tables)[i].get("name");
    std::string n = "?";
    if (auto count = queryBy(deadline, db, "SELECT count(*) AS n FROM " + sqlIdentifier(t));
        count && !count->empty() && count->front().has("n")) {
      n = count->front().get("n");
    }
    line.append(" ").append(t).append("[").append(n).append("]");
    if (describe.search(t)) {
      line += "(";
      if (auto columns = queryBy(deadline, db, "PRAGMA table_info(" + sqlIdentifier(t) + ")")) {
        for (std::size_t c = 0; c < columns->size() && c < 40; ++c) {
          if (c) line += ",";
          line += (*columns)[c].get("name");
        }
      }
      line += ")";
    }
    if (sample.search(t)) {
      if (auto rows = queryBy(
              deadline, db, "SELECT * FROM " + sqlIdentifier(t) + " ORDER BY rowid DESC LIMIT 2")) {
        for (const Row& row : *rows) {
          auto columns = row.columns();
          std::sort(columns.begin(), columns.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
          line += " ‹";
          for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c) line += " ";
            line += columns[c].first + "=" + text::prefixCharacters(columns[c].second, 40);
          }
          line += "›";
        }
      }
    }
  }
  return line;
}

}  // namespace

// Timed on the monotonic clock: a change of the system time neither stretches nor ends it.
std::vector<fs::path> DatabaseDiscovery::find() {
  std::lock_guard lock(mutex_);
  if (walked_ && clock().monotonic() - lastWalk_ < kCacheSeconds) return found_;
  found_ = walk();
  walked_ = true;
  lastWalk_ = clock().monotonic();
  return found_;
}

std::vector<fs::path> findDatabases(DatabaseDiscovery& discovery) { return discovery.find(); }

bool isSQLiteFile(const fs::path& file) {
  // Non-blocking, and regular files only (links resolved): opening a FIFO for reading waits
  // for a writer.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  char header[16];
  std::size_t got = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < sizeof header) {
      ssize_t n = ::pread(fd, header + got, sizeof header - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return got == sizeof header && std::string_view(header, 15) == "SQLite format 3";
}

std::string diagnostics(DatabaseDiscovery& discovery, const std::stop_token& stop,
                        const std::vector<fs::path>& extraFolders) {
  std::vector<std::string> lines;
  lines.push_back("DATABASE V2 SAVED " + ageText(roots()[0] / "database V2") + " AGO");
  // The external drives whose _Serato_ the library is read from as well, each with its file's
  // age, or said to have none (a folder without database V2, or something else under the name).
  // A drive's file cut short is left out of the library (SeratoFiles::unfinishedDriveFiles),
  // unless the home's is too, or nothing else is left.
  const SeratoFiles serato{SeratoFiles::forCurrentUser().base, extraFolders};
  const std::vector<LibrarySource> sources = serato.librarySources();
  if (sources.size() > 1) {
    LeftOutFiles leftOut;
    if (auto stamp = serato.libraryStamp()) leftOut = serato.unfinishedDriveFiles(*stamp);
    std::string line = "LIBRARY DRIVES:";
    for (std::size_t i = 1; i < sources.size(); ++i) {
      const fs::path file = sources[i].folder / "database V2";
      line += (i > 1 ? ", " : " ") + sources[i].root.string();
      if (!SeratoFiles::stamp(file)) {
        line += " (NO DATABASE V2)";
      } else if (std::any_of(leftOut.begin(), leftOut.end(),
                             [&file](const auto& cut) { return cut.first == file; })) {
        line += " (DATABASE V2 UNFINISHED, LEFT OUT)";
      } else if (!SeratoFiles::wholeLibraryFile(file)) {
        line += " (DATABASE V2 UNFINISHED)";
      } else {
        line += " (DATABASE V2 SAVED " + ageText(file) + " AGO)";
      }
    }
    lines.push_back(line);
  }
  std::vector<fs::path> files = findDatabases(discovery);
  if (files.empty())
    lines.push_back("NO SQLITE DATABASE FOUND IN _SERATO_ OR APPLICATION SUPPORT/SERATO");
  Steady::time_point deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                    std::chrono::duration<double>(kQuerySeconds));
  for (std::size_t i = 0; i < files.size() && i < 5 && !stop.stop_requested(); ++i)
    lines.push_back(databaseLine(files[i], deadline, stop));
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) text += " ¶ ";
    text += lines[i];
  }
  return text;
}

}  // namespace vantrel::SeratoDB
