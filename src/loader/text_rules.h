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

#include "text/fold.h"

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
// Everything but letters, combining marks and decimal digits, of any script.
inline constexpr std::string_view keyPattern = R"([^\p{L}\p{M}\p{Nd}]+)";
// Characters that separate several artists.
inline constexpr std::string_view artistSeparators = ",&;/+";

// The comparable forms of text/ are the rules' own vocabulary.
using text::containsText;
using text::fold;
using text::lowerCase;
using text::norm;

// NFC, lower case, bracket groups out, then only letters, marks and digits kept: "Hold On
// (Extended Mix)" gives "holdon", "Мама (Clean)" gives "мама".
std::string titleKey(std::string_view text);

// The longest prefix made of characters whose scalars are all letters, combining marks or
// decimal digits of any script (or zero-width joiners). It also ends where a Han, kana,
// Hangul or Bopomofo letter meets a letter of another script, as in "YOASOBI夜に駆ける".
std::string leadingAlnum(std::string_view word);

// The words to type for a text: no bracket groups, no featuring credit, each token cut to
// its leading letters and digits (a token in which Chinese or Japanese letters meet others
// gives a word on each side), one-letter fragments and repeats dropped, at most `limit`
// (the longest ones in characters, kept in text order).
std::vector<std::string> searchWords(std::string_view text, int limit);

// The words without later repeats (compared lower-cased).
std::vector<std::string> uniqueWords(const std::vector<std::string>& words);

// The words of a title's bracket groups (cut as searchWords cuts tokens), two characters or
// more, without repeats.
std::vector<std::string> versionWords(std::string_view title);

// The first of several artists: cut at a separator, then before a joiner word. Not trimmed.
std::string primaryArtist(std::string_view artist);

// True when the text names an explicit version.
bool isDirty(std::string_view text);

// The track Serato put on a deck, as far as the check below compares it.
struct LoadedTrack {
  std::string_view title;
  std::string_view artist;
  int64_t assetId = 0;
};

// Whether the track Serato put on a deck is the one asked for. The keys are norm() of the
// searched title, of the title as the page sent it, and of the searched artist.
bool isRequested(const LoadedTrack& track, const std::set<int64_t>& exactIds,
                 std::string_view titleKeyA, std::string_view titleKeyB,
                 std::string_view artistKey);

namespace detail {
using text::detail::foldByTable;
using text::detail::foldIcu;
using text::detail::normAppend;
using text::detail::normIcu;
}  // namespace detail

}  // namespace vantrel
