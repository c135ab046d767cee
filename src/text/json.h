#pragma once

// JSON string literals written by hand: the library document is tens of megabytes, so text is
// escaped straight into the output buffer. Control characters are written as the short escapes
// or as \u00xx with lower-case hex, the form the page and the tests expect.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::text {

inline constexpr char kHex[] = "0123456789abcdef";

// Writes one UTF-16 code unit as \uxxxx; returns the new end.
inline char* escapeUnit(char* o, unsigned u) {
  o[0] = '\\';
  o[1] = 'u';
  o[2] = kHex[(u >> 12) & 0xF];
  o[3] = kHex[(u >> 8) & 0xF];
  o[4] = kHex[(u >> 4) & 0xF];
  o[5] = kHex[u & 0xF];
  return o + 6;
}

// Writes one escaped byte of UTF-8 text; returns the new end.
inline char* escapeByte(char* o, unsigned char c) {
  if (c >= 0x20 && c != '"' && c != '\\') {
    *o++ = static_cast<char>(c);
    return o;
  }
  *o++ = '\\';
  switch (c) {
    case '"':
      *o++ = '"';
      break;
    case '\\':
      *o++ = '\\';
      break;
    case '\n':
      *o++ = 'n';
      break;
    case '\r':
      *o++ = 'r';
      break;
    case '\t':
      *o++ = 't';
      break;
    case '\b':
      *o++ = 'b';
      break;
    case '\f':
      *o++ = 'f';
      break;
    default:
      *o++ = 'u';
      *o++ = '0';
      *o++ = '0';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 15];
  }
  return o;
}

// Appends `utf8` (already valid UTF-8) as a JSON string literal with its quotes.
inline void appendJsonString(std::string& out, std::string_view utf8) {
  std::size_t start = out.size();
  out.resize(start + utf8.size() * 6 + 2);
  char* o = out.data() + start;
  *o++ = '"';
  for (unsigned char c : utf8) o = escapeByte(o, c);
  *o++ = '"';
  out.resize(static_cast<std::size_t>(o - out.data()));
}

// `bytes` (any bytes) as a JSON string literal with its quotes, as the page's web view writes
// it: ill-formed UTF-8 replaced by U+FFFD and "/" written as "\/".
std::string jsonQuote(std::string_view bytes);

}  // namespace vantrel::text
