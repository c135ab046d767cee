#include "serato/library.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serato/chunk.h"
#include "serato/tags.h"
#include "songs/song_key.h"
#include "text/json.h"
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

// A field's tag and its key in the JSON forms, "tsng" and "\"tsng\":", in one text.
struct FieldName {
  char key[7];
  constexpr std::string_view tag() const { return {key + 1, 4}; }
  constexpr std::string_view jsonKey() const { return {key, 7}; }
};
constexpr FieldName named(const char (&tag)[5]) {
  return {{'"', tag[0], tag[1], tag[2], tag[3], '"', ':'}};
}
constexpr FieldName kNames[kFieldCount] = {
    named(tags::kTitle),  named(tags::kArtist),    named(tags::kGenre),     named(tags::kBpm),
    named(tags::kKey),    named(tags::kYear),      named(tags::kAddedText), named(tags::kFile),
    named(tags::kLength), named(tags::kPlayCount), named(tags::kAdded),     named(tags::kMissing),
    named(tags::kPlayed)};
// The fields the code treats apart are where the enum says.
static_assert(kNames[kPfil].tag() == tags::kFile && kNames[kTlen].tag() == tags::kLength &&
              kNames[kUtpc].tag() == tags::kPlayCount && kNames[kUadd].tag() == tags::kAdded &&
              kNames[kBmis].tag() == tags::kMissing && kNames[kBply].tag() == tags::kPlayed);

// Tag -> field without branches: a multiplicative hash that spreads the 13 tags over 16
// slots with no collisions; a tag that is not the slot's own lands in the spare slot.
constexpr uint32_t kHashMultiplier = 0x6ec15d39;
constexpr unsigned slotOf(uint32_t tag) { return (tag * kHashMultiplier) >> 28; }

struct Slot {
  uint32_t tag = 0;
  uint8_t field = kFieldCount;
};

constexpr std::array<Slot, 16> kSlots = [] {
  std::array<Slot, 16> slots{};
  for (int i = 0; i < kFieldCount; ++i) {
    const std::string_view name = kNames[i].tag();
    uint32_t tag = (uint32_t(static_cast<unsigned char>(name[0])) << 24) |
                   (uint32_t(static_cast<unsigned char>(name[1])) << 16) |
                   (uint32_t(static_cast<unsigned char>(name[2])) << 8) |
                   uint32_t(static_cast<unsigned char>(name[3]));
    slots[slotOf(tag)] = Slot{tag, static_cast<uint8_t>(i)};
  }
  return slots;
}();

constexpr int fieldIndex(uint32_t tag) {
  const Slot& s = kSlots[slotOf(tag)];
  return s.tag == tag ? int{s.field} : int{kFieldCount};
}

static_assert(fieldIndex(tagValue(tags::kTitle)) == kTsng &&
              fieldIndex(tagValue(tags::kPlayed)) == kBply &&
              fieldIndex(tagValue(tags::kFile)) == kPfil &&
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
    // An empty view may have no data at all, which memcpy must not be given.
    if (!t.empty()) __builtin_memcpy(o, t.data(), t.size());
    pos_ += t.size();
  }
  void reserve(std::size_t n) {
    if (n <= s_.capacity()) return;
    // A large text is asked for in whole large pages (less the allocator's header), which the
    // allocator maps on a large-page boundary: then every page of it can be a large one.
    constexpr std::size_t kLarge = std::size_t{2} << 20;
    if (n >= kLarge) n = ((n + 64 + kLarge - 1) & ~(kLarge - 1)) - 64;
    s_.reserve(n);
    adviseHugePages();
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    // Resize (and so write) ahead in steps that grow with the output, up to 4 MB.
    std::size_t step = std::clamp<std::size_t>(pos_, std::size_t{4} << 10, std::size_t{4} << 20);
    std::size_t want = pos_ + n + step;
    // Only a write that does not fit moves the text; the step ahead stops at the capacity.
    if (pos_ + n > s_.capacity()) reserve(std::max(want, s_.capacity() + s_.capacity() / 2));
    s_.resize(std::min(s_.capacity(), want));
  }

  // The buffer is written once, front to back: large pages make its first touch far cheaper.
  void adviseHugePages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // The pages the text lies on, the first and last whole: advice is only a hint, and the
    // allocator's header beside the text is this same block's.
    constexpr uintptr_t kPage = 4096;
    const auto at = reinterpret_cast<uintptr_t>(s_.data());
    const uintptr_t begin = at & ~(kPage - 1);
    const uintptr_t end = (at + s_.capacity() + kPage - 1) & ~(kPage - 1);
    // madvise takes a page-aligned address, which only integer rounding gives.
    if (end - begin >= (uintptr_t{2} << 20))
      madvise(reinterpret_cast<void*>(begin),  // NOLINT(performance-no-int-to-ptr)
              end - begin, MADV_HUGEPAGE);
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

// Room textTo needs for a field's payload.
std::size_t textRoom(Bytes payload) { return 6 * (payload.size() / 2) + 2; }

// A text field as a JSON string at `o`, which has textRoom(payload) bytes; returns its end.
// `ascii`: characters beyond ASCII as \u escapes (utf16beToUtf8).
char* textTo(char* o, Bytes payload, bool lastComponent, bool ascii) {
  std::size_t units = payload.size() / 2;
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
  return o;
}

