#include "loader/text_rules.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <numeric>

#include "text/fold.h"
#include "text/graphemes.h"
#include "text/icu.h"
#include "text/regex.h"

namespace vantrel {
namespace {

using icu::UnicodeString;
using text::toUnicode;
using text::toUtf8;

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A scalar a search word is made of: a letter, a combining mark or a decimal digit of any
// script, or a zero-width (non-)joiner, which Persian and Indic spellings hold inside words.
bool isWordScalar(UChar32 c) {
  if (c < 0x80) return isAsciiAlnum(static_cast<char>(c));
  if (c == 0x200C || c == 0x200D) return true;
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0;
}

// Which side of a script edge a letter stands on: 1 for the scripts written without spaces
// between words (Han, kana, Hangul, Bopomofo), 2 for every other; 0 for what is no letter.
int letterSide(UChar32 c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? 2 : 0;
  if ((U_GET_GC_MASK(c) & U_GC_L_MASK) == 0) return 0;
  if (c < 0x1100) return 2;
  // Script extensions: the prolonged sound mark belongs to both kana.
  for (const UScriptCode script :
       {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL, USCRIPT_BOPOMOFO})
    if (uscript_hasScript(c, script)) return 1;
  return 2;
}

// The end (UTF-16 offset) of the piece of `token` that starts at `from`: the next place
// where a letter of those scripts meets a letter of another one, else the token's end.
// Chinese and Japanese run words together, a Latin name included ("YOASOBI夜に駆ける"),
// while Serato finds each typed word within one field: such an edge is read as a space.
// Digits and marks between the two letters stay with the first.
int32_t pieceEnd(const UnicodeString& token, int32_t from) {
  const int32_t n = token.length();
  int side = 0;
  for (int32_t i = from; i < n;) {
    const UChar32 c = token.char32At(i);
    const int s = letterSide(c);
    if (s != 0) {
      if (side != 0 && s != side && text::isCharacterBoundary(token, i)) return i;
      side = s;
    }
    i += U16_LENGTH(c);
  }
  return n;
}

// The leading word of token[from, to): its end, and whether it is a single character.
struct Word {
  int32_t end = 0;
  bool oneCharacter = false;
};

// The longest prefix of token[from, to) made of whole characters whose scalars are all word
// scalars. `from` and `to` are character boundaries.
Word leadingWord(const UnicodeString& token, int32_t from, int32_t to) {
  int32_t end = from;
  bool ascii = true;
  while (end < to) {
    const UChar32 c = token.char32At(end);
    if (!isWordScalar(c)) break;
    ascii = ascii && c < 0x80;
    end += U16_LENGTH(c);
  }
  if (end == from) return {from, false};
  // An ASCII letter or digit and the ASCII character after it are always two characters, so
  // ASCII on both sides of the end needs no iterator. Otherwise a scalar that is no word
  // scalar (a skin tone, a tag character) may still make one character with the letter
  // before it; the word then ends before that character.
  icu::BreakIterator* it =
      ascii && (end == to || token.charAt(end) < 0x80) ? nullptr : text::characterIterator();
  if (it == nullptr) return {end, end - from == 1};
  it->setText(token);
  if (end < to && !it->isBoundary(end)) end = it->preceding(end);
  if (end <= from) return {from, false};
  return {end, it->following(from) == end};
}

std::string utf8Of(const UnicodeString& text, int32_t from, int32_t to) {
  std::string out;
  text.tempSubStringBetween(from, to).toUTF8String(out);
  return out;
}

// Calls fn(word, oneCharacterOfLonger) for the leading word of every piece of the token, in
// order; the flag is set when the word is one character and its piece holds more.
template <class Fn>
void forEachLeadingWord(const UnicodeString& token, Fn&& fn) {
  for (int32_t from = 0; from < token.length();) {
    const int32_t to = pieceEnd(token, from);
    const Word w = leadingWord(token, from, to);
    if (w.end > from) fn(utf8Of(token, from, w.end), w.oneCharacter && to > w.end);
    from = to;
  }
}

const text::Regex& brackets() {
  static const text::Regex p(bracketPattern);
  return p;
}
const text::Regex& feat() {
  static const text::Regex p(featPattern, UREGEX_CASE_INSENSITIVE);
  return p;
}
const text::Regex& joiner() {
  static const text::Regex p(joinerPattern);
  return p;
}
const text::Regex& dirty() {
  static const text::Regex p(dirtyPattern, UREGEX_CASE_INSENSITIVE);
  return p;
}
const text::Regex& keyChars() {
  static const text::Regex p(keyPattern);
  return p;
}

const UnicodeString& space() {
  static const UnicodeString s(u' ');
  return s;
}

bool sameLowered(const std::vector<std::string>& kept, const std::string& lowered) {
  for (const auto& k : kept)
    if (lowerCase(k) == lowered) return true;
  return false;
}

}  // namespace

std::string titleKey(std::string_view text) {
  // Composed first, so that a letter and its mark give one key however they were written.
  UnicodeString u = text::nfc(toUnicode(text));
  u.toLower(icu::Locale::getRoot());
  u = brackets().replaceAll(u, space());
  u = keyChars().replaceAll(u, UnicodeString());
  return toUtf8(u);
}

std::string leadingAlnum(std::string_view word) {
  std::size_t end = 0;
  while (end < word.size() && isAsciiAlnum(word[end])) ++end;
  // An ASCII character other than a letter or digit ends the word, and nothing before it
  // can make one character with it.
  if (end == word.size() || static_cast<unsigned char>(word[end]) < 0x80)
    return std::string(word.substr(0, end));
  const UnicodeString u = toUnicode(word);
  const Word w = leadingWord(u, 0, pieceEnd(u, 0));
  return utf8Of(u, 0, w.end);
}

std::vector<std::string> searchWords(std::string_view text, int limit) {
  UnicodeString s = text::nfc(toUnicode(text));
  s = brackets().replaceAll(s, space());
  s = feat().replaceAll(s, space());
  std::vector<std::string> kept;
  std::vector<std::string> keptLower;
  for (const auto& token : text::splitWhite(s)) {
    forEachLeadingWord(token, [&](std::string w, bool oneCharacterOfLonger) {
      // A one-letter fragment of a longer token ("a" of "a's") is noise; a lone "a", "I" or
      // "愛" is a word.
      if (oneCharacterOfLonger) return;
      std::string lower = lowerCase(w);
      if (std::find(keptLower.begin(), keptLower.end(), lower) != keptLower.end()) return;
      keptLower.push_back(std::move(lower));
      kept.push_back(std::move(w));
    });
  }
  const std::size_t cap = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  if (kept.size() <= cap) return kept;
  // Longest in characters, not bytes: "Мам" is shorter than "abcd".
  std::vector<std::size_t> length(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) length[i] = text::characterCount(kept[i]);
  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return length[a] > length[b]; });
  order.resize(cap);
  std::sort(order.begin(), order.end());
  std::vector<std::string> out;
  out.reserve(cap);
  for (std::size_t i : order) out.push_back(std::move(kept[i]));
  return out;
}

