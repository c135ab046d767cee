#pragma once

// Text helpers shared by the readers and the loader.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::text {

// UTF-16 big-endian bytes to UTF-8 with NUL characters trimmed from both ends;
// the empty text when the bytes are not valid UTF-16 (odd length, unpaired surrogate).
std::string fromUtf16BE(std::span<const unsigned char> bytes);

// The first `count` user-perceived characters (grapheme clusters) of a UTF-8 text.
std::string prefixCharacters(std::string_view utf8, std::size_t count);

// Number of user-perceived characters in a UTF-8 text.
std::size_t characterCount(std::string_view utf8);

}  // namespace vantrel::text
