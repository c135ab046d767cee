#pragma once

// History session files decoded from bytes, and the history text built from the entries.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serato/files.h"

namespace vantrel::serato {

// The titled entries of a session file in file order. Serato writes an entry again when it
// updates it (same row id, field 1): the later copy replaces the earlier one and takes its
// place in file order. Entries without a row id are all kept.
std::vector<SeratoFiles::SessionEntry> decodeSession(std::span<const unsigned char> bytes);

// Newest first: by start descending, later in the file first among equal starts.
std::vector<SeratoFiles::SessionEntry> newestFirst(std::vector<SeratoFiles::SessionEntry> entries);

// The played entry and the history text for the decoded entries of the file `fileName`,
// saved `savedSecondsAgo` seconds ago.
std::pair<std::optional<Played>, std::string> historyResult(
    const std::vector<SeratoFiles::SessionEntry>& entries, std::string_view fileName,
    int64_t savedSecondsAgo);

}  // namespace vantrel::serato
