#include "serato/query.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "serato/database.h"
#include "text/json.h"
#include "text/utf.h"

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

std::vector<fs::path> driveRoots() {
  if (const char* given = std::getenv("VANTREL_DRIVE_ROOTS")) {
    std::vector<fs::path> folders;
    std::string_view rest(given);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
      if (!one.empty()) folders.emplace_back(one);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return folders;
  }
  std::string user;
  if (const char* u = std::getenv("USER"); u && *u) {
    user = u;
  } else if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) {
    user = pw->pw_name;
  }
  std::vector<fs::path> folders;
  // A user name that is a path of its own would point the roots elsewhere.
  if (!user.empty() && user.find('/') == std::string::npos && user != "." && user != "..") {
    folders.push_back(fs::path("/media") / user);
    folders.push_back(fs::path("/run/media") / user);
  }
  folders.emplace_back("/mnt");
  return folders;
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
    std::string key = text::sanitizeUtf8(name ? name : "");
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

// Column i's value as text, appended to `out`: a NULL adds nothing, a blob "<blob N>".
void appendColumnValue(sqlite3_stmt* stmt, int i, std::string& out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      return;
    case SQLITE_BLOB:
      out += "<blob " + std::to_string(sqlite3_column_bytes(stmt, i)) + ">";
      return;
    default: {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      if (text == nullptr) return;
      text::appendSanitizedUtf8(
          std::string_view(reinterpret_cast<const char*>(text),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))),
          out);
    }
  }
}

std::string columnValue(sqlite3_stmt* stmt, int i) {
  std::string value;
  appendColumnValue(stmt, i, value);
  return value;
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

// What a path names: nothing, a regular file, or something else (a FIFO, a folder, a device).
// stat follows links, so a link counts as what it leads to.
enum class Kind { kMissing, kRegular, kOther };

Kind kindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::kMissing : Kind::kOther;
  return S_ISREG(st.st_mode) ? Kind::kRegular : Kind::kOther;
}

// The database path that may be opened, or nothing when it lies outside Serato's folders or is
// not a regular file: SQLite's own open of a FIFO waits for a writer that never comes.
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
  if (!real || kindOf(*real) != Kind::kRegular) return std::nullopt;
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

// How the database is opened, from the files beside it. SQLite opens these itself with
// blocking calls, so none may be opened unless it is a regular file:
//  - a "-wal" log with its "-shm" index: Serato (or a crash) left a log that holds committed
//    rows; read it with locks through the index, which is opened read-only (readonly_shm), so
//    the read never writes into it;
//  - a "-wal" log without a usable index (missing, or a FIFO or folder in its place): no
//    connection shares the log, and a plain read-only open would create the index in Serato's
//    folder (or block on the FIFO); the index is built in this connection's own memory
//    instead (kPrivateIndex), from the log, with the database file still locked;
//  - a "-journal": a writer is mid-transaction (or died in one): a locked read-only open waits
//    out the writer's commit (busy timeout) and never reads its uncommitted pages, where an
//    immutable open would;
//  - nothing beside it, or a log that is not a file (a FIFO): immutable, no locks, nothing
//    opened but the database file itself, so its committed rows are read.
// A journal that is not a file refuses the query: whether a writer is mid-transaction cannot
// be told, and an immutable read could see its uncommitted pages.
constexpr const char* kPrivateIndex = "vantrel_private_index";

std::optional<std::string> openMode(const std::string& path) {
  Kind wal = kindOf(path + "-wal");
  Kind shm = kindOf(path + "-shm");
  Kind journal = kindOf(path + "-journal");
  if (journal == Kind::kOther) return std::nullopt;
  if (wal == Kind::kRegular) {
    if (shm == Kind::kRegular) return "?mode=ro&readonly_shm=1";
    return std::string("?mode=ro&") + kPrivateIndex + "=1";
  }
  if (journal == Kind::kRegular) {
    // A locked open would look for the log and fail on the odd file in its place.
    if (wal == Kind::kOther) return std::nullopt;
    return "?mode=ro";
  }
  return "?mode=ro&immutable=1";
}

