#pragma once

// Forms of a text that make two spellings comparable: NFC, lower case, case and diacritic
// folding, white space collapsed. Texts are UTF-8; ill-formed bytes count as U+FFFD.

#include <unicode/unistr.h>

#include <string>
#include <string_view>
#include <vector>

namespace vantrel::text {

// NFC, locale-independent lower case, white-space runs collapsed to one space, ends trimmed.
std::string norm(std::string_view text);

// NFC, case- and diacritic-insensitive folding, lower case; white space kept as it is.
std::string fold(std::string_view text);

// Lower-case form used to compare words (locale-independent, no NFC step).
std::string lowerCase(std::string_view text);

// Only A-Z lowered; every other byte kept.
std::string asciiLowerCase(std::string_view text);

// Plain substring test in which the empty text is contained in no text.
bool containsText(std::string_view haystack, std::string_view needle);

// The NFC form; the text unchanged when ICU cannot normalise it.
icu::UnicodeString nfc(const icu::UnicodeString& text);

// Splits at White_Space characters and at the extra code points given, dropping empty pieces.
std::vector<icu::UnicodeString> splitWhite(const icu::UnicodeString& text,
                                           std::u16string_view extra = {});

// The rules computed wholly by ICU, without the per-character shortcuts; for tests that
// check the shortcuts give the same texts.
namespace detail {
std::string normIcu(std::string_view text);
std::string foldIcu(std::string_view text);
// Appends fold(text) to `out` character by character; false (with `out` partly written)
// when some character needs the whole-text ICU rule.
bool foldByTable(std::string_view text, std::string& out);
// Appends norm(text) to `out`.
void normAppend(std::string_view text, std::string& out);
}  // namespace detail

}  // namespace vantrel::text
