#pragma once

// The text rules that make a page's title and artist comparable with Serato's library:
// index keys, the words typed into Serato's search box, version words, the first of several
// artists, the clean/dirty test and the check of what landed on a deck. All are pure and
// deterministic; texts are UTF-8 and measured in user-perceived characters.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "serato/decks.h"

namespace vantrel {

// The patterns, in ICU regular-expression syntax.
// One bracket group; an unclosed group runs to the end. Case-sensitive.
inline constexpr std::string_view bracketPattern = R"([\(\[\{][^\)\]\}]*[\)\]\}]?)";
// A featuring credit up to " - " or the end. Matched ignoring case.
inline constexpr std::string_view featPattern =
    R"((^|\s)(feat|ft|featuring|feats|f/|w/)(\.|\s|$).*?(?=\s-\s|$))";
// A joiner word between two artists. Case-sensitive: "And" and "WITH" are not joiners.
inline constexpr std::string_view joinerPattern = R"(\s(x|X|vs\.?|Vs\.?|VS\.?|and|with)\s)";
// A word that marks an explicit version. Matched ignoring case.
inline constexpr std::string_view dirtyPattern = R"(\b(dirty|explicit|uncensored|xplicit)\b)";
// Everything but lower-case ASCII letters and digits; applied after lower-casing.
inline constexpr std::string_view keyPattern = "[^a-z0-9]+";
// Characters that separate several artists.
inline constexpr std::string_view artistSeparators = ",&;/+";

// NFC, locale-independent lower case, white-space runs collapsed to one space, ends trimmed.
std::string norm(std::string_view text);

// NFC, case- and diacritic-insensitive folding, lower case; white space kept as it is.
std::string fold(std::string_view text);

// Lower case, bracket groups out, then only a-z and 0-9 kept.
std::string titleKey(std::string_view text);

// The longest prefix made of characters that are single ASCII letters or digits.
std::string leadingAlnum(std::string_view word);

// The words to type for a text: no bracket groups, no featuring credit, each token cut to
// its ASCII letters and digits, one-letter fragments and repeats dropped, at most `limit`
// (the longest ones, kept in text order).
std::vector<std::string> searchWords(std::string_view text, int limit);

// The words without later repeats (compared lower-cased).
std::vector<std::string> uniqueWords(const std::vector<std::string>& words);

// The words of a title's bracket groups, two characters or more, without repeats.
std::vector<std::string> versionWords(std::string_view title);

// The first of several artists: cut at a separator, then before a joiner word. Not trimmed.
std::string primaryArtist(std::string_view artist);

// True when the text names an explicit version.
bool isDirty(std::string_view text);

// Whether the track Serato put on a deck is the one asked for. The keys are norm() of the
// searched title, of the title as the page sent it, and of the searched artist.
bool isRequested(const SeratoDB::Deck& track, const std::set<int64_t>& exactIds,
                 std::string_view titleKeyA, std::string_view titleKeyB,
                 std::string_view artistKey);

// Lower-case form used to compare words (locale-independent, no NFC step).
std::string lowerCase(std::string_view text);

// Plain substring test in which the empty text is contained in no text.
bool containsText(std::string_view haystack, std::string_view needle);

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

}  // namespace vantrel
