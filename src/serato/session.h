#pragma once

// History session files decoded from bytes, and the history text built from the entries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serato/files.h"

namespace vantrel::serato {

// The ids of the fields of a session entry's `adat` chunk that this reader uses. Each field is
// a 4-byte big-endian id, a 4-byte length and the value; texts are UTF-16BE, numbers big-endian
// (times 4 bytes wide in older versions, 8 in newer ones). Serato writes many more (paths,
// album, bpm, key, session id, device ...); the reader skips them.
inline constexpr uint32_t kFieldRowId = 1;       // the entry's row id; a rewrite keeps it
inline constexpr uint32_t kFieldTitle = 6;       // text
inline constexpr uint32_t kFieldArtist = 7;      // text
inline constexpr uint32_t kFieldStartTime = 28;  // seconds since 1970: loaded on the deck
inline constexpr uint32_t kFieldEndTime = 29;    // seconds since 1970: left the deck
inline constexpr uint32_t kFieldDeck = 31;       // 1, 2, ...
inline constexpr uint32_t kFieldPlayTime = 45;   // seconds on the deck: end time - start time
inline constexpr uint32_t kFieldPlayed = 50;     // a mark (1 byte): 0 when loaded, never played

// The titled entries of a session file in file order. Serato writes an entry again when it
// updates it (same row id): the later copy replaces the earlier one and takes its place in
// file order. Entries without a row id are all kept.
std::vector<SeratoFiles::SessionEntry> decodeSession(std::span<const unsigned char> bytes);

// Newest first: by start descending, later in the file first among equal starts.
std::vector<SeratoFiles::SessionEntry> newestFirst(std::vector<SeratoFiles::SessionEntry> entries);

// The played entry and the history text for the decoded entries of the file `fileName`,
// saved `savedSecondsAgo` seconds ago.
std::pair<std::optional<Played>, std::string> historyResult(
    const std::vector<SeratoFiles::SessionEntry>& entries, std::string_view fileName,
    int64_t savedSecondsAgo);

}  // namespace vantrel::serato
