#pragma once

// UTF-16 big-endian (Serato's text fields) to UTF-8, and ill-formed UTF-8 made safe.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/json.h"

namespace vantrel::text {

// Converts `units` UTF-16 big-endian code units at `p` to UTF-8, JSON-escaped when `json`.
// Needs room for 6 bytes per unit at `o`. Returns the new end, or nullptr when the units are
// not valid UTF-16 (an unpaired surrogate).
// With `ascii` (JSON only), every character from U+0080 on is written as a \uXXXX escape (a pair
// of them beyond U+FFFF): the text stays plain ASCII, which WebKit reads as a script several
// times faster than the same text with a single character beyond it.
template <bool json, bool ascii = false>
inline char* utf16beToUtf8(const unsigned char* p, std::size_t units, char* o) {
  static_assert(json || !ascii);
  std::size_t i = 0;
  while (i < units) {
    // Runs of plain ASCII are the common case in track fields: eight units at a time.
#if defined(__SSE2__)
    while (i + 8 <= units) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
      // As little-endian 16-bit lanes each unit reads hi | lo << 8: the low byte is lane >> 8.
      __m128i lo = _mm_srli_epi16(v, 8);
      __m128i hiZero = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_setzero_si128());
      __m128i plain = _mm_and_si128(_mm_cmpgt_epi16(lo, _mm_set1_epi16(json ? 0x1F : -1)),
                                    _mm_cmplt_epi16(lo, _mm_set1_epi16(0x80)));
      if constexpr (json) {
        __m128i special = _mm_or_si128(_mm_cmpeq_epi16(lo, _mm_set1_epi16('"')),
                                       _mm_cmpeq_epi16(lo, _mm_set1_epi16('\\')));
        plain = _mm_andnot_si128(special, plain);
      }
      if (_mm_movemask_epi8(_mm_and_si128(hiZero, plain)) != 0xFFFF) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(lo, lo));
      o += 8;
      i += 8;
    }
#endif
    while (std::endian::native == std::endian::little && i + 4 <= units) {
      uint64_t w;
      __builtin_memcpy(&w, p + 2 * i, 8);
      // Read little-endian: the high bytes (even offsets) must be 0, the low bytes below 0x80.
      if (w & 0x80FF80FF80FF80FFull) break;
      unsigned char a = p[2 * i + 1], b = p[2 * i + 3], c = p[2 * i + 5], d = p[2 * i + 7];
      auto plain = [](unsigned char x) { return !json || (x >= 0x20 && x != '"' && x != '\\'); };
      if (!(plain(a) && plain(b) && plain(c) && plain(d))) break;
      o[0] = static_cast<char>(a);
      o[1] = static_cast<char>(b);
      o[2] = static_cast<char>(c);
      o[3] = static_cast<char>(d);
      o += 4;
      i += 4;
    }
    if (i >= units) break;
    uint32_t u = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
    ++i;
    if (u < 0x80) {
      if constexpr (json) {
        o = escapeByte(o, static_cast<unsigned char>(u));
      } else {
        *o++ = static_cast<char>(u);
      }
    } else if constexpr (ascii) {
      if (u >= 0xD800 && u <= 0xDFFF) {
        if (u >= 0xDC00 || i >= units) return nullptr;
        uint32_t low = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
        if (low < 0xDC00 || low > 0xDFFF) return nullptr;
        ++i;
        o = escapeUnit(o, u);
        u = low;
      }
      o = escapeUnit(o, u);
    } else if (u < 0x800) {
      *o++ = static_cast<char>(0xC0 | (u >> 6));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      if (u >= 0xDC00 || i >= units) return nullptr;
      uint32_t low = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      ++i;
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | (u >> 12));
      *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return o;
}

// The UTF-16 big-endian range [first, last) of code units with NUL units trimmed from both ends.
inline void trimNulUnits(const unsigned char* p, std::size_t& first, std::size_t& last) {
  while (first < last && p[2 * first] == 0 && p[2 * first + 1] == 0) ++first;
  while (last > first && p[2 * (last - 1)] == 0 && p[2 * (last - 1) + 1] == 0) --last;
}

// Replaces invalid UTF-8 sequences with U+FFFD (one per maximal invalid subpart).
std::string sanitizeUtf8(std::string_view bytes);
// The same, appended to `out`.
void appendSanitizedUtf8(std::string_view bytes, std::string& out);

// UTF-16 big-endian bytes to UTF-8 with NUL characters trimmed from both ends;
// the empty text when the bytes are not valid UTF-16 (odd length, unpaired surrogate).
std::string fromUtf16BE(std::span<const unsigned char> bytes);

}  // namespace vantrel::text
