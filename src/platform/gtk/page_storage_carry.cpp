#include "platform/gtk/page_storage_carry.h"

#include <fcntl.h>
#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// WebKit names an origin's database after the origin; every file URL is the one origin "file".
constexpr const char* kFileOriginDatabase = "file__0.localstorage";
constexpr const char* kMark = "page-storage-carried";

enum class Copy { Missing, Done, Refused };

// Copies the regular file `from` to the new file `to`, at most `limit` bytes. Looked at before it
// is opened, and opened without waiting: a FIFO or a device in its place is refused, never read.
Copy copyBounded(const fs::path& from, const fs::path& to, std::uintmax_t limit) {
  struct stat before {};
  if (::stat(from.c_str(), &before) != 0) return errno == ENOENT ? Copy::Missing : Copy::Refused;
  if (!S_ISREG(before.st_mode) || std::uintmax_t(before.st_size) > limit) return Copy::Refused;
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return errno == ENOENT ? Copy::Missing : Copy::Refused;
  struct stat opened {};
  // The file looked at, still.
  if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    ::close(in);
    return Copy::Refused;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return Copy::Refused;
  }
  std::array<char, std::size_t{64} * 1024> buffer{};
  std::uintmax_t total = 0;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    total += std::uintmax_t(n);
    if (total > limit) {  // grew since it was looked at
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  ::close(in);
  ok = ::close(out) == 0 && ok;
  return ok ? Copy::Done : Copy::Refused;
}

// A private folder in `parent`, removed with everything in it when this goes.
class Scratch {
 public:
  explicit Scratch(const fs::path& parent) {
    std::string name = (parent / ".page-carry-XXXXXX").string();
    if (g_mkdtemp_full(name.data(), 0700)) path_ = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Database {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  ~Database() {
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
};

// Every carried key of the copy at `file` with its value, as stored; nothing on any error.
std::optional<std::vector<std::pair<std::string, std::string>>> rows(
    const fs::path& file, const WebKitStorageCarry::Limits& limits) {
  Database d;
  // The copy is ours: opened for writing so that SQLite can take in its log.
  if (sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    return std::nullopt;
  }
  if (sqlite3_prepare_v2(d.db, "SELECT key, value FROM ItemTable", -1, &d.statement, nullptr) !=
      SQLITE_OK) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> out;
  int step;
  while ((step = sqlite3_step(d.statement)) == SQLITE_ROW) {
    if (sqlite3_column_type(d.statement, 0) != SQLITE_TEXT ||
        sqlite3_column_type(d.statement, 1) != SQLITE_BLOB) {
      continue;
    }
    const auto* keyText = sqlite3_column_text(d.statement, 0);
    const std::string_view key(reinterpret_cast<const char*>(keyText),
                               std::size_t(sqlite3_column_bytes(d.statement, 0)));
    if (!carriedKey(key)) continue;
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(d.statement, 1));
    const std::size_t bytes = std::size_t(sqlite3_column_bytes(d.statement, 1));
    // At most three UTF-8 bytes for two of UTF-16: a value over twice the limit is over it.
    if (bytes / 2 > limits.valueBytes) continue;
    auto value = utf16leToUtf8({blob, bytes});
    if (!value || value->size() > limits.valueBytes) continue;
    out.emplace_back(std::string(key), std::move(*value));
  }
  if (step != SQLITE_DONE) return std::nullopt;
  return out;
}

bool similarityKey(std::string_view key) { return key.starts_with("vt.sim."); }

}  // namespace

std::optional<std::string> utf16leToUtf8(std::span<const unsigned char> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t u = bytes[i] | uint32_t(bytes[i + 1]) << 8;
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u >= 0xDC00 || i + 3 >= bytes.size()) return std::nullopt;
      const uint32_t low = bytes[i + 2] | uint32_t(bytes[i + 3]) << 8;
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | u >> 6);
      out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += char(0xE0 | u >> 12);
      out += char(0x80 | (u >> 6 & 0x3F));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xF0 | u >> 18);
      out += char(0x80 | (u >> 12 & 0x3F));
      out += char(0x80 | (u >> 6 & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

bool carriedKey(std::string_view key) {
  if (key == "vt.settings" || key == "vt.ai" || key == "vt.requests") return true;
  if (!similarityKey(key)) return false;
  // The page names an answer after a 32-bit hash in base 36.
  const std::string_view hash = key.substr(7);
  if (hash.empty() || hash.size() > 7) return false;
  for (char c : hash) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

WebKitStorageCarry::WebKitStorageCarry(fs::path storageFolder)
    : folder_(std::move(storageFolder)) {}

fs::path WebKitStorageCarry::localStorageFolder() {
  // WebKit's own answer: the folder it was given, or the one it worked out from the program's
  // name and $XDG_DATA_HOME when it started. (The getter is deprecated, not gone.)
  WebKitWebsiteDataManager* data =
      webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* folder =
      data ? webkit_website_data_manager_get_local_storage_directory(data) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (folder && *folder) return folder;
  return fs::path(g_get_user_data_dir()) / g_get_prgname() / "localstorage";
}

fs::path WebKitStorageCarry::markFile(const fs::path& storageFolder) {
  return storageFolder.parent_path() / kMark;
}

std::optional<PageCarry::Values> WebKitStorageCarry::values() {
  struct stat st {};
  // Any file of that name, even one that is not a regular file, is the mark.
  if (::lstat(markFile(folder_).c_str(), &st) == 0) return Values{};
  return read(folder_ / kFileOriginDatabase, folder_.parent_path());
}

void WebKitStorageCarry::carried() {
  const fs::path mark = markFile(folder_);
  struct stat st {};
  if (::lstat(mark.c_str(), &st) == 0) return;
  if (g_mkdir_with_parents(mark.parent_path().c_str(), 0700) != 0) return;
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  static constexpr std::string_view kText =
      "The page's storage under its file URL has been carried over to the page.\n";
  (void)!::write(fd, kText.data(), kText.size());
  ::close(fd);
}

std::optional<PageCarry::Values> WebKitStorageCarry::read(const fs::path& file,
                                                          const fs::path& scratch,
                                                          const Limits& limits) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return Values{};
  Scratch folder(scratch);
  if (folder.path().empty()) return std::nullopt;
  const fs::path copy = folder.path() / "copy.localstorage";
  switch (copyBounded(file, copy, limits.fileBytes)) {
    case Copy::Missing:
      return Values{};
    case Copy::Refused:
      return std::nullopt;
    case Copy::Done:
      break;
  }
  // What is still only in the log counts too. A log that cannot be taken (a FIFO in its place,
  // one too big) may hold the newest values: nothing is read rather than older ones.
  const fs::path log = fs::path(file.string() + "-wal");
  if (copyBounded(log, copy.string() + "-wal", limits.fileBytes) == Copy::Refused) {
    return std::nullopt;
  }
  auto found = rows(copy, limits);
  if (!found) return std::nullopt;
  // The page's own settings first; the answers, a cache, as far as the total allows.
  Values out;
  std::size_t total = 0;
  for (const bool answers : {false, true}) {
    for (auto& [key, value] : *found) {
      if (similarityKey(key) != answers || total + value.size() > limits.totalBytes) continue;
      total += value.size();
      out.emplace(std::move(key), std::move(value));
    }
  }
  return out;
}

}  // namespace vantrel
