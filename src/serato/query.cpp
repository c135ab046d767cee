#include "serato/query.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdlib>

#include "serato/json_out.h"
#include "serato/query_columns.h"

namespace vantrel::SeratoDB {
namespace fs = std::filesystem;

void Row::set(std::string name, std::string value) {
  for (auto& [key, v] : columns_) {
    if (key == name) {
      v = std::move(value);
      return;
    }
  }
  columns_.emplace_back(std::move(name), std::move(value));
}

const std::string* Row::find(std::string_view name) const {
  for (const auto& [key, v] : columns_) {
    if (key == name) return &v;
  }
  return nullptr;
}

const std::string& Row::get(std::string_view name) const {
  static const std::string empty;
  const std::string* v = find(name);
  return v ? *v : empty;
}

fs::path home() {
  const char* h = std::getenv("HOME");
  std::string path = h ? h : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return fs::path(path);
}

std::vector<fs::path> roots() {
  fs::path h = home();
  return {h / "Music" / "_Serato_", h / "Library" / "Application Support" / "Serato"};
}

namespace {

// White space and line breaks at either end, Unicode's White_Space property.
std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t start = 0, end = static_cast<int32_t>(s.size());
  while (start < end) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool startsWithUpper(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Lexically inside: the root itself, or the root followed by a slash and more.
bool inside(const std::string& path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (path == root) return true;
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// Nothing to standardise: absolute, and no empty, dot or dot-dot component. Most paths are
// like this; checking is far cheaper than the component-wise rebuild of lexically_normal.
bool alreadyNormal(std::string_view s) {
  if (s.empty() || s[0] != '/') return false;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    std::size_t next = s.find('/', i);
    if (next == std::string_view::npos) next = s.size();
    std::string_view part = s.substr(i, next - i);
    if ((part.empty() && next != s.size()) || part == "." || part == "..") return false;
    i = next;
  }
  return true;
}

std::string standardized(const std::string& p) {
  std::string s = alreadyNormal(p) ? p : fs::path(p).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Every symbolic link resolved; nothing when the path does not exist.
std::optional<std::string> resolved(const std::string& p) {
  char* real = ::realpath(p.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string out(real);
  std::free(real);
  return out;
}

// Percent-encoding with the characters a URL path may hold unencoded.
std::string percentEncodePath(const std::string& path) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 15];
    }
  }
  return out;
}

// The database path that may be opened, or nothing when it lies outside Serato's folders.
// Containment is tested on the standardised paths and again with symbolic links resolved, so
// a link inside the library folder cannot lead elsewhere; roots that are links still work.
// The file must exist (it is opened read-only, never created), so it always resolves.
std::optional<std::string> containedPath(const fs::path& file) {
  std::string lexical = standardized(file.string());
  // The same texts as roots(), built without path objects: this runs on every poll.
  std::string h = home().string();
  if (!h.empty() && h.back() != '/') h += '/';
  auto under = [&](const char* rest) { return standardized(h + rest); };
  const std::string all[2] = {under("Music/_Serato_"), under("Library/Application Support/Serato")};
  if (!inside(lexical, all[0]) && !inside(lexical, all[1])) return std::nullopt;
  std::optional<std::string> real = resolved(lexical);
  if (!real) return std::nullopt;
  // Every leading part of a resolved path is resolved already: a root whose text leads the
  // resolved file path resolves to itself, so it need not be resolved again (a readlink per
  // component). Only roots that are, or pass through, links are resolved.
  for (const std::string& root : all) {
    if (inside(*real, root)) return real;
  }
  for (const std::string& root : all) {
    if (auto realRoot = resolved(root); realRoot && inside(*real, *realRoot)) return real;
  }
  return std::nullopt;
}

// The statement's column names, each name once; a later column with the same name takes
// the earlier one's place. Resolved once per statement, copied into each row.
struct Columns {
  static constexpr std::size_t kSkip = static_cast<std::size_t>(-1);
  std::vector<std::string> names;
  std::vector<std::size_t> slotOf;  // column index -> index in names, or kSkip: not read
};

// Every column, or only those named in `wanted` when that is not empty.
Columns columnsOf(sqlite3_stmt* stmt, std::span<const std::string_view> wanted) {
  Columns c;
  int count = sqlite3_column_count(stmt);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    std::string key = serato::sanitizeUtf8(name ? name : "");
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), key) == wanted.end()) {
      c.slotOf.push_back(Columns::kSkip);
      continue;
    }
    auto it = std::find(c.names.begin(), c.names.end(), key);
    c.slotOf.push_back(static_cast<std::size_t>(it - c.names.begin()));
    if (it == c.names.end()) c.names.push_back(std::move(key));
  }
  return c;
}