// A VFS over the default one that keeps the read-only promise whatever SQLite decides: it
// never creates, writes or deletes a named file (a read-only open of an empty database deletes
// the "-wal" beside it), and opens nothing that is not a regular file. Files without a name
// (sorts, temporary tables) live in the temporary folder and pass through. A database opened
// with kPrivateIndex keeps its log index in memory: its shared-memory calls never reach the
// base VFS, which would open (and create) the "-shm" file.
sqlite3_vfs* baseVfs = nullptr;

// What this VFS hands SQLite for a database file: the base VFS's file after a small header.
struct DatabaseFile {
  sqlite3_file head;  // head.pMethods: kDatabaseMethods
  sqlite3_file* real;
  bool privateIndex;
  int regionCount;
  void** regions;  // the private index, sqlite3_malloc'd
};
constexpr int kHeaderSize = (sizeof(DatabaseFile) + 15) & ~15;

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<DatabaseFile*>(f)->real; }

int dbClose(sqlite3_file* f) {
  auto* d = reinterpret_cast<DatabaseFile*>(f);
  for (int i = 0; i < d->regionCount; ++i) sqlite3_free(d->regions[i]);
  sqlite3_free(d->regions);
  d->regions = nullptr;
  d->regionCount = 0;
  return d->real->pMethods->xClose(d->real);
}
int dbRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
  return real(f)->pMethods->xRead(real(f), b, n, o);
}
int dbWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int dbTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int dbSync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
int dbFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int dbLock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int dbUnlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int dbCheckReservedLock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int dbFileControl(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int dbSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int dbDeviceCharacteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int dbShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  auto* d = reinterpret_cast<DatabaseFile*>(f);
  if (!d->privateIndex) return d->real->pMethods->xShmMap(d->real, page, size, extend, out);
  if (page >= d->regionCount) {
    auto* grown = static_cast<void**>(
        sqlite3_realloc64(d->regions, static_cast<sqlite3_uint64>(page + 1) * sizeof(void*)));
    if (grown == nullptr) return SQLITE_NOMEM;
    for (int i = d->regionCount; i <= page; ++i) grown[i] = nullptr;
    d->regions = grown;
    d->regionCount = page + 1;
  }
  if (d->regions[page] == nullptr) {
    void* region = sqlite3_malloc(size);
    if (region == nullptr) return SQLITE_NOMEM;
    std::memset(region, 0, static_cast<std::size_t>(size));
    d->regions[page] = region;
  }
  *out = d->regions[page];
  return SQLITE_OK;
}
// The private index is this connection's alone: nothing to lock against.
int dbShmLock(sqlite3_file* f, int offset, int n, int flags) {
  auto* d = reinterpret_cast<DatabaseFile*>(f);
  if (!d->privateIndex) return d->real->pMethods->xShmLock(d->real, offset, n, flags);
  return SQLITE_OK;
}
void dbShmBarrier(sqlite3_file* f) {
  auto* d = reinterpret_cast<DatabaseFile*>(f);
  if (!d->privateIndex) return d->real->pMethods->xShmBarrier(d->real);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
int dbShmUnmap(sqlite3_file* f, int) {
  auto* d = reinterpret_cast<DatabaseFile*>(f);
  // Never the delete flag: the base VFS would remove Serato's index file.
  if (!d->privateIndex) return d->real->pMethods->xShmUnmap(d->real, 0);
  return SQLITE_OK;
}
int dbFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), o, n, out);
}
int dbUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), o, p);
}

constexpr sqlite3_io_methods kDatabaseMethods = {
    3,
    dbClose,
    dbRead,
    dbWrite,
    dbTruncate,
    dbSync,
    dbFileSize,
    dbLock,
    dbUnlock,
    dbCheckReservedLock,
    dbFileControl,
    dbSectorSize,
    dbDeviceCharacteristics,
    dbShmMap,
    dbShmLock,
    dbShmBarrier,
    dbShmUnmap,
    dbFetch,
    dbUnfetch,
};

int guardedOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  if (name == nullptr || (flags & SQLITE_OPEN_DELETEONCLOSE)) {
    return baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
  }
  if (kindOf(name) != Kind::kRegular) return SQLITE_CANTOPEN;
  flags &= ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE);
  flags |= SQLITE_OPEN_READONLY;
  if (!(flags & SQLITE_OPEN_MAIN_DB)) return baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
  auto* d = reinterpret_cast<DatabaseFile*>(file);
  d->head.pMethods = nullptr;
  d->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kHeaderSize);
  d->real->pMethods = nullptr;
  d->privateIndex = sqlite3_uri_boolean(name, kPrivateIndex, 0) != 0;
  d->regionCount = 0;
  d->regions = nullptr;
  int rc = baseVfs->xOpen(baseVfs, name, d->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (d->real->pMethods != nullptr) d->real->pMethods->xClose(d->real);
    return rc;
  }
  if (d->real->pMethods == nullptr || d->real->pMethods->iVersion < 3) {
    if (d->real->pMethods != nullptr) d->real->pMethods->xClose(d->real);
    return SQLITE_CANTOPEN;
  }
  d->head.pMethods = &kDatabaseMethods;
  return SQLITE_OK;
}

int refusedDelete(sqlite3_vfs*, const char*, int) { return SQLITE_IOERR_DELETE; }
void* noLibrary(sqlite3_vfs*, const char*) { return nullptr; }

sqlite3_vfs* guardedVfs() {
  static sqlite3_vfs* vfs = [] {
    baseVfs = sqlite3_vfs_find(nullptr);
    if (baseVfs == nullptr) return static_cast<sqlite3_vfs*>(nullptr);
    static sqlite3_vfs v = *baseVfs;  // same path length and app data as the base
    v.szOsFile = kHeaderSize + baseVfs->szOsFile;
    v.pNext = nullptr;
    v.zName = "vantrel-read-only";
    v.xOpen = guardedOpen;
    v.xDelete = refusedDelete;
    v.xDlOpen = noLibrary;
    if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return static_cast<sqlite3_vfs*>(nullptr);
    return &v;
  }();
  return vfs;
}

// The functions a query may call, anywhere: in its own text and in the views and triggers of
// the file's schema. Plain value functions only; nothing that reaches memory (fts3_tokenizer
// hands out and overwrites a pointer), the file system or the connection.
constexpr std::string_view kFunctions[] = {
    "abs",          "avg",         "char",         "coalesce",   "count",
    "cume_dist",    "date",        "datetime",     "dense_rank", "first_value",
    "format",       "glob",        "group_concat", "hex",        "ifnull",
    "iif",          "instr",       "json",         "json_array", "json_array_length",
    "json_extract", "json_object", "json_type",    "json_valid", "julianday",
    "lag",          "last_value",  "lead",         "length",     "like",
    "likelihood",   "likely",      "lower",        "ltrim",      "max",
    "min",          "nth_value",   "ntile",        "nullif",     "percent_rank",
    "printf",       "quote",       "random",       "rank",       "replace",
    "round",        "row_number",  "rtrim",        "sign",       "strftime",
    "string_agg",   "substr",      "substring",    "sum",        "time",
    "total",        "trim",        "typeof",       "unhex",      "unicode",
    "unixepoch",    "unlikely",    "upper",
};

bool allowedFunction(const char* name) {
  if (name == nullptr) return false;
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(std::begin(kFunctions), std::end(kFunctions), lower) != std::end(kFunctions);
}

// Reads only: selects, column reads, recursive common table expressions (bounded by the
// deadline), the table-info pragma and the listed functions. Everything else fails the compile.
int authorize(void*, int action, const char* a, const char* b, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return allowedFunction(b) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_PRAGMA:
      return a != nullptr && sqlite3_stricmp(a, "table_info") == 0 ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

using Steady = std::chrono::steady_clock;

// Stops the statement once the deadline has passed (checked every few thousand VM steps).
int pastDeadline(void* deadline) {
  return Steady::now() >= *static_cast<Steady::time_point*>(deadline);
}

Connection openConnection(const std::string& path, const std::string& mode) {
  sqlite3_vfs* vfs = guardedVfs();
  if (vfs == nullptr) return nullptr;
  std::string uri = "file:" + percentEncodePath(path) + mode;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, vfs->zName);
  Connection db(raw);
  if (rc != SQLITE_OK) return nullptr;
  sqlite3_busy_timeout(db.get(), 300);
  // Serato's schema is not ours: its views and triggers may call only what our own text may,
  // and nothing may write through it (defensive mode), even on a connection already read-only.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db.get(), authorize, nullptr);
  return db;
}

