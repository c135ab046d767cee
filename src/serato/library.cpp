#include "serato/library.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "serato/chunk.h"
#include "text/json.h"
#include "text/song_key.h"
#include "text/utf.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vantrel::serato {
namespace {

// The fields a track passes on to the page, in the order they are written.
enum Field {
  kTsng,
  kTart,
  kTgen,
  kTbpm,
  kTkey,
  kTtyr,
  kTadd,
  kPfil,
  kTlen,
  kUtpc,
  kUadd,
  kBmis,
  kBply,
  kFieldCount
};

constexpr std::string_view kKeys[kFieldCount] = {
    "\"tsng\":", "\"tart\":", "\"tgen\":", "\"tbpm\":", "\"tkey\":", "\"ttyr\":", "\"tadd\":",
    "\"pfil\":", "\"tlen\":", "\"utpc\":", "\"uadd\":", "\"bmis\":", "\"bply\":"};

// Tag -> field without branches: a multiplicative hash that spreads the 13 tags over 16
// slots with no collisions; a tag that is not the slot's own lands in the spare slot.
constexpr uint32_t kHashMultiplier = 0x6ec15d39;
constexpr unsigned slotOf(uint32_t tag) { return (tag * kHashMultiplier) >> 28; }

struct Slot {
  uint32_t tag = 0;
  uint8_t field = kFieldCount;
};

constexpr std::array<Slot, 16> kSlots = [] {
  constexpr const char* names[kFieldCount] = {"tsng", "tart", "tgen", "tbpm", "tkey",
                                              "ttyr", "tadd", "pfil", "tlen", "utpc",
                                              "uadd", "bmis", "bply"};
  std::array<Slot, 16> slots{};
  for (int i = 0; i < kFieldCount; ++i) {
    uint32_t tag = (uint32_t(static_cast<unsigned char>(names[i][0])) << 24) |
                   (uint32_t(static_cast<unsigned char>(names[i][1])) << 16) |
                   (uint32_t(static_cast<unsigned char>(names[i][2])) << 8) |
                   uint32_t(static_cast<unsigned char>(names[i][3]));
    slots[slotOf(tag)] = Slot{tag, static_cast<uint8_t>(i)};
  }
  return slots;
}();

constexpr int fieldIndex(uint32_t tag) {
  const Slot& s = kSlots[slotOf(tag)];
  return s.tag == tag ? int{s.field} : int{kFieldCount};
}

static_assert(fieldIndex(tagValue("tsng")) == kTsng && fieldIndex(tagValue("bply")) == kBply &&
              fieldIndex(tagValue("pfil")) == kPfil &&
              fieldIndex(tagValue("ttyp")) == kFieldCount && fieldIndex(0) == kFieldCount);

// Output straight into the caller's string. It grows in blocks and is only resized (and so
// only written) as far as needed: first writes to fresh memory are the slow part here.
class Output {
 public:
  explicit Output(std::string& s) : s_(s), pos_(s.size()) {}
  ~Output() { s_.resize(pos_); }

  // Room for n more bytes; returns where to write.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (s_.size() - pos_ < n) grow(n);
    return s_.data() + pos_;
  }
  void advance(char* end) { pos_ = static_cast<std::size_t>(end - s_.data()); }
  std::size_t pos() const { return pos_; }
  // What was written from `from` on.
  std::string_view since(std::size_t from) const { return {s_.data() + from, pos_ - from}; }
  [[gnu::always_inline]] void put(std::string_view t) {
    char* o = room(t.size());
    __builtin_memcpy(o, t.data(), t.size());
    pos_ += t.size();
  }
  void reserve(std::size_t n) {
    if (n > s_.capacity()) {
      s_.reserve(n);
      adviseHugePages();
    }
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    // Resize (and so write) ahead in steps that grow with the output, up to 4 MB.
    std::size_t step = std::clamp<std::size_t>(pos_, std::size_t{4} << 10, std::size_t{4} << 20);
    std::size_t want = pos_ + n + step;
    if (want > s_.capacity()) reserve(std::max(want, s_.capacity() + s_.capacity() / 2));
    s_.resize(std::min(s_.capacity(), want));
  }

