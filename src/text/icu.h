#pragma once

// Conversions between UTF-8 and ICU's UTF-16 strings; ill-formed UTF-8 becomes U+FFFD.

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::text {

inline icu::UnicodeString toUnicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vantrel::text