void writeText(Output& out, Bytes payload, bool lastComponent, bool ascii = false) {
  out.advance(textTo(out.room(textRoom(payload)), payload, lastComponent, ascii));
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
    if (chunk->tag != tagValue(tags::kTrack)) continue;
    const TrackFields track(chunk->payload);
    if (track.has(kUtpc)) stats.sawPlays = true;
    visit(track, stats.tracks++);
  }
  stats.complete = !top.cutOff();
  return stats;
}

// Track k of the document {"mtime":..,"tracks":[..]}.
void writeTrack(Output& out, const TrackFields& track, std::size_t k) {
  out.put(k == 0 ? "{" : ",{");
  bool firstField = true;
  for (int i = 0; i < kFieldCount; ++i) {
    if (!track.passedOn(i)) continue;
    if (!firstField) out.put(",");
    firstField = false;
    out.put(kNames[i].jsonKey());
    writeValue(out, track, i, false);
  }
  out.put("}");
}

}  // namespace

LibraryStats decodeLibrary(std::span<const unsigned char> bytes, double mtime, std::string& json) {
  const std::span<const unsigned char> one[] = {bytes};
  return decodeLibrary(one, mtime, json);
}

LibraryStats decodeLibrary(std::span<const std::span<const unsigned char>> files, double mtime,
                           std::string& json) {
  Output out(json);
  // Track documents run at roughly half the size of the file (UTF-16 becomes mostly ASCII and
  // most tags are dropped); growing covers the rest.
  std::size_t bytes = 0;
  for (const auto& file : files) bytes += file.size();
  out.reserve(json.size() + bytes / 2 + 4096);
  out.put("{\"mtime\":");
  writeNumber(out, mtime);
  out.put(",\"tracks\":[");

  LibraryStats stats;
  std::size_t before = 0;  // tracks of the files before
  for (const auto& file : files) {
    const LibraryStats one = walkTracks(
        file, [&](const TrackFields& track, std::size_t k) { writeTrack(out, track, before + k); });
    before += one.tracks;
    stats.tracks += one.tracks;
    stats.sawPlays = stats.sawPlays || one.sawPlays;
    stats.complete = stats.complete && one.complete;
  }
  out.put(stats.sawPlays ? "],\"sawPlays\":true}" : "],\"sawPlays\":false}");
  return stats;
}

namespace {

// Indexes into `count` values as the JSON string the page decodes: two characters per index
// (three when there are more than 91 * 91 values), each a digit of base 91 written with the
// printable characters from "#" to "~" but the backslash, so nothing needs escaping; spaces for
// -1. The page reads one such string far faster than the same indexes as numbers.
int indexWidth(std::size_t count) { return count <= std::size_t{91} * 91 ? 2 : 3; }

void writeIndexes(Output& out, const std::vector<int32_t>& indexes, std::size_t count) {
  constexpr int kBase = 91;
  static constexpr auto kDigits = [] {
    std::array<char, kBase> d{};
    int k = 0;
    for (int c = '#'; c <= '~'; ++c) {
      if (c != '\\') d[k++] = static_cast<char>(c);
    }
    return d;
  }();
  const int width = indexWidth(count);
  char* o = out.room(indexes.size() * width + 2);
  *o++ = '"';
  for (int32_t v : indexes) {
    if (v < 0) {
      for (int k = 0; k < width; ++k) o[k] = ' ';
    } else {
      for (int k = width - 1; k >= 0; --k, v /= kBase) o[k] = kDigits[v % kBase];
    }
    o += width;
  }
  *o++ = '"';
  out.advance(o);
}

// ---- The binary form (kLibraryBinaryMagic) ----

// Little-endian output for the binary form, straight into the caller's string.
class Binary {
 public:
  explicit Binary(std::string& s) : out_(s) {}
  void reserve(std::size_t n) { out_.reserve(out_.pos() + n); }
  void u8(unsigned v) {
    const char c = static_cast<char>(v);
    out_.put({&c, 1});
  }
  void u32(uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out_.put({b, 4});
  }
  void bytes(std::string_view b) { out_.put(b); }
  // The values' low `width` bytes each.
  void values(const std::vector<int64_t>& v, int width) {
    char* o = out_.room(v.size() * std::size_t(width));
    for (int64_t x : v) {
      const auto u = static_cast<uint64_t>(x);
      for (int k = 0; k < width; ++k) *o++ = static_cast<char>(u >> (8 * k));
    }
    out_.advance(o);
  }
  void f64(double v) {
    uint64_t u;
    __builtin_memcpy(&u, &v, 8);
    u32(static_cast<uint32_t>(u));
    u32(static_cast<uint32_t>(u >> 32));
  }

 private:
  Output out_;
};

// A text blob as it is built: UTF-8 back to back and the UTF-16 end of each text.
struct Blob {
  std::string text;
  std::vector<uint32_t> ends{0};
  uint32_t units = 0;