// One statement's limits on the connection: its answer budget bounds every single value, and
// its deadline (when it has one) stops the statement.
void applyLimits(sqlite3* db, const QueryLimits& limits, Steady::time_point* deadline) {
  // No single text or blob may outgrow the whole answer: zeroblob(1e8) fails and
  // printf('%.*c', 1e8, 'x') comes back NULL, neither allocating the 100 MB first.
  int cap = limits.answerBytes > 0
                ? static_cast<int>(std::min<std::size_t>(limits.answerBytes, INT32_MAX))
                : INT32_MAX;
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, cap);
  if (limits.seconds > 0) {
    *deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                    std::chrono::duration<double>(std::min(limits.seconds, 1e6)));
    sqlite3_progress_handler(db, 4000, pastDeadline, deadline);
  } else {
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
  }
}

// The length of `utf8` as a JSON string literal, as appendJsonString writes it.
std::size_t jsonLength(std::string_view utf8) {
  std::size_t n = utf8.size() + 2;
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') {
      n += 1;
    } else if (c < 0x20) {
      n += 5;
    }
  }
  return n;
}

// The length of one row as rowsJSON writes it: {"name":"value",...}.
std::size_t jsonLength(const Row& row) {
  std::size_t n = 2 + (row.size() > 0 ? row.size() - 1 : 0);  // braces, commas
  for (const auto& [name, value] : row.columns()) n += jsonLength(name) + 1 + jsonLength(value);
  return n;
}

}  // namespace

Database::Database(const fs::path& file) {
  std::optional<std::string> path = containedPath(file);
  if (!path) return;
  std::optional<std::string> mode = openMode(*path);
  if (!mode) return;
  db_ = openConnection(*path, *mode).release();
}

Database::~Database() { sqlite3_close_v2(db_); }

template <class Begin, class Step>
bool Database::stepRows(std::string_view sql, int64_t limit, const QueryLimits& limits,
                        Begin&& begin, Step&& step) {
  if (db_ == nullptr) return false;
  std::string statement(trim(sql));
  if (!startsWithUpper(statement, "SELECT") && !startsWithUpper(statement, "PRAGMA TABLE_INFO")) {
    return false;
  }
  applyLimits(db_, limits, &deadline_);
  Statement stmt;
  {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, statement.c_str(), -1, &raw, nullptr);
    stmt.reset(raw);
    if (rc != SQLITE_OK || !stmt) return false;
  }
  if (limit <= 0) return true;
  begin(stmt.get());
  // The connection is this operation's alone, so holding its mutex across the loop changes
  // nothing but cost: every step and column call then re-enters a lock it already holds.
  struct Hold {
    sqlite3_mutex* mutex;
    explicit Hold(sqlite3_mutex* m) : mutex(m) { sqlite3_mutex_enter(mutex); }
    ~Hold() { sqlite3_mutex_leave(mutex); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
  } hold(sqlite3_db_mutex(db_));
  std::size_t bytes = 2;  // the brackets of the array
  for (int64_t count = 0; count < limit; ++count) {
    int rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) {
      // The deadline (interrupted) and the length limit (too big) give no result; any other
      // error (busy, corrupt) ends the rows early and keeps those read.
      int code = sqlite3_extended_errcode(db_) & 0xFF;
      return rc == SQLITE_DONE || (code != SQLITE_INTERRUPT && code != SQLITE_TOOBIG);
    }
    // step(stmt) hands the row on and gives its length as rowsJSON would write it (only
    // counted under an answer budget).
    const std::size_t length = step(stmt.get(), limits.answerBytes > 0);
    if (limits.answerBytes > 0) {
      bytes += length + (count > 0 ? 1 : 0);
      if (bytes > limits.answerBytes) return false;
    }
  }
  return true;
}