  // The buffer is written once, front to back: large pages make its first touch far cheaper.
  void adviseHugePages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kPage = 4096;
    auto begin = (reinterpret_cast<uintptr_t>(s_.data()) + kPage - 1) & ~(kPage - 1);
    auto end = (reinterpret_cast<uintptr_t>(s_.data()) + s_.capacity()) & ~(kPage - 1);
    if (end > begin + (uintptr_t{2} << 20))
      madvise(s_.data() + (begin - reinterpret_cast<uintptr_t>(s_.data())), end - begin,
              MADV_HUGEPAGE);
#endif
  }

  std::string& s_;
  std::size_t pos_;
};

// Surrogates in [first, last) all paired.
bool validUtf16(const unsigned char* p, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    unsigned char hi = p[2 * i];
    if (hi < 0xD8 || hi > 0xDF) continue;
    if (hi >= 0xDC || i + 1 >= last) return false;
    unsigned char next = p[2 * i + 2];
    if (next < 0xDC || next > 0xDF) return false;
    ++i;
  }
  return true;
}

// Where the last path component of UTF-16BE units [first, last) begins: after the last "/".
std::size_t lastComponentStart(const unsigned char* p, std::size_t first, std::size_t last) {
  for (std::size_t i = last; i > first; --i) {
    if (p[2 * (i - 1)] == 0 && p[2 * (i - 1) + 1] == '/') return i;
  }
  return first;
}

// A text field as the page receives it (writeText's rules: NUL units trimmed, the last path
// component, the empty text when it does not decode), as UTF-16 code units, into `out`.
void textUnits(Bytes payload, bool lastComponent, std::u16string& out) {
  out.clear();
  if (payload.size() % 2 != 0) return;
  const unsigned char* p = payload.data();
  std::size_t first = 0, last = payload.size() / 2;
  text::trimNulUnits(p, first, last);
  if (!validUtf16(p, first, last)) return;
  if (lastComponent) first = lastComponentStart(p, first, last);
  out.resize(last - first);
  for (std::size_t i = first; i < last; ++i) {
    out[i - first] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  }
}

// `ascii`: characters beyond ASCII as \u escapes (utf16beToUtf8).
void writeText(Output& out, Bytes payload, bool lastComponent, bool ascii = false) {
  std::size_t units = payload.size() / 2;
  char* o = out.room(6 * units + 2);
  char* start = o;
  *o++ = '"';
  if (payload.size() % 2 == 0) {
    const unsigned char* p = payload.data();
    std::size_t first = 0, last = units;
    text::trimNulUnits(p, first, last);
    bool ok = true;
    if (lastComponent) {
      // The folders must decode too, though only the file's name is written.
      const std::size_t name = lastComponentStart(p, first, last);
      if (name > first) ok = validUtf16(p, first, name - 1);
      first = name;
    }
    char* end = !ok     ? nullptr
                : ascii ? text::utf16beToUtf8<true, true>(p + 2 * first, last - first, o)
                        : text::utf16beToUtf8<true>(p + 2 * first, last - first, o);
    o = end ? end : start + 1;  // text that does not decode is the empty string
  }
  *o++ = '"';
  out.advance(o);
}

void writeInteger(Output& out, int64_t v) {
  char* o = out.room(24);
  o = std::to_chars(o, o + 24, v).ptr;
  out.advance(o);
}

void writeNumber(Output& out, double v) {
  if (!std::isfinite(v)) v = 0;
  if (v == std::trunc(v) && std::fabs(v) < 1e15) return writeInteger(out, static_cast<int64_t>(v));
  char* o = out.room(32);
  o = std::to_chars(o, o + 32, v).ptr;
  out.advance(o);
}

// A track's fields by tag (the last slot takes the tags not passed on), and which are present.
struct TrackFields {
  Bytes fields[kFieldCount + 1];
  unsigned present = 0;

