#pragma once

// A regular expression in ICU syntax, compiled once and shared by all threads (a compiled ICU
// pattern is immutable; each use makes its own matcher).

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace vantrel::text {

class Regex {
 public:
  // `flags` are ICU's (UREGEX_CASE_INSENSITIVE, ...). A pattern that does not compile matches
  // nothing.
  explicit Regex(std::string_view pattern, uint32_t flags = 0);

  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool valid() const { return pattern_ != nullptr; }

  // A matcher over `text`, which must outlive it; null when the pattern is not valid.
  std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;

  // Whether the pattern matches anywhere in the UTF-8 text.
  bool search(std::string_view utf8) const;

  // The start (UTF-16 offset) of the first match, or -1.
  int32_t find(const icu::UnicodeString& text) const;

  // Every match replaced by `replacement`; the text unchanged when matching fails.
  icu::UnicodeString replaceAll(const icu::UnicodeString& text,
                                const icu::UnicodeString& replacement) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace vantrel::text
