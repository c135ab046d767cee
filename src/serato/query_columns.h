#pragma once

// For the readers only: a query that keeps only some columns of each row.

#include <cstdint>
#include <filesystem>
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
                                 int64_t limit, std::span<const std::string_view> wanted);

}  // namespace vantrel::SeratoDB