  explicit TrackFields(Bytes payload) {
    ChunkCursor cursor(payload);
    while (auto field = cursor.next()) {
      int index = fieldIndex(field->tag);
      fields[index] = field->payload;  // a repeated tag: the later field wins
      present |= 1u << index;
    }
  }
  bool has(int i) const { return present & (1u << i); }
  // Present and taken: an empty "bmis" or "bply" is left out.
  bool passedOn(int i) const {
    return has(i) && !((i == kBmis || i == kBply) && fields[i].empty());
  }
};

// Field i of a track as its JSON value.
void writeValue(Output& out, const TrackFields& track, int i, bool ascii) {
  if (i <= kTlen) {
    writeText(out, track.fields[i], i == kPfil, ascii);
  } else if (i == kUtpc || i == kUadd) {
    // Big-endian, up to 8 bytes; only a full 8-byte value with its top bit set is negative.
    writeInteger(out, static_cast<int64_t>(bigEndianPrefix(track.fields[i])));
  } else {
    writeInteger(out, track.fields[i][0]);
  }
}

// Calls visit(track, k) for the k-th track of the file, in file order, and counts them.
template <class Visit>
LibraryStats walkTracks(std::span<const unsigned char> bytes, Visit&& visit) {
  LibraryStats stats;
  ChunkCursor top(bytes);
  while (auto chunk = top.next()) {
    if (chunk->tag != tagValue("otrk")) continue;
    const TrackFields track(chunk->payload);
    if (track.has(kUtpc)) stats.sawPlays = true;
    visit(track, stats.tracks++);
  }
  stats.complete = !top.cutOff();
  return stats;
}

}  // namespace

LibraryStats decodeLibrary(std::span<const unsigned char> bytes, double mtime, std::string& json) {
  Output out(json);
  // Track documents run at roughly half the size of the file (UTF-16 becomes mostly ASCII and
  // most tags are dropped); growing covers the rest.
  out.reserve(json.size() + bytes.size() / 2 + 4096);
  out.put("{\"mtime\":");
  writeNumber(out, mtime);
  out.put(",\"tracks\":[");

  LibraryStats stats = walkTracks(bytes, [&out](const TrackFields& track, std::size_t k) {
    out.put(k == 0 ? "{" : ",{");
    bool firstField = true;
    for (int i = 0; i < kFieldCount; ++i) {
      if (!track.passedOn(i)) continue;
      if (!firstField) out.put(",");
      firstField = false;
      out.put(kKeys[i]);
      writeValue(out, track, i, false);
    }
    out.put("}");
  });
  out.put(stats.sawPlays ? "],\"sawPlays\":true}" : "],\"sawPlays\":false}");
  return stats;
}

namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view v) const { return std::hash<std::string_view>{}(v); }
};

// Indexes into `count` values as the JSON string the page decodes: two characters per index
// (three when there are more than 91 * 91 values), each a digit of base 91 written with the
// printable characters from "#" to "~" but the backslash, so nothing needs escaping; spaces for
// -1. The page reads one such string far faster than the same indexes as numbers.
std::string indexText(const std::vector<int32_t>& indexes, long count) {
  constexpr long kBase = 91;
  const int width = count <= kBase * kBase ? 2 : 3;
  static constexpr auto kDigits = [] {
    std::array<char, kBase> d{};
    int k = 0;
    for (int c = '#'; c <= '~'; ++c) {
      if (c != '\\') d[k++] = static_cast<char>(c);
    }
    return d;
  }();
  std::string out(indexes.size() * width + 2, ' ');
  out.front() = '"';
  out.back() = '"';
  char* o = out.data() + 1;
  for (int32_t v : indexes) {
    if (v >= 0) {
      for (int k = width - 1; k >= 0; --k, v /= kBase) o[k] = kDigits[v % kBase];
    }
    o += width;
  }
  return out;
}