std::string columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return {};
    case SQLITE_BLOB:
      return "<blob " + std::to_string(sqlite3_column_bytes(stmt, i)) + ">";
    default: {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      if (text == nullptr) return {};
      return serato::sanitizeUtf8(
          std::string_view(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
    }
  }
}

Row readRow(sqlite3_stmt* stmt, const Columns& columns) {
  std::vector<std::pair<std::string, std::string>> values;
  values.reserve(columns.names.size());
  for (const std::string& name : columns.names) values.emplace_back(name, std::string());
  for (std::size_t i = 0; i < columns.slotOf.size(); ++i) {
    if (columns.slotOf[i] == Columns::kSkip) continue;
    values[columns.slotOf[i]].second = columnValue(stmt, static_cast<int>(i));
  }
  return Row::fromUniqueColumns(std::move(values));
}

std::optional<Rows> run(const fs::path& file, std::string_view sql, int64_t limit,
                        std::span<const std::string_view> wanted) {
  std::string statement(trim(sql));
  std::optional<std::string> path = containedPath(file);
  if (!path) return std::nullopt;
  if (!startsWithUpper(statement, "SELECT") && !startsWithUpper(statement, "PRAGMA TABLE_INFO")) {
    return std::nullopt;
  }
  const std::string& p = *path;
  struct stat st;
  bool wal = ::stat((p + "-wal").c_str(), &st) == 0;
  std::string uri = "file:" + percentEncodePath(p) + (wal ? "?mode=ro" : "?mode=ro&immutable=1");

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, 300);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) != SQLITE_OK ||
      stmt == nullptr) {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return std::nullopt;
  }
  Rows rows;
  if (limit > 0) {
    // A modest limit is reserved whole. A large one is only an upper bound (reserving all
    // 400,000 rows of the asset read measured no faster), so that list grows.
    rows.reserve(static_cast<std::size_t>(std::min<int64_t>(limit, 1024)));
    Columns columns = columnsOf(stmt, wanted);
    // The connection is this call's alone, so holding its mutex across the loop changes
    // nothing but cost: every step and column call then re-enters a lock it already holds.
    sqlite3_mutex* mutex = sqlite3_db_mutex(db);
    sqlite3_mutex_enter(mutex);
    while (static_cast<int64_t>(rows.size()) < limit && sqlite3_step(stmt) == SQLITE_ROW) {
      rows.push_back(readRow(stmt, columns));
    }
    sqlite3_mutex_leave(mutex);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

}  // namespace

std::optional<Rows> query(const fs::path& file, std::string_view sql, int64_t limit) {
  return run(file, sql, limit, {});
}

std::optional<Rows> queryColumns(const fs::path& file, std::string_view sql, int64_t limit,
                                 std::span<const std::string_view> wanted) {
  return run(file, sql, limit, wanted);
}

std::string rowsJSON(const Rows& rows) {
  std::string out = "[";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ',';
    out += '{';
    bool first = true;
    for (const auto& [name, value] : rows[r].columns()) {
      if (!first) out += ',';
      first = false;
      serato::appendJsonString(out, name);
      out += ':';
      serato::appendJsonString(out, value);
    }
    out += '}';
  }
  out += ']';
  return out;
}

std::string pageSqlScript(int64_t id, std::string_view file, std::string_view sql, int64_t limit) {
  // The page's file is appended as a relative path, even when it starts with a slash.
  fs::path location = fs::path(roots()[0].string() + "/" + std::string(file));
  std::optional<Rows> rows = query(location, sql, limit);
  std::string payload = rows ? rowsJSON(*rows) : "null";
  return "window.Dravio && window.Dravio.sqlResult && window.Dravio.sqlResult(" +
         std::to_string(id) + ", " + payload + ")";
}

}  // namespace vantrel::SeratoDB