std::vector<std::string> uniqueWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::vector<std::string> lowered;
  for (const auto& w : words) {
    std::string l = lowerCase(w);
    if (std::find(lowered.begin(), lowered.end(), l) != lowered.end()) continue;
    lowered.push_back(std::move(l));
    out.push_back(w);
  }
  return out;
}

std::vector<std::string> versionWords(std::string_view title) {
  const UnicodeString s = text::nfc(toUnicode(title));
  auto m = brackets().matcher(s);
  if (!m) return {};
  UnicodeString accumulator;
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) {
    const int32_t start = m->start(status);
    const int32_t end = m->end(status);
    if (U_FAILURE(status)) break;
    // The opening bracket goes with any marks or joiners that make one character with it.
    const UnicodeString group(s, start, end - start);
    const int32_t first = text::firstCharacterLength(group);
    accumulator.append(u' ');
    accumulator.append(group, first, group.length() - first);
  }
  std::vector<std::string> out;
  for (const auto& piece : text::splitWhite(accumulator, u")]}")) {
    forEachLeadingWord(piece, [&](std::string w, bool) {
      if (text::characterCount(w) < 2 || sameLowered(out, lowerCase(w))) return;
      out.push_back(std::move(w));
    });
  }
  return out;
}

std::string primaryArtist(std::string_view artist) {
  std::string_view part = artist.substr(0, artist.find_first_of(artistSeparators));
  const UnicodeString u = toUnicode(part);
  const int32_t start = joiner().find(u);
  if (start >= 0) return toUtf8(UnicodeString(u, 0, start));
  return std::string(part);
}

bool isDirty(std::string_view text) { return dirty().search(text); }

bool isRequested(const LoadedTrack& track, const std::set<int64_t>& exactIds,
                 std::string_view titleKeyA, std::string_view titleKeyB,
                 std::string_view artistKey) {
  if (!exactIds.empty() && track.assetId > 0) return exactIds.count(track.assetId) > 0;
  const std::string t = norm(track.title);
  const std::string a = norm(track.artist);
  if (t != titleKeyA && t != titleKeyB) return false;
  return artistKey.empty() || a == artistKey || containsText(a, artistKey) ||
         containsText(artistKey, a);
}

}  // namespace vantrel