// A text column whose values repeat (genres, keys, years, artists) goes as its distinct values
// and one index per track: a smaller text, and far fewer strings for the page to make and keep.
class Distinct {
 public:
  // Notes the next track's value (its JSON text); `tracks` counts the tracks so far, this one
  // included. The column gives up once it shows it is not worth it (more than half its values
  // distinct).
  void add(std::string_view value, std::size_t tracks) {
    if (given_) return;
    auto it = index_.find(value);
    if (it != index_.end()) return put(it->second);
    if (index_.size() >= 4096 && index_.size() * 2 > tracks) {
      given_ = true;
      index_ = {};
      values_ = {};
      indexes_ = {};
      return;
    }
    if (!values_.empty()) values_ += ',';
    values_ += value;
    const long next = static_cast<long>(index_.size());
    index_.emplace(std::string(value), next);
    put(next);
  }
  // Notes a track without the tag.
  void addNone() {
    if (!given_) put(-1);
  }
  // Worth it when at most half the values are distinct, and then fewer than 91 * 91 * 91
  // (indexText writes up to three digits).
  bool worth(std::size_t tracks) const {
    return !given_ && index_.size() * 2 <= tracks && index_.size() <= std::size_t{91} * 91 * 91;
  }
  const std::string& values() const { return values_; }
  // The indexes as one text (indexText), which the page reads far faster than as many numbers.
  std::string indexes() const { return indexText(indexes_, static_cast<long>(index_.size())); }
  std::size_t size() const { return indexes_.size() * 3; }

 private:
  void put(long k) { indexes_.push_back(static_cast<int32_t>(k)); }

  std::unordered_map<std::string, long, TextHash, std::equal_to<>> index_;
  std::string values_;            // the distinct values' JSON texts, comma-separated
  std::vector<int32_t> indexes_;  // one index per track so far, -1 for none
  bool given_ = false;
};

// The tracks grouped into songs by the page's own rules (text/song_key.h), so a big library
// reaches the page grouped: per track the index of its song (-1: no title, nothing to group),
// songs numbered in the order their first track comes; per song its group key.
class SongGroups {
 public:
  // Track k.
  void add(const TrackFields& track, std::size_t k) {
    // The track's texts go through buffers kept from one track to the next.
    textUnits(track.has(kTsng) ? track.fields[kTsng] : Bytes(), false, title_);
    std::u16string_view name = text::pageTrim(title_);
    if (name.empty() && track.has(kPfil)) {
      textUnits(track.fields[kPfil], true, file_);
      name = text::fileTitle(file_);
      // The name it shows by, so the page need not wait for the file names to show it.
      if (!name.empty()) {
        char number[24];
        titles_ += titles_.empty() ? "\"" : ",\"";
        titles_.append(number, std::to_chars(number, number + sizeof number, k).ptr);
        titles_ += "\":";
        literal(name, titles_);
      }
    }
    if (name.empty()) {
      indexes_.push_back(-1);
      return;
    }
    textUnits(track.has(kTart) ? track.fields[kTart] : Bytes(), false, artist_);
    std::u16string key = text::coreTitle(name);
    if (key.empty()) key = text::pageTrim(text::pageFold(name));
    key.push_back(u'|');
    key += mainArtist(text::pageTrim(artist_));
    auto [it, added] = songs_.try_emplace(std::move(key), static_cast<long>(songs_.size()));
    if (added) {
      if (!keys_.empty()) keys_ += ',';
      literal(it->first, keys_);
    }
    indexes_.push_back(static_cast<int32_t>(it->second));
  }

  std::size_t size() const { return indexes_.size() * 3 + keys_.size() + titles_.size() + 40; }

  void write(Output& out) const {
    out.put(",\"groups\":{\"i\":");
    out.put(indexText(indexes_, static_cast<long>(songs_.size())));
    out.put(",\"k\":[");
    out.put(keys_);
    out.put("],\"t\":{");
    out.put(titles_);
    out.put("}}");
  }

