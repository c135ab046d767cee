#include "text/utf.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>

namespace vantrel::text {

void appendSanitizedUtf8(std::string_view bytes, std::string& out) {
  // Eight bytes at a time first: nearly every database value is plain ASCII.
  std::size_t ascii = 0;
  for (uint64_t word; ascii + 8 <= bytes.size(); ascii += 8) {
    std::memcpy(&word, bytes.data() + ascii, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  if (ascii == bytes.size()) {
    out.append(bytes);
    return;
  }
  // Valid text (nearly all of it) is copied whole rather than character by character.
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t length = static_cast<int32_t>(bytes.size());
  int32_t i = static_cast<int32_t>(ascii);
  bool valid = true;
  while (valid && i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    valid = c >= 0;
  }
  if (valid) {
    out.append(bytes);
    return;
  }
  out.reserve(out.size() + bytes.size());
  i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
  }
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  appendSanitizedUtf8(bytes, out);
  return out;
}

std::string fromUtf16BE(std::span<const unsigned char> bytes) {
  if (bytes.size() % 2 != 0) return {};
  std::size_t first = 0, last = bytes.size() / 2;
  trimNulUnits(bytes.data(), first, last);
  std::string out((last - first) * 6, '\0');
  char* end = utf16beToUtf8<false>(bytes.data() + 2 * first, last - first, out.data());
  if (end == nullptr) return {};
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace vantrel::text
