#pragma once

// Serato 5's master.sqlite: the tracks on the decks, the newest history id, file ages.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "serato/query.h"

namespace vantrel::SeratoDB {

struct Deck {
  std::string title;
  std::string artist;
  int64_t start = 0;
  int64_t id = 0;
  int64_t assetId = 0;
  std::string file;
  std::string album;
  double bpm = 0;   // 0: unknown
  std::string key;  // as Serato wrote it; empty: unknown
};

struct DeckReading {
  std::map<int64_t, Deck> onDecks;  // deck number -> track
  int64_t fallbackDeck = 0;         // deck loaded earliest, 0 when none
  std::string summary;
  std::string session;  // the history session of the newest row (Serato's current one)
};

// home/Library/Application Support/Serato/Library/master.sqlite
std::filesystem::path masterDatabase();

// `limits` bound each query; the polling pass and the loader use kPollLimits.
std::optional<DeckReading> decks(const QueryLimits& limits = kPollLimits);
// The decks from the newest history rows (newest first, as decks() reads them), for a
// master.sqlite last changed at `masterModified`, seen at `now` (both seconds since 1970).
// Nothing when there are no rows.
std::optional<DeckReading> deckReading(const Rows& rows, double masterModified, double now);
int64_t latestHistoryId(const QueryLimits& limits = kPollLimits);

// Decimal floating-point text in the C locale, whole text, truncated toward zero;
// 0 when missing, empty, unparsable, non-finite or out of range.
int64_t number(std::string_view text);
// The same text as a decimal number, fraction kept; 0 when it is not one or not finite.
double decimal(std::string_view text);
// name, else title, else empty; an empty result falls through to file_name.
std::string title(const Row& row);

// Seconds since 1970, or kDistantPast when the file is missing or unreadable.
double modificationDate(const std::filesystem::path& file);
// "12s", "3m", "5h", "2d" or "?".
std::string ageText(const std::filesystem::path& file);
// The same text for a file changed at `modified` (kDistantPast: "?"), seen at `now`.
std::string ageText(double modified, double now);

}  // namespace vantrel::SeratoDB
