#include "serato/decks.h"

#include <sys/stat.h>

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "platform/clock.h"
#include "serato/database.h"
#include "text/graphemes.h"

namespace vantrel::SeratoDB {
namespace fs = std::filesystem;

fs::path masterDatabase() {
  // One text rather than five appends: each append re-splits the path (runs on every poll).
  std::string h = home().string();
  constexpr const char* kRest = "Library/Application Support/Serato/Library/master.sqlite";
  if (h.empty()) return fs::path(kRest);
  if (h.back() != '/') h += '/';
  return fs::path(h + kRest);
}

int64_t number(std::string_view text) {
  const double v = decimal(text);
  // Out-of-range values count as 0 rather than stopping the reader.
  if (v >= 9223372036854775808.0 || v < -9223372036854775808.0) return 0;
  return static_cast<int64_t>(std::trunc(v));
}

double decimal(std::string_view text) {
  if (text.empty()) return 0;
  unsigned char first = static_cast<unsigned char>(text[0]);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 0;
  // Decimal only: NULs would cut the text short, and hexadecimal is not a decimal number.
  if (text.find_first_of(std::string_view("\0xX", 3)) != std::string_view::npos) return 0;
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string buffer(text);
  char* end = nullptr;
  double v = strtod_l(buffer.c_str(), &end, c);
  if (end != buffer.c_str() + buffer.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string title(const Row& row) {
  std::string t;
  if (const std::string* name = row.find("name")) {
    t = *name;
  } else if (const std::string* title = row.find("title")) {
    t = *title;
  }
  if (t.empty()) t = row.get("file_name");
  return t;
}

double modificationDate(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return kDistantPast;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

std::string ageText(const fs::path& file) { return ageText(modificationDate(file), clock().now()); }

std::string ageText(double modified, double now) {
  if (modified == kDistantPast) return "?";
  double diff = now - modified;
  int64_t s = std::isfinite(diff) && std::fabs(diff) < 9e18 ? static_cast<int64_t>(diff) : 0;
  if (s <= 119) return std::to_string(s) + "s";
  if (s <= 7199) return std::to_string(s / 60) + "m";
  if (s <= 172799) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

namespace {

struct Order {
  int64_t start;
  int64_t id;
  bool operator<(const Order& o) const { return start != o.start ? start < o.start : id < o.id; }
};

Order orderOf(const Row& row) { return {number(row.get("start_time")), number(row.get("id"))}; }

}  // namespace

std::optional<DeckReading> decks(const QueryLimits& limits) {
  fs::path master = masterDatabase();
  struct stat st;
  if (::stat(master.c_str(), &st) != 0) return std::nullopt;
  // Only the columns read below are kept: history_entry has some seventy, and converting
  // them all cost more than the rest of this function.
  static constexpr std::string_view kUsed[] = {
      "id",     "session_id", "deck",      "start_time", "end_time", "name", "title",
      "artist", "asset_id",   "file_name", "album",      "bpm",      "key"};
  std::optional<Rows> rows = queryColumns(
      master, "SELECT * FROM history_entry ORDER BY id DESC LIMIT 16", 16, kUsed, limits);
  if (!rows) return std::nullopt;
  return deckReading(*rows, modificationDate(master), clock().now());
}

std::optional<DeckReading> deckReading(const Rows& rows, double masterModified, double now) {
  if (rows.empty()) return std::nullopt;
  const std::string session = rows.front().get("session_id");
  std::map<int64_t, const Row*> current;
  for (const Row& row : rows) {
    if (!session.empty() && row.get("session_id") != session) continue;
    if (title(row).empty()) continue;
    if (number(row.get("end_time")) > 0) continue;  // the track has left the deck
    int64_t deck = number(row.get("deck"));
    auto [it, added] = current.try_emplace(deck, &row);
    if (!added && orderOf(*it->second) < orderOf(row)) it->second = &row;
  }

  DeckReading reading;
  reading.session = session;
  const Row* earliest = nullptr;
  for (const auto& [deck, row] : current) {
    reading.onDecks[deck] = Deck{title(*row),
                                 row->get("artist"),
                                 number(row->get("start_time")),
                                 number(row->get("id")),
                                 number(row->get("asset_id")),
                                 row->get("file_name"),
                                 row->get("album"),
                                 decimal(row->get("bpm")),
                                 row->get("key")};
    if (earliest == nullptr || orderOf(*row) < orderOf(*earliest)) {
      earliest = row;
      reading.fallbackDeck = deck;
    }
  }

  std::string summary =
      "SERATO 5 (master.sqlite " + ageText(masterModified, now) + " ago) ON DECKS: ";
  bool first = true;
  for (const auto& [deck, track] : reading.onDecks) {
    if (!first) summary += ", ";
    first = false;
    summary += "D" + std::to_string(deck) + " " + text::prefixCharacters(track.title, 30);
  }
  for (std::size_t i = 0; i < rows.size() && i < 3; ++i) {
    const Row& row = rows[i];
    const std::string* start = row.find("start_time");
    const std::string* end = row.find("end_time");
    summary += " | " + text::prefixCharacters(title(row), 30) + " D" +
               std::to_string(number(row.get("deck"))) + " start=" + (start ? *start : "?") +
               " end=" + (end ? *end : "?");
  }
  reading.summary = std::move(summary);
  return reading;
}

int64_t latestHistoryId(const QueryLimits& limits) {
  std::optional<Rows> rows =
      query(masterDatabase(), "SELECT max(id) AS m FROM history_entry", 1, limits);
  if (!rows || rows->empty()) return 0;
  return number(rows->front().get("m"));
}

}  // namespace vantrel::SeratoDB
