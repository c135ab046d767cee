#include "text/graphemes.h"

#include <unicode/locid.h>

#include <memory>

#include "text/icu.h"

namespace vantrel::text {
namespace {

// Plain ASCII without CR: every byte is one user-perceived character (CR LF would be one).
bool simpleAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80 || c == '\r') return false;
  }
  return true;
}

}  // namespace

icu::BreakIterator* characterIterator() {
  // Built once; each thread clones it, since an iterator holds the text it walks.
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  if (!prototype) return nullptr;
  thread_local std::unique_ptr<icu::BreakIterator> it(prototype->clone());
  // The analyzer ends the thread_local at the return; it lives until the thread ends.
  return it.get();  // NOLINT(clang-analyzer-cplusplus.NewDelete)
}

std::string prefixCharacters(std::string_view utf8, std::size_t count) {
  if (simpleAscii(utf8)) return std::string(utf8.substr(0, count));
  icu::BreakIterator* it = characterIterator();
  icu::UnicodeString u = toUnicode(utf8);
  if (it == nullptr) return std::string(utf8.substr(0, count));
  it->setText(u);
  int32_t end = 0;
  std::size_t n = 0;
  for (int32_t b = it->next(); b != icu::BreakIterator::DONE && n < count; b = it->next(), ++n) {
    end = b;
  }
  return toUtf8(u.tempSubString(0, end));
}

std::size_t characterCount(std::string_view utf8) {
  if (simpleAscii(utf8)) return utf8.size();
  icu::BreakIterator* it = characterIterator();
  icu::UnicodeString u = toUnicode(utf8);
  if (it == nullptr) return static_cast<std::size_t>(u.countChar32());
  it->setText(u);
  std::size_t n = 0;
  while (it->next() != icu::BreakIterator::DONE) ++n;
  return n;
}

bool isCharacterBoundary(const icu::UnicodeString& text, int32_t offset) {
  icu::BreakIterator* it = characterIterator();
  if (!it) return true;
  it->setText(text);
  return it->isBoundary(offset);
}

int32_t firstCharacterLength(const icu::UnicodeString& text) {
  icu::BreakIterator* it = characterIterator();
  if (!it) return text.moveIndex32(0, 1);
  it->setText(text);
  it->first();
  const int32_t end = it->next();
  return end == icu::BreakIterator::DONE ? text.length() : end;
}

}  // namespace vantrel::text