 private:
  // Credits repeat: each one's main artist is worked out once.
  const std::u16string& mainArtist(std::u16string_view artist) {
    auto it = mains_.find(artist);
    if (it == mains_.end()) it = mains_.emplace(artist, text::mainArtist(artist)).first;
    return it->second;
  }

  // A JSON string of plain ASCII, other units as \u escapes, like the columns.
  static void literal(std::u16string_view units, std::string& to) {
    const std::size_t start = to.size();
    to.resize(start + units.size() * 6 + 2);
    char* o = to.data() + start;
    *o++ = '"';
    for (char16_t u : units) {
      o = u < 0x80 ? text::escapeByte(o, static_cast<unsigned char>(u)) : text::escapeUnit(o, u);
    }
    *o++ = '"';
    to.resize(static_cast<std::size_t>(o - to.data()));
  }

  struct UnitsHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view v) const {
      return std::hash<std::u16string_view>{}(v);
    }
  };
  std::unordered_map<std::u16string, long, UnitsHash, std::equal_to<>> songs_;
  std::unordered_map<std::u16string, std::u16string, UnitsHash, std::equal_to<>> mains_;
  std::u16string title_, file_, artist_;
  std::vector<int32_t> indexes_;  // one song index per track so far, -1 for none
  std::string keys_;              // the songs' group keys as JSON texts, comma-separated
  std::string titles_;            // "track":"name" of the tracks without a title of their own
};

}  // namespace

LibraryStats decodeLibraryColumns(std::span<const unsigned char> bytes, double mtime,
                                  std::string& json, std::vector<ColumnSpan>* spans) {
  LibraryStats stats;
  std::string columns[kFieldCount];
  bool any[kFieldCount] = {};
  // Text columns also as distinct values and indexes (-1 for a track without the tag).
  constexpr int kTexts = kTlen + 1;
  Distinct distinct[kTexts];
  SongGroups groups;
  {
    // One output per tag; every track writes a value or null to each, so value k of every
    // column belongs to track k.
    std::optional<Output> outs[kFieldCount];
    for (int i = 0; i < kFieldCount; ++i) outs[i].emplace(columns[i]);
    stats = walkTracks(bytes, [&](const TrackFields& track, std::size_t k) {
      groups.add(track, k);
      for (int i = 0; i < kFieldCount; ++i) {
        Output& out = *outs[i];
        if (k != 0) out.put(",");
        if (!track.passedOn(i)) {
          out.put("null");
          if (i < kTexts) distinct[i].addNone();
          continue;
        }
        any[i] = true;
        const std::size_t from = out.pos();
        writeValue(out, track, i, true);
        if (i < kTexts) distinct[i].add(out.since(from), k + 1);
      }
    });
  }
  std::size_t size = 96;
  for (const auto& column : columns) size += column.size() + 12;
  for (int i = 0; i < kTexts; ++i) size += distinct[i].values().size() + distinct[i].size() + 16;
  size += groups.size();
  Output out(json);
  out.reserve(json.size() + size);
  out.put("{\"mtime\":");
  writeNumber(out, mtime);
  out.put(stats.sawPlays ? ",\"sawPlays\":true,\"n\":" : ",\"sawPlays\":false,\"n\":");
  writeInteger(out, static_cast<int64_t>(stats.tracks));
  out.put(",\"cols\":{");
  bool firstColumn = true;
  for (int i = 0; i < kFieldCount; ++i) {
    if (!any[i]) continue;  // a tag no track has is left out
    if (!firstColumn) out.put(",");
    firstColumn = false;
    const std::size_t begin = out.pos();
    out.put(kKeys[i]);
    if (i < kTexts && distinct[i].worth(stats.tracks)) {
      out.put("{\"d\":[");
      out.put(distinct[i].values());
      out.put("],\"i\":");
      out.put(distinct[i].indexes());
      out.put("}");
    } else {
      out.put("[");
      out.put(columns[i]);
      out.put("]");
    }
    if (spans) spans->push_back({begin, out.pos()});
  }
  out.put("}");
  groups.write(out);
  out.put("}");
  return stats;
}

}  // namespace vantrel::serato
