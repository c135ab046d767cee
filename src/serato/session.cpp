#include "serato/session.h"

#include <algorithm>
#include <unordered_map>

#include "serato/chunk.h"
#include "text/graphemes.h"
#include "text/utf.h"

namespace vantrel::serato {
namespace {

using Entry = SeratoFiles::SessionEntry;

// Times, decks and marks: the first up to 8 bytes big-endian. Serato writes 4 bytes in older
// versions and 8 in newer ones; an 8-byte value beyond the signed range counts as 0.
int64_t numberField(Bytes data) {
  uint64_t v = bigEndianPrefix(data);
  return v > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(v);
}

Entry decodeEntry(Bytes adat) {
  Entry e;
  ChunkCursor fields(adat);
  while (auto f = fields.next()) {
    switch (f->tag) {
      case kFieldRowId:
        e.rowId = numberField(f->payload);
        e.rowIdPresent = true;
        break;
      case kFieldTitle:
        e.title = text::fromUtf16BE(f->payload);
        break;
      case kFieldArtist:
        e.artist = text::fromUtf16BE(f->payload);
        break;
      case kFieldStartTime:
        e.start = numberField(f->payload);
        break;
      case kFieldEndTime:
        e.end = numberField(f->payload);
        break;
      case kFieldDeck:
        e.deck = numberField(f->payload);
        break;
      case kFieldPlayTime:
        e.playTime = numberField(f->payload);
        break;
      case kFieldPlayed:
        // Any bit set counts as played, the top one too: kept as the raw 64 bits.
        e.played = static_cast<int64_t>(bigEndianPrefix(f->payload));
        e.playedPresent = true;
        break;
      default:
        break;
    }
  }
  return e;
}

}  // namespace

std::vector<Entry> decodeSession(std::span<const unsigned char> bytes) {
  std::vector<std::optional<Entry>> kept;
  std::unordered_map<int64_t, std::size_t> byRowId;
  ChunkCursor top(bytes);
  while (auto chunk = top.next()) {
    if (chunk->tag != tagValue("oent")) continue;
    ChunkCursor subs(chunk->payload);
    while (auto sub = subs.next()) {
      if (sub->tag != tagValue("adat")) continue;
      Entry e = decodeEntry(sub->payload);
      if (e.title.empty()) continue;
      if (e.rowIdPresent) {
        auto [it, added] = byRowId.try_emplace(e.rowId, kept.size());
        if (!added) {
          kept[it->second].reset();
          it->second = kept.size();
        }
      }
      kept.push_back(std::move(e));
    }
  }
  std::vector<Entry> entries;
  entries.reserve(kept.size());
  for (auto& e : kept) {
    if (e) entries.push_back(std::move(*e));
  }
  return entries;
}

std::vector<Entry> newestFirst(std::vector<Entry> entries) {
  std::reverse(entries.begin(), entries.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.start > b.start; });
  return entries;
}

std::pair<std::optional<Played>, std::string> historyResult(const std::vector<Entry>& entries,
                                                            std::string_view fileName,
                                                            int64_t savedSecondsAgo) {
  std::vector<Entry> ordered = newestFirst(entries);
  std::optional<Played> played;
  for (const Entry& e : ordered) {
    if (!e.playedPresent || e.played != 0) {
      played = Played{e.title, e.artist, e.deck, e.start};
      break;
    }
  }
  std::string text = "HISTORY " + std::string(fileName) + " · " + std::to_string(ordered.size()) +
                     " SONGS · SAVED " + std::to_string(savedSecondsAgo) + "S AGO";
  // Each line shows the raw play time and played mark under their field ids ("45=", "50=").
  for (std::size_t i = 0; i < ordered.size() && i < 3; ++i) {
    const Entry& e = ordered[i];
    text += " | " + text::prefixCharacters(e.title, 28) + " D" + std::to_string(e.deck) +
            " START " + std::to_string(e.start % 100000) + " END " +
            std::to_string(e.end % 100000) + " 45=" + std::to_string(e.playTime) + " 50=" +
            (e.playedPresent ? std::to_string(static_cast<uint64_t>(e.played)) : std::string("-"));
  }
  return {played, text};
}

}  // namespace vantrel::serato
