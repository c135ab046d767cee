#pragma once

// Serato's binary files (database V2, history sessions, crates) share one framing: a 4-byte
// tag or numeric id, a 4-byte big-endian length, the payload. One cursor reads them all;
// every read tests `remaining < n` first, and offsets are 64-bit so nothing can overflow.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantrel::serato {

using Bytes = std::span<const unsigned char>;

struct Chunk {
  uint32_t tag = 0;  // the four tag bytes as one big-endian number (also the session field id)
  Bytes payload;
};

constexpr uint32_t tagValue(const char (&t)[5]) {
  return (uint32_t(static_cast<unsigned char>(t[0])) << 24) |
         (uint32_t(static_cast<unsigned char>(t[1])) << 16) |
         (uint32_t(static_cast<unsigned char>(t[2])) << 8) |
         uint32_t(static_cast<unsigned char>(t[3]));
}

class ChunkCursor {
 public:
  explicit ChunkCursor(Bytes bytes) : bytes_(bytes) {}

  uint64_t remaining() const { return bytes_.size() - offset_; }
  // Set once a walk ended on bytes that do not make a whole chunk (a header or payload cut off).
  bool cutOff() const { return cutOff_; }

  // The next chunk, or nothing when fewer than 8 bytes remain or the chunk's stated length
  // runs past the end (a truncated or damaged tail ends the walk; what came before stands).
  std::optional<Chunk> next() {
    if (remaining() < 8) {
      cutOff_ = cutOff_ || remaining() > 0;
      return std::nullopt;
    }
    const unsigned char* p = bytes_.data() + offset_;
    uint32_t tag = load32(p);
    uint64_t length = load32(p + 4);
    if (remaining() - 8 < length) {
      offset_ = bytes_.size();
      cutOff_ = true;
      return std::nullopt;
    }
    Chunk c{tag, bytes_.subspan(offset_ + 8, length)};
    offset_ += 8 + length;
    return c;
  }

  static uint32_t load32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  }

 private:
  Bytes bytes_;
  uint64_t offset_ = 0;
  bool cutOff_ = false;
};

// The first up to 8 bytes as one big-endian unsigned number (0 when empty).
inline uint64_t bigEndianPrefix(Bytes b) {
  uint64_t v = 0;
  std::size_t n = b.size() < 8 ? b.size() : 8;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace vantrel::serato
