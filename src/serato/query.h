#pragma once

// The only access to SQLite: a read-only query on a database file inside Serato's folders.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::SeratoDB {

// One result row: column name -> value as text. A later column with the same name
// replaces the earlier one. Column order is kept for iteration but carries no meaning.
class Row {
 public:
  void set(std::string name, std::string value);
  // The value, or nullptr when the row has no such column.
  const std::string* find(std::string_view name) const;
  // The value, or the empty text when the row has no such column.
  const std::string& get(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  const std::vector<std::pair<std::string, std::string>>& columns() const { return columns_; }
  std::size_t size() const { return columns_.size(); }
  // A row from columns whose names are already unique (no replacement test).
  static Row fromUniqueColumns(std::vector<std::pair<std::string, std::string>> columns) {
    Row r;
    r.columns_ = std::move(columns);
    return r;
  }

 private:
  std::vector<std::pair<std::string, std::string>> columns_;
};

using Rows = std::vector<Row>;

// The current user's home folder, read from $HOME at every call.
std::filesystem::path home();

// The folders whose subfolders are drives that may hold music (each with its own _Serato_):
// /media/USER, /run/media/USER and /mnt. $VANTREL_DRIVE_ROOTS, when set, replaces them: folders
// separated by ":", empty for none. Read at every call, as $HOME is.
std::vector<std::filesystem::path> driveRoots();

// home/Music/_Serato_ and home/Library/Application Support/Serato, in that order.
std::vector<std::filesystem::path> roots();

// How long a query may run and how large its answer may grow. A query that passes either
// gives no result. Time is real time (a runaway statement burns a real core), not the
// process clock that tests move.
struct QueryLimits {
  double seconds = 0;           // 0 or less: no deadline
  std::size_t answerBytes = 0;  // bytes of the rows as JSON (rowsJSON); 0: no budget
};

// The page's "sql" request: five seconds, 64 MiB of JSON. The history read is the page's
// largest: 50,000 rows of six columns measured 0.3 s and 9 MB, so its cap of 200,000 rows
// stays inside both.
inline constexpr QueryLimits kPageLimits{5.0, std::size_t{64} << 20};
// Reads of the polling pass and the loader's checks (deck history, latest id): all index
// look-ups of a few rows, so two seconds only ever stops a planted or broken file.
inline constexpr QueryLimits kPollLimits{2.0, 0};
// Everything else (the loader's whole-asset read, the inspect tool): a generous bound.
inline constexpr QueryLimits kReaderLimits{30.0, 0};

// Runs the first statement of `sql` (SELECT or PRAGMA TABLE_INFO only) read-only on `file`,
// which must be a regular file inside one of the roots. At most `limit` rows. Nothing on any
// failure; an empty list when the query ran and gave no rows. Every query runs with Serato's
// schema untrusted, functions limited to a fixed list, and nothing created or changed beside
// the database.
std::optional<Rows> query(const std::filesystem::path& file, std::string_view sql, int64_t limit,
                          const QueryLimits& limits = kReaderLimits);

// The rows as compact JSON: an array of objects of string values.
std::string rowsJSON(const Rows& rows);

}  // namespace vantrel::SeratoDB
