#pragma once

// For the readers only: a query that keeps only some columns of each row, and the row loop
// underneath every query.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "serato/query.h"

namespace vantrel::SeratoDB {

// SeratoDB::query, except that each row holds only the columns named in `wanted` (those the
// statement gives; every column when `wanted` is empty). A reader that uses a few columns of a wide
// SELECT * then never converts the values it would not look at. Same checks, same connection, same
// rows.
std::optional<Rows> queryColumns(const std::filesystem::path& file, std::string_view sql,
                                 int64_t limit, std::span<const std::string_view> wanted,
                                 const QueryLimits& limits = kReaderLimits);

// The loop under both: hands each row to `each` as it is read. False when the query gave no
// result (the rows already handed over are then to be dropped). An exception from `each`
// passes through; the connection is closed on the way out.
bool eachRow(const std::filesystem::path& file, std::string_view sql, int64_t limit,
             std::span<const std::string_view> wanted, const QueryLimits& limits,
             const std::function<void(Row&&)>& each);

}  // namespace vantrel::SeratoDB
