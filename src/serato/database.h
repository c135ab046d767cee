#pragma once

// For the readers only: the connection queries run on (Database), a query that keeps only some
// columns of each row, and the row loop underneath every query.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "serato/query.h"

struct sqlite3;

namespace vantrel::SeratoDB {

// One read-only connection to a database file inside Serato's folders, held for the several
// statements of one operation (the diagnostics read a file's tables, counts, columns and
// samples through one). Opening makes the checks SeratoDB::query makes for the file: inside a
// root, a regular file, nothing but regular files beside it. Each statement then takes its own
// limits. Neither copied nor moved: the deadline check points into it.
class Database {
 public:
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // False when the file may not be read; every statement then gives no result.
  bool isOpen() const { return db_ != nullptr; }

  // As SeratoDB::eachRow, on this connection.
  bool eachRow(std::string_view sql, int64_t limit, std::span<const std::string_view> wanted,
               const QueryLimits& limits, const std::function<void(Row&&)>& each);
  // As SeratoDB::eachValues, on this connection.
  bool eachValues(std::string_view sql, int64_t limit, const QueryLimits& limits,
                  const std::function<void(std::span<const std::string_view>)>& each);
  // As SeratoDB::queryColumns (every column when `wanted` is empty), on this connection.
  std::optional<Rows> query(std::string_view sql, int64_t limit, const QueryLimits& limits,
                            std::span<const std::string_view> wanted = {});

 private:
  // The statement's checks, limits and row loop: begin(stmt) once it is prepared, then
  // step(stmt, measure) for each row, which returns the row's length as rowsJSON writes it
  // when `measure`.
  template <class Begin, class Step>
  bool stepRows(std::string_view sql, int64_t limit, const QueryLimits& limits, Begin&& begin,
                Step&& step);

  ::sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

// SeratoDB::query, except that each row holds only the columns named in `wanted` (those the
// statement gives; every column when `wanted` is empty). A reader that uses a few columns of a wide
// SELECT * then never converts the values it would not look at. Same checks, same connection, same
// rows.
std::optional<Rows> queryColumns(const std::filesystem::path& file, std::string_view sql,
                                 int64_t limit, std::span<const std::string_view> wanted,
                                 const QueryLimits& limits = kReaderLimits);

// The rows of a large read by position, with no row object: `each` gets the row's values
// (as SeratoDB::query gives them: NULL is the empty text, a blob "<blob N>", invalid UTF-8
// replaced), which last only for the call. Same checks and limits as query; false when the
// query gave no result (the rows already handed over are then to be dropped).
bool eachValues(const std::filesystem::path& file, std::string_view sql, int64_t limit,
                const QueryLimits& limits,
                const std::function<void(std::span<const std::string_view>)>& each);

// The loop under both: hands each row to `each` as it is read. False when the query gave no
// result (the rows already handed over are then to be dropped). An exception from `each`
// passes through; the connection is closed on the way out.
bool eachRow(const std::filesystem::path& file, std::string_view sql, int64_t limit,
             std::span<const std::string_view> wanted, const QueryLimits& limits,
             const std::function<void(Row&&)>& each);

}  // namespace vantrel::SeratoDB
