#pragma once

// User-perceived characters (extended grapheme clusters): what a person counts as one letter,
// so an accent written as a combining mark, a flag or CR LF is one.

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::text {

// The first `count` user-perceived characters of a UTF-8 text.
std::string prefixCharacters(std::string_view utf8, std::size_t count);

// Number of user-perceived characters in a UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// This thread's iterator over user-perceived characters (creating one costs far more than using
// it); null when ICU has none.
icu::BreakIterator* characterIterator();

// Whether a user-perceived character ends at UTF-16 offset `offset` of `text`.
bool isCharacterBoundary(const icu::UnicodeString& text, int32_t offset);

// The UTF-16 length of the first user-perceived character of a non-empty text.
int32_t firstCharacterLength(const icu::UnicodeString& text);

}  // namespace vantrel::text
