#include "text/regex.h"

#include "text/icu.h"

namespace vantrel::text {

Regex::Regex(std::string_view pattern, uint32_t flags) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  pattern_.reset(icu::RegexPattern::compile(toUnicode(pattern), flags, parse, status));
  if (U_FAILURE(status)) pattern_.reset();
}

std::unique_ptr<icu::RegexMatcher> Regex::matcher(const icu::UnicodeString& text) const {
  if (!pattern_) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
  if (U_FAILURE(status)) return nullptr;
  return m;
}

int32_t Regex::find(const icu::UnicodeString& text) const {
  auto m = matcher(text);
  if (!m) return -1;
  UErrorCode status = U_ZERO_ERROR;
  if (!m->find(status) || U_FAILURE(status)) return -1;
  const int32_t start = m->start(status);
  return U_SUCCESS(status) ? start : -1;
}

bool Regex::search(std::string_view utf8) const { return find(toUnicode(utf8)) >= 0; }

icu::UnicodeString Regex::replaceAll(const icu::UnicodeString& text,
                                     const icu::UnicodeString& replacement) const {
  auto m = matcher(text);
  if (!m) return text;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = m->replaceAll(replacement, status);
  return U_SUCCESS(status) ? out : text;
}

}  // namespace vantrel::text