  // One JSON string literal as the columns keep it (quotes included; the encoder's escapes:
  // \uXXXX, \" and the like), its text appended.
  void addLiteral(std::string_view lit) {
    const std::size_t last = lit.size() - 1;  // the closing quote
    std::size_t i = 1;
    while (i < last) {
      // A run without escapes goes in whole: continuation bytes add no unit, a 4-byte
      // sequence's lead adds two.
      const void* stop = std::memchr(lit.data() + i, '\\', last - i);
      const std::size_t j =
          stop ? static_cast<std::size_t>(static_cast<const char*>(stop) - lit.data()) : last;
      if (j > i) {
        text.append(lit.data() + i, j - i);
        for (std::size_t k = i; k < j; ++k) {
          const auto b = static_cast<unsigned char>(lit[k]);
          units += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
        }
        i = j;
        continue;
      }
      const char e = lit[i + 1];
      i += 2;
      if (e != 'u') {
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        const std::size_t k = kFrom.find(e);
        text += k == std::string_view::npos ? e : kTo[k];
        units += 1;
        continue;
      }
      const unsigned u = hex4(lit.substr(i));
      i += 4;
      if (u >= 0xD800 && u < 0xDC00 && i + 6 <= last && lit[i] == '\\' && lit[i + 1] == 'u') {
        const unsigned low = hex4(lit.substr(i + 2));
        if (low >= 0xDC00 && low < 0xE000) {
          i += 6;
          putCode(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      // The encoder writes no unpaired surrogate; should one come, it reads as U+FFFD.
      putCode(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    ends.push_back(units);
  }
  void addNone() { ends.push_back(units); }

  void write(Binary& out) const {
    out.u32(static_cast<uint32_t>(text.size()));
    out.bytes(text);
  }
  void writeEnds(Binary& out) const {
    for (uint32_t e : ends) out.u32(e);
  }

 private:
  static unsigned hex4(std::string_view h) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4 && k < h.size(); ++k) {
      const char c = h[k];
      v = v * 16 + unsigned(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
  }
  void putCode(unsigned u) {
    if (u < 0x80) {
      text += char(u);
    } else if (u < 0x800) {
      text += char(0xC0 | (u >> 6));
      text += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      text += char(0xE0 | (u >> 12));
      text += char(0x80 | ((u >> 6) & 0x3F));
      text += char(0x80 | (u & 0x3F));
    } else {
      text += char(0xF0 | (u >> 18));
      text += char(0x80 | ((u >> 12) & 0x3F));
      text += char(0x80 | ((u >> 6) & 0x3F));
      text += char(0x80 | (u & 0x3F));
    }
    units += u >= 0x10000 ? 2 : 1;
  }
};

// Unsigned indexes, each one more than the index (0 for none), in the fewest bytes that hold
// `count` + 1 values: the width, then the values.
void writeBinaryIndexes(Binary& out, const std::vector<int32_t>& indexes, std::size_t count) {
  const int width = count < 0xFF ? 1 : count < 0xFFFF ? 2 : 4;
  out.u8(static_cast<unsigned>(width));
  std::vector<int64_t> v(indexes.begin(), indexes.end());
  for (auto& x : v) x = x < 0 ? 0 : x + 1;
  out.values(v, width);
}

// The values of a comma-separated JSON list (texts, integers and nulls, as the columns keep
// them), in order: each(value), the value's own text.
template <class Each>
void eachListValue(std::string_view list, Each&& each) {
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t end = i;
    if (list[i] == '"') {
      for (end = i + 1; end < list.size() && list[end] != '"'; ++end) {
        if (list[end] == '\\') ++end;
      }
      ++end;
    } else {
      end = std::min(list.find(',', i), list.size());
    }
    each(list.substr(i, end - i));
    i = end + 1;  // past the comma
  }
}

// Memory for the large buffers below. On Linux, blocks of 2 MB and more are mapped whole and
// advised for huge pages: the encoder writes tens of megabytes once, and first touching them a
// small page at a time costs more than the writing (a 16 MB buffer measured 90 ms in small
// pages, 1.5 ms in large ones on a virtual machine). A multiple of 2 MB is mapped on a 2 MB
// boundary, so every page of it can be large.
struct BlockFree {
  std::size_t mapped = 0;  // mapping length, 0 when the block came from the heap
  void operator()(char* p) const {
#ifdef __linux__
    if (mapped) {
      munmap(p, mapped);
      return;
    }
#endif
    delete[] p;
  }
};
using Block = std::unique_ptr<char[], BlockFree>;

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// At least n bytes, uninitialised.
Block newBlock(std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= kHugePage) {
    const std::size_t length = (n + kHugePage - 1) & ~(kHugePage - 1);
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, length, MADV_HUGEPAGE);
    return Block(static_cast<char*>(p), BlockFree{length});
  }
#endif
  return Block(new char[n], BlockFree{});
}

// Text written once, front to back, into blocks that never move: a column grows without the
// copies (and the zeroed capacity) of a regrown string, and each block is freed as soon as it
// has been copied into the document.
class Chain {
 public:
  // Blocks start at `bytes` (a large library's columns start at a large page).
  void firstBlock(std::size_t bytes) { next_ = bytes; }

  // Room for n more bytes; returns where to write.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
    return at_;
  }
  void advance(char* to) { at_ = to; }
  void put(std::string_view t) {
    char* o = room(t.size());
    if (!t.empty()) __builtin_memcpy(o, t.data(), t.size());
    at_ = o + t.size();
  }
  std::size_t size() const { return full_ + static_cast<std::size_t>(at_ - start_); }

  // The whole text, the blocks freed.
  std::string take() {
    std::string all;
    {
      Output out(all);
      out.reserve(size());
      moveTo(out);
    }
    return all;
  }

  // Appends the text to `out`, freeing the blocks on the way.
  void moveTo(Output& out) {
    seal();
    for (auto& [block, used] : blocks_) {
      out.put({block.get(), used});
      block.reset();
    }
    blocks_.clear();
    full_ = 0;
    start_ = at_ = end_ = nullptr;
  }

 private:
  void seal() {
    if (!blocks_.empty()) blocks_.back().second = static_cast<std::size_t>(at_ - start_);
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    seal();
    full_ = size();
    // Blocks double up to a large page: a small library takes little, a large one few blocks.
    const std::size_t want = std::max(n, next_);
    next_ = std::min(2 * next_, kHugePage);
    blocks_.emplace_back(newBlock(want), 0);
    start_ = at_ = blocks_.back().first.get();
    end_ = start_ + want;
  }

  std::vector<std::pair<Block, std::size_t>> blocks_;  // block, bytes used
  std::size_t next_ = std::size_t{16} << 10;
  std::size_t full_ = 0;  // bytes in the blocks before the current one
  char* start_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// A growable buffer that is never zeroed: what it holds was written.
class Buffer {
 public:
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (cap_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void advance(char* to) { size_ = static_cast<std::size_t>(to - data_.get()); }
  std::size_t size() const { return size_; }
  char* data() { return data_.get(); }
  std::string_view view(std::size_t at, std::size_t n) const { return {data_.get() + at, n}; }
  void reserve(std::size_t n) {
    if (n > cap_) grow(n - size_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t cap = std::max(size_ + n, std::max<std::size_t>(2 * cap_, 4096));
    Block bigger = newBlock(cap);
    if (size_) __builtin_memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }

  Block data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

uint64_t hashText(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = s.size() * kMul;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  if (n) __builtin_memcpy(&w, p, n);
  h = (h ^ w) * kMul;
  return h ^ (h >> 32);
}

// Distinct JSON texts, comma-separated in one buffer, numbered in the order they came, with no
// allocation per text. A candidate is written where it would stay, and taken back when the set
// holds it already.
class TextSet {
 public:
  // Where to write a candidate of at most n bytes.
  char* room(std::size_t n) {
    char* o = text_.room(n + 1);
    if (!starts_.empty()) *o++ = ',';
    return o;
  }
  // The candidate written from room() to `end`: its number if the set holds it already, else
  // nothing, and then the candidate is kept only by keepCandidate().
  std::optional<uint32_t> lookUp(const char* end) {
    pendingAt_ = text_.size() + (starts_.empty() ? 0 : 1);
    pending_ = text_.view(pendingAt_, static_cast<std::size_t>(end - text_.data()) - pendingAt_);
    pendingHash_ = hashText(pending_);
    pendingSlot_ = find(pending_, pendingHash_);
    if (*pendingSlot_) return *pendingSlot_ - 1;
    return std::nullopt;
  }
  // The candidate's number, kept if it is new.
  uint32_t add(const char* end) {
    if (auto known = lookUp(end)) return *known;
    return keepCandidate();
  }
  std::string_view candidate() const { return pending_; }
  uint32_t keepCandidate() { return keep(pendingAt_, pending_.size(), pendingHash_, pendingSlot_); }

  std::size_t count() const { return starts_.size(); }
  std::string_view value(std::size_t i) const {
    const std::size_t at = starts_[i];
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : text_.size();
    return text_.view(at, end - at);
  }
  std::string_view text() const { return text_.view(0, text_.size()); }
  // Room for this many texts of so many bytes in all.
  void reserve(std::size_t texts, std::size_t bytes) {
    starts_.reserve(texts);
    hashes_.reserve(texts);
    if (bytes) text_.reserve(bytes);
  }

 private:
  uint32_t keep(std::size_t at, std::size_t size, uint64_t hash, uint32_t* slot) {
    text_.advance(text_.data() + at + size);
    const auto number = static_cast<uint32_t>(starts_.size());
    starts_.push_back(at);
    hashes_.push_back(hash);
    *slot = number + 1;
    if (2 * starts_.size() > slots_.size()) rehash();
    return number;
  }

  // The slot holding this text (its number + 1), or the empty slot where it would go.
  uint32_t* find(std::string_view v, uint64_t hash) {
    if (slots_.empty()) slots_.assign(1024, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      uint32_t& slot = slots_[s];
      if (!slot || (hashes_[slot - 1] == hash && value(slot - 1) == v)) return &slot;
    }
  }

  void rehash() {
    std::vector<uint32_t> bigger(slots_.size() * 2, 0);
    const std::size_t mask = bigger.size() - 1;
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
      std::size_t s = hashes_[i] & mask;
      while (bigger[s]) s = (s + 1) & mask;
      bigger[s] = static_cast<uint32_t>(i + 1);
    }
    slots_ = std::move(bigger);
  }

  Buffer text_;
  std::vector<std::size_t> starts_;  // where each text starts in text_
  std::vector<uint64_t> hashes_;     // and its hash
  std::vector<uint32_t> slots_;      // open addressing over the texts: number + 1, 0 free
  std::size_t pendingAt_ = 0;
  std::string_view pending_;
  uint64_t pendingHash_ = 0;
  uint32_t* pendingSlot_ = nullptr;
};

// A column of text: its values in track order, or, while they repeat (genres, keys, years,
// artists), its distinct values and one index per track, a smaller text and far fewer strings
// for the page to make and keep. The column gives up the distinct values once they show they
// are not worth it (more than half the values so far distinct, past 4096 of them) and from
// then on writes its values out in order.
class TextColumn {
 public:
  // Room for about `tracks` tracks of `bytes` of text.
  void expect(std::size_t tracks, std::size_t bytes) {
    indexes_.reserve(tracks);
    set_.reserve(tracks / 2 + 4096, 0);
    if (bytes >= kHugePage) array_.firstBlock(kHugePage);
  }

  // Track k's value.
  void add(Bytes payload, bool lastComponent, std::size_t k) {
    any_ = true;
    if (given_) {
      char* o = array_.room(textRoom(payload) + 1);
      if (k) *o++ = ',';
      array_.advance(textTo(o, payload, lastComponent, true));
      return;
    }
    char* o = set_.room(textRoom(payload));
    if (auto known = set_.lookUp(textTo(o, payload, lastComponent, true))) {
      indexes_.push_back(static_cast<int32_t>(*known));
      return;
    }
    const std::size_t count = set_.count();
    if (count >= 4096 && count * 2 > k + 1) return giveUp(k);
    indexes_.push_back(static_cast<int32_t>(set_.keepCandidate()));
  }

  // Track k has no value.
  void addNone(std::size_t k) {
    if (given_) {
      array_.put(k ? ",null" : "null");
    } else {
      indexes_.push_back(-1);
    }
  }

  bool any() const { return any_; }

  // The column after its key: {"d":[..],"i":".."} or [..]; `tracks` values.
  void write(Output& out, std::size_t tracks) {
    if (given_) {
      out.put("[");
      array_.moveTo(out);
      out.put("]");
    } else if (worth(tracks)) {
      out.put("{\"d\":[");
      out.put(set_.text());
      out.put("],\"i\":");
      writeIndexes(out, indexes_, set_.count());
      out.put("}");
    } else {
      out.put("[");
      for (std::size_t k = 0; k < indexes_.size(); ++k) {
        if (k) out.put(",");
        out.put(indexes_[k] < 0 ? std::string_view("null") : set_.value(indexes_[k]));
      }
      out.put("]");
    }
  }

  // The column in the binary form after its tag: kind 2 with distinct values, else kind 1.
  void writeBinary(Binary& out, std::size_t tracks) {
    Blob blob;
    // The texts take no more than their JSON literals.
    blob.text.reserve(given_ ? array_.size() : set_.text().size());
    blob.ends.reserve(given_ || !worth(tracks) ? tracks + 1 : set_.count() + 1);
    if (!given_ && worth(tracks)) {
      out.u8(2);
      for (std::size_t i = 0; i < set_.count(); ++i) blob.addLiteral(set_.value(i));
      // The width goes with the indexes, after the texts: a placeholder here.
      out.u8(0);
      out.u32(static_cast<uint32_t>(set_.count()));
      blob.write(out);
      blob.writeEnds(out);
      writeBinaryIndexes(out, indexes_, set_.count());
      return;
    }
    std::vector<uint32_t> none;
    auto add = [&](std::string_view v) {
      if (v == "null") {
        none.push_back(static_cast<uint32_t>(blob.ends.size() - 1));
        blob.addNone();
      } else {
        blob.addLiteral(v);
      }
    };
    if (given_) {
      eachListValue(array_.take(), add);
    } else {
      for (int32_t i : indexes_) add(i < 0 ? std::string_view("null") : set_.value(i));
    }
    out.u8(1);
    out.u8(0);
    out.u32(static_cast<uint32_t>(none.size()));
    for (uint32_t k : none) out.u32(k);
    blob.write(out);
    blob.writeEnds(out);
  }

  // Bytes write() takes, at most.
  std::size_t size(std::size_t tracks) const {
    if (given_) return array_.size() + 2;
    if (worth(tracks)) return set_.text().size() + indexes_.size() * 3 + 16;
    std::size_t size = 2;
    for (int32_t i : indexes_) size += (i < 0 ? 4 : set_.value(i).size()) + 1;
    return size;
  }

 private:
  // Worth it when at most half the values are distinct, and then fewer than 91 * 91 * 91
  // (writeIndexes writes up to three digits).
  bool worth(std::size_t tracks) const {
    return set_.count() * 2 <= tracks && set_.count() <= std::size_t{91} * 91 * 91;
  }

  // From track k (whose value is the set's candidate) on, the values go out in order: the k
  // before it are written out, and the distinct values let go.
  void giveUp(std::size_t k) {
    given_ = true;
    for (std::size_t j = 0; j < k; ++j) {
      array_.put(indexes_[j] < 0 ? std::string_view("null") : set_.value(indexes_[j]));
      array_.put(",");  // k > 0: 4096 values came before
    }
    array_.put(set_.candidate());
    set_ = {};
    indexes_ = {};
  }

  bool any_ = false;
  bool given_ = false;
  Chain array_;                   // once given up: the values in order, comma-separated
  TextSet set_;                   // until then: the distinct values
  std::vector<int32_t> indexes_;  // and one per track so far, -1 for none
};

// A column of numbers, in track order.
class NumberColumn {
 public:
  void expect(std::size_t bytes) {
    if (bytes >= kHugePage) text_.firstBlock(kHugePage);
  }
  void add(int64_t v, std::size_t k) {
    any_ = true;
    char* o = text_.room(25);
    if (k) *o++ = ',';
    text_.advance(std::to_chars(o, o + 24, v).ptr);
  }
  void addNone(std::size_t k) { text_.put(k ? ",null" : "null"); }
  bool any() const { return any_; }
  void write(Output& out) {
    out.put("[");
    text_.moveTo(out);
    out.put("]");
  }
  std::size_t size() const { return text_.size() + 2; }

  // The column in the binary form after its tag: kind 0, in the fewest bytes that hold every
  // value and leave the type's least value for none.
  void writeBinary(Binary& out, std::size_t tracks) {
    std::vector<int64_t> v;
    v.reserve(tracks);
    int64_t low = 0, high = 0;
    eachListValue(text_.take(), [&](std::string_view t) {
      if (t == "null") {
        v.push_back(INT64_MIN);
        return;
      }
      int64_t x = 0;
      std::from_chars(t.data(), t.data() + t.size(), x);
      low = std::min(low, x);
      high = std::max(high, x);
      v.push_back(x);
    });
    out.u8(0);
    int width = 8;
    for (int w : {1, 2, 4}) {
      const int64_t top = (int64_t{1} << (8 * w - 1)) - 1;
      if (low >= -top && high <= top) {
        width = w;
        break;
      }
    }
    out.u8(static_cast<unsigned>(width));
    if (width == 8) {
      for (int64_t x : v) out.f64(x == INT64_MIN ? std::nan("") : static_cast<double>(x));
      return;
    }
    const int64_t none = -(int64_t{1} << (8 * width - 1));
    for (auto& x : v) {
      if (x == INT64_MIN) x = none;
    }
    out.values(v, width);
  }

 private:
  bool any_ = false;
  Chain text_;
};

// UTF-16 units as the inside of a JSON string of plain ASCII, other units as \u escapes, like
// the columns; needs 6 bytes per unit.
char* literalTo(char* o, std::u16string_view units) {
  for (char16_t u : units) {
    o = u < 0x80 ? text::escapeByte(o, static_cast<unsigned char>(u)) : text::escapeUnit(o, u);
  }
  return o;
}

// The tracks grouped into songs by the page's own rules (songs/song_key.h), so a big library
// reaches the page grouped: per track the index of its song (-1: no title, nothing to group),
// songs numbered in the order their first track comes; per song its group key, kept as the
// JSON text the page is sent (one text per key, so the same set).
class SongGroups {
 public:
  void expect(std::size_t tracks, std::size_t keyBytes) {
    indexes_.reserve(tracks);
    songs_.reserve(tracks, keyBytes);
  }

  // Track k.
  void add(const TrackFields& track, std::size_t k) {
    // The track's texts go through buffers kept from one track to the next.
    textUnits(track.has(kTsng) ? track.fields[kTsng] : Bytes(), false, title_);
    std::u16string_view name = songs::pageTrim(title_);
    if (name.empty() && track.has(kPfil)) {
      textUnits(track.fields[kPfil], true, file_);
      name = songs::fileTitle(file_);
      // The name it shows by, so the page need not wait for the file names to show it.
      if (!name.empty()) {
        char number[24];
        titles_ += titles_.empty() ? "\"" : ",\"";
        titles_.append(number, std::to_chars(number, number + sizeof number, k).ptr);
        titles_ += "\":\"";
        const std::size_t at = titles_.size();
        titles_.resize(at + 6 * name.size());
        titles_.resize(
            static_cast<std::size_t>(literalTo(titles_.data() + at, name) - titles_.data()));
        titles_ += '"';
      }
    }
    if (name.empty()) {
      indexes_.push_back(-1);
      return;
    }
    textUnits(track.has(kTart) ? track.fields[kTart] : Bytes(), false, artist_);
    const std::u16string& key = keys_.of(name, songs::pageTrim(artist_));
    char* o = songs_.room(6 * key.size() + 2);
    *o++ = '"';
    o = literalTo(o, key);
    *o++ = '"';
    indexes_.push_back(static_cast<int32_t>(songs_.add(o)));
  }

  std::size_t size() const {
    return indexes_.size() * 3 + songs_.text().size() + titles_.size() + 40;
  }

  // The songs in the binary form.
  void writeBinary(Binary& out) const {
    Blob keys;
    for (std::size_t i = 0; i < songs_.count(); ++i) keys.addLiteral(songs_.value(i));
    out.u32(static_cast<uint32_t>(songs_.count()));
    keys.write(out);
    keys.writeEnds(out);
    writeBinaryIndexes(out, indexes_, songs_.count());
    // titles_ is "k":"name" pairs, comma-separated.
    std::vector<uint32_t> tracks;
    Blob names;
    std::string_view rest = titles_;
    while (!rest.empty()) {
      // "digits":"literal"
      const std::size_t colon = rest.find("\":\"");
      uint32_t k = 0;
      std::from_chars(rest.data() + 1, rest.data() + colon, k);
      std::size_t end = colon + 2;
      for (++end; end < rest.size() && rest[end] != '"'; ++end) {
        if (rest[end] == '\\') ++end;
      }
      tracks.push_back(k);
      names.addLiteral(rest.substr(colon + 2, end + 1 - (colon + 2)));
      rest.remove_prefix(std::min(rest.size(), end + 2));
    }
    out.u32(static_cast<uint32_t>(tracks.size()));
    for (uint32_t k : tracks) out.u32(k);
    names.write(out);
    names.writeEnds(out);
  }

  void write(Output& out) const {
    out.put(",\"groups\":{\"i\":");
    writeIndexes(out, indexes_, songs_.count());
    out.put(",\"k\":[");
    out.put(songs_.text());
    out.put("],\"t\":{");
    out.put(titles_);
    out.put("}}");
  }

 private:
  TextSet songs_;  // the songs' group keys as JSON texts
  songs::SongKeys keys_;
  std::u16string title_, file_, artist_;
  std::vector<int32_t> indexes_;  // one song index per track so far, -1 for none
  std::string titles_;            // "track":"name" of the tracks without a title of their own
};

constexpr int kTexts = kTlen + 1;  // the text fields come first

// Chunks out of the input's pieces, split anywhere, with ChunkCursor's bounds: a chunk is
// handed on once whole, straight from its piece, and only one split between two pieces is
// copied.
class Framer {
 public:
  explicit Framer(uint64_t total) : total_(total) {}

  // Calls each(tag, payload) for every chunk the piece completes, in order. False once the
  // walk has ended on a chunk that cannot fit in the input.
  template <class Each>
  bool feed(Bytes piece, Each&& each) {
    if (stopped_) return false;
    const unsigned char* p = piece.data();
    const std::size_t n = piece.size();
    std::size_t at = 0;
    if (!carry_.empty()) {
      // The header first, then the rest of the chunk.
      if (carry_.size() < 8) {
        at = std::min(8 - carry_.size(), n);
        carry_.insert(carry_.end(), p, p + at);
        if (carry_.size() < 8) return pass(n);
      }
      const uint64_t length = ChunkCursor::load32(carry_.data() + 4);
      if (!fits(fed_ + at - carry_.size(), length)) return stop();
      const uint64_t missing = 8 + length - carry_.size();
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(missing, n - at));
      carry_.insert(carry_.end(), p + at, p + at + take);
      at += take;
      if (take < missing) return pass(n);
      each(ChunkCursor::load32(carry_.data()), Bytes(carry_.data() + 8, length));
      carry_.clear();
    }
    while (n - at >= 8) {
      const uint64_t length = ChunkCursor::load32(p + at + 4);
      if (!fits(fed_ + at, length)) return stop();
      if (n - at - 8 < length) break;
      each(ChunkCursor::load32(p + at), Bytes(p + at + 8, length));
      at += 8 + length;
    }
    carry_.assign(p + at, p + n);
    return pass(n);
  }

  // Every byte fed made whole chunks.
  bool complete() const { return !stopped_ && carry_.empty(); }

 private:
  // A chunk at `offset` with `length` bytes after its header ends inside the input.
  bool fits(uint64_t offset, uint64_t length) const {
    return total_ >= offset + 8 && total_ - offset - 8 >= length;
  }
  bool pass(std::size_t n) {
    fed_ += n;
    return true;
  }
  bool stop() {
    stopped_ = true;
    carry_ = {};
    return false;
  }

  uint64_t total_;
  uint64_t fed_ = 0;
  bool stopped_ = false;
  std::vector<unsigned char> carry_;  // a chunk begun in an earlier piece
};

}  // namespace

// A track of a real library takes about 700 bytes of database V2; what the encoder expects
// is only a size to start from.
// is only room to start from, and room reserved but never written costs nothing, so it
// reckons on well over the tracks there can be.
std::size_t expectedTracks(uint64_t total) {
  return total == UINT64_MAX ? 0
                             : static_cast<std::size_t>(std::min<uint64_t>(total / 256, 1u << 22));
}

struct LibrarySongs::State {
  explicit State(uint64_t total) : framer(total) {
    const std::size_t tracks = expectedTracks(total);
    groups.expect(tracks, tracks * 40);
  }
  Framer framer;
  bool earlierComplete = true;  // every file before the one being framed ended whole
  SongGroups groups;
  std::size_t tracks = 0;
};

LibrarySongs::LibrarySongs(uint64_t totalBytes) : state_(std::make_unique<State>(totalBytes)) {}
LibrarySongs::~LibrarySongs() = default;

bool LibrarySongs::feed(std::span<const unsigned char> piece) {
  State& s = *state_;
  return s.framer.feed(piece, [&s](uint32_t tag, Bytes payload) {
    if (tag == tagValue(tags::kTrack)) s.groups.add(TrackFields(payload), s.tracks++);
  });
}

void LibrarySongs::nextFile(uint64_t totalBytes) {
  State& s = *state_;
  s.earlierComplete = s.earlierComplete && s.framer.complete();
  s.framer = Framer(totalBytes);
}

struct LibraryColumns::State {
  explicit State(uint64_t total) : framer(total) {
    const std::size_t tracks = expectedTracks(total);
    for (auto& column : texts) column.expect(tracks, tracks * 30);
    for (auto& column : numbers) column.expect(tracks * 11);
  }
  Framer framer;
  bool earlierComplete = true;  // as LibrarySongs::State's
  LibraryStats stats;
  TextColumn texts[kTexts];
  NumberColumn numbers[kFieldCount - kTexts];

  void track(const TrackFields& track) {
    const std::size_t k = stats.tracks++;
    if (track.has(kUtpc)) stats.sawPlays = true;
    for (int i = 0; i < kTexts; ++i) {
      if (track.passedOn(i)) {
        texts[i].add(track.fields[i], i == kPfil, k);
      } else {
        texts[i].addNone(k);
      }
    }
    for (int i = kTexts; i < kFieldCount; ++i) {
      NumberColumn& column = numbers[i - kTexts];
      if (!track.passedOn(i)) {
        column.addNone(k);
      } else if (i == kUtpc || i == kUadd) {
        // Big-endian, up to 8 bytes; only a full 8-byte value with its top bit set is negative.
        column.add(static_cast<int64_t>(bigEndianPrefix(track.fields[i])), k);
      } else {
        column.add(track.fields[i][0], k);
      }
    }
  }
};

LibraryColumns::LibraryColumns(uint64_t totalBytes) : state_(std::make_unique<State>(totalBytes)) {}
LibraryColumns::~LibraryColumns() = default;

bool LibraryColumns::feed(std::span<const unsigned char> piece) {
  State& s = *state_;
  return s.framer.feed(piece, [&s](uint32_t tag, Bytes payload) {
    if (tag == tagValue(tags::kTrack)) s.track(TrackFields(payload));
  });
}

void LibraryColumns::nextFile(uint64_t totalBytes) {
  State& s = *state_;
  s.earlierComplete = s.earlierComplete && s.framer.complete();
  s.framer = Framer(totalBytes);
}

namespace {
// Bytes left over are a chunk cut off: the file was read while it was being written. The songs'
// walk read the same bytes, or the file changed between the two reads.
template <typename Columns, typename Songs>
bool readWhole(const Columns& columns, const Songs& songs, std::size_t tracks) {
  return columns.earlierComplete && columns.framer.complete() && songs.earlierComplete &&
         songs.framer.complete() && songs.tracks == tracks;
}
}  // namespace

LibraryStats LibraryColumns::finish(const LibrarySongs& songs, double mtime, std::string& json,
                                    ColumnLayout* layout) {
  State& s = *state_;
  const LibrarySongs::State& groups = *songs.state_;
  LibraryStats stats = s.stats;
  stats.complete = readWhole(s, groups, stats.tracks);
  std::size_t size = 96 + groups.groups.size();
  for (const auto& column : s.texts) size += column.size(stats.tracks) + 12;
  for (const auto& column : s.numbers) size += column.size() + 12;
  Output out(json);
  out.reserve(json.size() + size);
  out.put("{\"mtime\":");
  writeNumber(out, mtime);
  out.put(stats.sawPlays ? ",\"sawPlays\":true,\"n\":" : ",\"sawPlays\":false,\"n\":");
  writeInteger(out, static_cast<int64_t>(stats.tracks));
  out.put(",\"cols\":{");
  if (layout) *layout = {.columnsBegin = out.pos()};
  bool firstColumn = true;
  for (int i = 0; i < kFieldCount; ++i) {
    const bool any = i < kTexts ? s.texts[i].any() : s.numbers[i - kTexts].any();
    if (!any) continue;  // a tag no track has is left out
    if (!firstColumn) out.put(",");
    firstColumn = false;
    const std::size_t begin = out.pos();
    out.put(kNames[i].jsonKey());
    if (i < kTexts) {
      s.texts[i].write(out, stats.tracks);
    } else {
      s.numbers[i - kTexts].write(out);
    }
    if (layout) layout->columns.push_back({begin, out.pos(), kNames[i].tag()});
  }
  if (layout) layout->columnsEnd = out.pos();
  out.put("}");
  groups.groups.write(out);
  if (layout) layout->close = out.pos();
  out.put("}");
  return stats;
}

LibraryStats LibraryColumns::finishBinary(const LibrarySongs& songs, double mtime,
                                          std::string& bytes) {
  State& s = *state_;
  const LibrarySongs::State& groups = *songs.state_;
  LibraryStats stats = s.stats;
  stats.complete = readWhole(s, groups, stats.tracks);
  // Room for it all at once: the binary form is smaller than the JSON text but for numbers of
  // eight bytes.
  std::size_t size = 64 + groups.groups.size();
  for (const auto& column : s.texts) size += column.size(stats.tracks) + 16;
  for (const auto& column : s.numbers) size += column.size() + 8 * stats.tracks + 16;
  Binary out(bytes);
  out.reserve(size);
  out.bytes(kLibraryBinaryMagic);
  out.u32(static_cast<uint32_t>(stats.tracks));
  out.f64(std::isfinite(mtime) ? mtime : 0);
  out.u8(stats.sawPlays ? 1 : 0);
  int count = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    count += (i < kTexts ? s.texts[i].any() : s.numbers[i - kTexts].any()) ? 1 : 0;
  }
  out.u8(static_cast<unsigned>(count));
  for (int i = 0; i < kFieldCount; ++i) {
    const bool any = i < kTexts ? s.texts[i].any() : s.numbers[i - kTexts].any();
    if (!any) continue;
    out.bytes(kNames[i].tag());
    if (i < kTexts) {
      s.texts[i].writeBinary(out, stats.tracks);
    } else {
      s.numbers[i - kTexts].writeBinary(out, stats.tracks);
    }
  }
  groups.groups.writeBinary(out);
  return stats;
}

LibraryStats encodeLibraryBinary(std::span<const unsigned char> bytes, double mtime,
                                 std::string& out) {
  LibraryColumns columns(bytes.size());
  LibrarySongs songs(bytes.size());
  columns.feed(bytes);
  songs.feed(bytes);
  return columns.finishBinary(songs, mtime, out);
}

LibraryStats decodeLibraryColumns(std::span<const unsigned char> bytes, double mtime,
                                  std::string& json, ColumnLayout* layout) {
  LibraryColumns columns(bytes.size());
  LibrarySongs songs(bytes.size());
  columns.feed(bytes);
  songs.feed(bytes);
  return columns.finish(songs, mtime, json, layout);
}

}  // namespace vantrel::serato
