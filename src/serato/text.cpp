#include "serato/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "serato/json_out.h"

namespace vantrel {
namespace serato {

std::string sanitizeUtf8(std::string_view bytes) {
  // Eight bytes at a time first: nearly every database value is plain ASCII.
  std::size_t ascii = 0;
  for (uint64_t word; ascii + 8 <= bytes.size(); ascii += 8) {
    std::memcpy(&word, bytes.data() + ascii, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  if (ascii == bytes.size()) return std::string(bytes);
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
  if (valid) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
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
  return out;
}

}  // namespace serato

namespace text {
namespace {

// Plain ASCII without CR: every byte is one user-perceived character (CR LF would be one).
bool simpleAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c == '\r') return false;
  }
  return true;
}

// A character break iterator per thread: creating one costs far more than using it.
icu::BreakIterator* characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  return it.get();
}

}  // namespace

std::string fromUtf16BE(std::span<const unsigned char> bytes) {
  if (bytes.size() % 2 != 0) return {};
  std::size_t first = 0, last = bytes.size() / 2;
  serato::trimNulUnits(bytes.data(), first, last);
  std::string out((last - first) * 6, '\0');
  char* end = serato::utf16beToUtf8<false>(bytes.data() + 2 * first, last - first, out.data());
  if (end == nullptr) return {};
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

std::string prefixCharacters(std::string_view utf8, std::size_t count) {
  if (simpleAscii(utf8)) return std::string(utf8.substr(0, count));
  icu::BreakIterator* it = characterBreaks();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (it == nullptr) return std::string(utf8.substr(0, count));
  it->setText(u);
  int32_t end = 0;
  std::size_t n = 0;
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE && n < count; b = it->next(), ++n) {
    end = b;
  }
  std::string out;
  u.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::size_t characterCount(std::string_view utf8) {
  if (simpleAscii(utf8)) return utf8.size();
  icu::BreakIterator* it = characterBreaks();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  if (it == nullptr) return static_cast<std::size_t>(u.countChar32());
  it->setText(u);
  std::size_t n = 0;
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

}  // namespace text
}  // namespace vantrel