bool Database::eachRow(std::string_view sql, int64_t limit,
                       std::span<const std::string_view> wanted, const QueryLimits& limits,
                       const std::function<void(Row&&)>& each) {
  Columns columns;
  return stepRows(
      sql, limit, limits, [&](sqlite3_stmt* stmt) { columns = columnsOf(stmt, wanted); },
      [&](sqlite3_stmt* stmt, bool measure) {
        Row row = readRow(stmt, columns);
        const std::size_t length = measure ? jsonLength(row) : 0;
        each(std::move(row));
        return length;
      });
}

bool Database::eachValues(std::string_view sql, int64_t limit, const QueryLimits& limits,
                          const std::function<void(std::span<const std::string_view>)>& each) {
  std::vector<std::string> names;
  std::string text;                     // the row's values, sanitised, back to back
  std::vector<std::size_t> ends;        // where each ends in text
  std::vector<std::string_view> views;  // and the values as handed on
  return stepRows(
      sql, limit, limits,
      [&](sqlite3_stmt* stmt) {
        const int count = sqlite3_column_count(stmt);
        for (int i = 0; i < count; ++i) {
          const char* name = sqlite3_column_name(stmt, i);
          names.push_back(text::sanitizeUtf8(name ? name : ""));
        }
        ends.resize(names.size());
        views.resize(names.size());
      },
      [&](sqlite3_stmt* stmt, bool measure) {
        text.clear();
        for (std::size_t i = 0; i < names.size(); ++i) {
          appendColumnValue(stmt, static_cast<int>(i), text);
          ends[i] = text.size();
        }
        std::size_t length = 2 + (names.empty() ? 0 : names.size() - 1);  // braces, commas
        for (std::size_t i = 0, at = 0; i < names.size(); at = ends[i++]) {
          views[i] = std::string_view(text).substr(at, ends[i] - at);
          if (measure) length += jsonLength(names[i]) + 1 + jsonLength(views[i]);
        }
        each(views);
        return length;
      });
}

std::optional<Rows> Database::query(std::string_view sql, int64_t limit, const QueryLimits& limits,
                                    std::span<const std::string_view> wanted) {
  Rows rows;
  // A modest limit is reserved whole. A large one is only an upper bound (reserving all
  // 400,000 rows of the asset read measured no faster), so that list grows.
  if (limit > 0) rows.reserve(static_cast<std::size_t>(std::min<int64_t>(limit, 1024)));
  if (!eachRow(sql, limit, wanted, limits, [&](Row&& row) { rows.push_back(std::move(row)); })) {
    return std::nullopt;
  }
  return rows;
}

bool eachRow(const fs::path& file, std::string_view sql, int64_t limit,
             std::span<const std::string_view> wanted, const QueryLimits& limits,
             const std::function<void(Row&&)>& each) {
  // A statement that is no read is refused before any file is opened.
  std::string_view statement = trim(sql);
  if (!startsWithUpper(statement, "SELECT") && !startsWithUpper(statement, "PRAGMA TABLE_INFO")) {
    return false;
  }
  Database db(file);
  return db.eachRow(sql, limit, wanted, limits, each);
}

bool eachValues(const fs::path& file, std::string_view sql, int64_t limit,
                const QueryLimits& limits,
                const std::function<void(std::span<const std::string_view>)>& each) {
  std::string_view statement = trim(sql);
  if (!startsWithUpper(statement, "SELECT") && !startsWithUpper(statement, "PRAGMA TABLE_INFO")) {
    return false;
  }
  Database db(file);
  return db.eachValues(sql, limit, limits, each);
}

std::optional<Rows> queryColumns(const fs::path& file, std::string_view sql, int64_t limit,
                                 std::span<const std::string_view> wanted,
                                 const QueryLimits& limits) {
  std::string_view statement = trim(sql);
  if (!startsWithUpper(statement, "SELECT") && !startsWithUpper(statement, "PRAGMA TABLE_INFO")) {
    return std::nullopt;
  }
  Database db(file);
  return db.query(sql, limit, limits, wanted);
}

std::optional<Rows> query(const fs::path& file, std::string_view sql, int64_t limit,
                          const QueryLimits& limits) {
  return queryColumns(file, sql, limit, {}, limits);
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
      text::appendJsonString(out, name);
      out += ':';
      text::appendJsonString(out, value);
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vantrel::SeratoDB
