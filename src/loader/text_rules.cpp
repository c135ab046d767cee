#include "loader/text_rules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <numeric>

namespace vantrel {
namespace {

using icu::UnicodeString;

UnicodeString toUnicode(std::string_view text) {
  return UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The White_Space characters below U+0080: tab, line feed, vertical tab, form feed,
// carriage return and space.
bool isAsciiWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const icu::Normalizer2& nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFCInstance(status);
  }();
  return *instance;
}

const icu::Normalizer2& nfd() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFDInstance(status);
  }();
  return *instance;
}

UnicodeString normalized(const icu::Normalizer2& form, const UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  UnicodeString out = form.normalize(text, status);
  return U_SUCCESS(status) ? out : text;
}

// A compiled pattern, shared by all threads (ICU patterns are immutable).
class Pattern {
 public:
  Pattern(std::string_view source, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse{};
    pattern_.reset(icu::RegexPattern::compile(toUnicode(source), flags, parse, status));
    if (U_FAILURE(status)) pattern_.reset();
  }
  // Every match replaced by `replacement`; the text unchanged when matching fails.
  UnicodeString replaceAll(const UnicodeString& text, const UnicodeString& replacement) const {
    auto m = matcher(text);
    if (!m) return text;
    UErrorCode status = U_ZERO_ERROR;
    UnicodeString out = m->replaceAll(replacement, status);
    return U_SUCCESS(status) ? out : text;
  }
  std::unique_ptr<icu::RegexMatcher> matcher(const UnicodeString& text) const {
    if (!pattern_) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    return m;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& brackets() {
  static const Pattern p(bracketPattern, 0);
  return p;
}
const Pattern& feat() {
  static const Pattern p(featPattern, UREGEX_CASE_INSENSITIVE);
  return p;
}
const Pattern& joiner() {
  static const Pattern p(joinerPattern, 0);
  return p;
}
const Pattern& dirty() {
  static const Pattern p(dirtyPattern, UREGEX_CASE_INSENSITIVE);
  return p;
}
const Pattern& keyChars() {
  static const Pattern p(keyPattern, 0);
  return p;
}

const UnicodeString& space() {
  static const UnicodeString s(u' ');
  return s;
}

// Splits at White_Space characters and at the extra code points given, dropping empty pieces.
std::vector<UnicodeString> splitWhite(const UnicodeString& text, std::u16string_view extra = {}) {
  std::vector<UnicodeString> pieces;
  int32_t start = 0;
  int32_t i = 0;
  const int32_t n = text.length();
  while (i < n) {
    const UChar32 c = text.char32At(i);
    const int32_t next = text.moveIndex32(i, 1);
    const bool cut = u_isUWhiteSpace(c) || (c < 0x10000 && extra.find(static_cast<char16_t>(c)) !=
                                                               std::u16string_view::npos);
    if (cut) {
      if (i > start) pieces.push_back(UnicodeString(text, start, i - start));
      start = next;
    }
    i = next;
  }
  if (n > start) pieces.push_back(UnicodeString(text, start, n - start));
  return pieces;
}

// This thread's iterator over user-perceived characters; null when ICU has none.
icu::BreakIterator* characterIterator() {
  static const std::unique_ptr<icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  if (!prototype) return nullptr;
  thread_local std::unique_ptr<icu::BreakIterator> it(prototype->clone());
  return it.get();
}

// Whether a user-perceived character ends at UTF-16 offset `offset` of `text`.
bool isCharacterBoundary(const UnicodeString& text, int32_t offset) {
  icu::BreakIterator* it = characterIterator();
  if (!it) return true;
  it->setText(text);
  return it->isBoundary(offset);
}

// The UTF-16 length of the first user-perceived character of a non-empty text.
int32_t firstCharacterLength(const UnicodeString& text) {
  icu::BreakIterator* it = characterIterator();
  if (!it) return text.moveIndex32(0, 1);
  it->setText(text);
  it->first();
  const int32_t end = it->next();
  return end == icu::BreakIterator::DONE ? text.length() : end;
}

std::string leadingAlnumOf(const UnicodeString& token) {
  const int32_t n = token.length();
  int32_t end = 0;
  while (end < n && token.charAt(end) < 0x80 && isAsciiAlnum(static_cast<char>(token.charAt(end))))
    ++end;
  // An ASCII letter followed by a combining mark (or other extender) is one character of
  // two scalars, so it is no longer an ASCII letter. Between two ASCII letters or digits
  // there is always a boundary, so only the last one can be taken.
  if (end > 0 && end < n && token.charAt(end) >= 0x80 && !isCharacterBoundary(token, end)) --end;
  std::string out;
  out.reserve(end);
  for (int32_t i = 0; i < end; ++i) out.push_back(static_cast<char>(token.charAt(i)));
  return out;
}

std::string asciiLowerString(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool sameLowered(const std::vector<std::string>& kept, const std::string& lowered) {
  for (const auto& k : kept)
    if (lowerCase(k) == lowered) return true;
  return false;
}

}  // namespace

std::string lowerCase(std::string_view text) {
  if (isAscii(text)) return asciiLowerString(text);
  UnicodeString u = toUnicode(text);
  u.toLower(icu::Locale::getRoot());
  return toUtf8(u);
}

bool containsText(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

namespace detail {

std::string normIcu(std::string_view text) {
  std::string out;
  UnicodeString u = normalized(nfc(), toUnicode(text));
  u.toLower(icu::Locale::getRoot());
  for (const auto& piece : splitWhite(u)) {
    if (!out.empty()) out.push_back(' ');
    piece.toUTF8String(out);
  }
  return out;
}

std::string foldIcu(std::string_view text) {
  // Diacritic-insensitive: decompose and drop the non-spacing marks. Case folding can
  // produce new decomposable sequences, so it runs before the marks are dropped.
  // (NFD of the NFC form is the NFD form, so the NFC step needs no pass of its own.)
  UnicodeString u = normalized(nfd(), toUnicode(text));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  u = normalized(nfd(), u);
  UnicodeString bare;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i = u.moveIndex32(i, 1);
  }
  bare.toLower(icu::Locale::getRoot());
  return toUtf8(normalized(nfc(), bare));
}

}  // namespace detail

namespace {

// Per-character results of norm and fold for the Basic Multilingual Plane, so that a
// library of mostly Latin texts needs no ICU pass per text. A character gets an entry only
// where the whole-text rule provably equals the concatenation of per-character results:
// it is a starter that never combines with what precedes it (combining class 0, NFC quick
// check Yes), so a text made only of such characters is already NFC and nothing reorders
// or composes across two of them. Greek capital sigma is left out of norm (its lower case
// depends on the next letter), and a fold result must itself begin with such a starter.
// Each block of 256 characters is computed with the ICU rules on first use.
class CharTable {
 public:
  struct Entry {
    bool normOk = false;
    bool white = false;
    bool foldOk = false;
    std::string lower;
    std::string folded;
  };

  static const CharTable& instance() {
    static const CharTable table;
    return table;
  }

  // The entry of a code point below U+10000 (its block computed on first use).
  const Entry& at(UChar32 c) const {
    const std::size_t block = static_cast<std::size_t>(c) >> 8;
    std::call_once(once_[block], [&] { fill(block); });
    return (*blocks_[block])[c & 0xFF];
  }

 private:
  static bool isPlainStarter(UChar32 c) {
    return u_getCombiningClass(c) == 0 &&
           u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
  }
  static bool startsPlain(const std::string& utf8) {
    if (utf8.empty()) return true;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    return c >= 0 && isPlainStarter(c);
  }

  void fill(std::size_t block) const {
    auto entries = std::make_unique<std::array<Entry, 256>>();
    for (int k = 0; k < 256; ++k) {
      const UChar32 c = static_cast<UChar32>((block << 8) | k);
      Entry& e = (*entries)[k];
      if ((c >= 0xD800 && c <= 0xDFFF) || !isPlainStarter(c)) continue;
      UnicodeString one(c);
      std::string utf8;
      one.toUTF8String(utf8);
      e.white = u_isUWhiteSpace(c);
      if (c != 0x03A3) {
        UnicodeString lower(one);
        lower.toLower(icu::Locale::getRoot());
        lower.toUTF8String(e.lower);
        e.normOk = true;
      }
      e.folded = detail::foldIcu(utf8);
      // The case-folded decomposition must start with a starter too, or marks could be
      // reordered across the character boundary.
      UnicodeString folded = normalized(nfd(), one);
      folded.foldCase(U_FOLD_CASE_DEFAULT);
      folded = normalized(nfd(), folded);
      const bool decompositionPlain =
          folded.isEmpty() || u_getCombiningClass(folded.char32At(0)) == 0;
      e.foldOk = decompositionPlain && startsPlain(e.folded);
    }
    blocks_[block] = std::move(entries);
  }

  mutable std::array<std::unique_ptr<std::array<Entry, 256>>, 256> blocks_;
  mutable std::array<std::once_flag, 256> once_;
};

// Decodes one code point; false at malformed UTF-8 (ICU would substitute U+FFFD).
bool nextCodePoint(std::string_view text, int32_t& i, UChar32& c) {
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c >= 0;
}

// norm through the table; false when some character needs the ICU rule.
// Appends text[from, to), all ASCII, lower-cased.
void appendAsciiLower(std::string_view text, std::size_t from, std::size_t to, std::string& out) {
  const std::size_t at = out.size();
  out.append(text.data() + from, to - from);
  for (char* d = out.data() + at; d != out.data() + out.size(); ++d) *d = asciiLower(*d);
}

std::size_t asciiRunEnd(std::string_view text, std::size_t i) {
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool normByTable(std::string_view text, std::string& out, std::size_t start) {
  if (text.size() > INT32_MAX) return false;
  const CharTable& table = CharTable::instance();
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII, a word at a time.
    const std::size_t runEnd = asciiRunEnd(text, i);
    while (i < runEnd) {
      if (isAsciiWhite(text[i])) {
        pendingSpace = out.size() > start;
        ++i;
        continue;
      }
      std::size_t wordEnd = i;
      while (wordEnd < runEnd && !isAsciiWhite(text[wordEnd])) ++wordEnd;
      if (pendingSpace) out.push_back(' ');
      pendingSpace = false;
      appendAsciiLower(text, i, wordEnd, out);
      i = wordEnd;
    }
    if (i == text.size()) break;
    int32_t next = static_cast<int32_t>(i);
    UChar32 c;
    if (!nextCodePoint(text, next, c) || c > 0xFFFF) return false;
    i = static_cast<std::size_t>(next);
    const CharTable::Entry& e = table.at(c);
    if (!e.normOk) return false;
    if (e.white) {
      pendingSpace = out.size() > start;
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out += e.lower;
  }
  return true;
}

}  // namespace

namespace detail {

bool foldByTable(std::string_view text, std::string& out) {
  if (text.size() > INT32_MAX) return false;
  const CharTable& table = CharTable::instance();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t runEnd = asciiRunEnd(text, i);
    appendAsciiLower(text, i, runEnd, out);
    i = runEnd;
    if (i == text.size()) break;
    int32_t next = static_cast<int32_t>(i);
    UChar32 c;
    if (!nextCodePoint(text, next, c) || c > 0xFFFF) return false;
    i = static_cast<std::size_t>(next);
    const CharTable::Entry& e = table.at(c);
    if (!e.foldOk) return false;
    out += e.folded;
  }
  return true;
}

}  // namespace detail

std::string norm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (normByTable(text, out, 0)) return out;
  return detail::normIcu(text);
}

void detail::normAppend(std::string_view text, std::string& out) {
  const std::size_t start = out.size();
  if (normByTable(text, out, start)) return;
  out.resize(start);
  out += normIcu(text);
}

std::string fold(std::string_view text) {
  std::string out;
  if (isAscii(text)) {
    out.assign(text);
    for (char& ch : out) ch = asciiLower(ch);
    return out;
  }
  out.reserve(text.size());
  if (detail::foldByTable(text, out)) return out;
  return detail::foldIcu(text);
}

std::string titleKey(std::string_view text) {
  UnicodeString u = toUnicode(text);
  u.toLower(icu::Locale::getRoot());
  u = brackets().replaceAll(u, space());
  u = keyChars().replaceAll(u, UnicodeString());
  return toUtf8(u);
}

std::string leadingAlnum(std::string_view word) {
  std::size_t end = 0;
  while (end < word.size() && isAsciiAlnum(word[end])) ++end;
  if (end == word.size() || static_cast<unsigned char>(word[end]) < 0x80)
    return std::string(word.substr(0, end));
  return leadingAlnumOf(toUnicode(word));
}

std::vector<std::string> searchWords(std::string_view text, int limit) {
  UnicodeString s = normalized(nfc(), toUnicode(text));
  s = brackets().replaceAll(s, space());
  s = feat().replaceAll(s, space());
  std::vector<std::string> kept;
  std::vector<std::string> keptLower;
  for (const auto& token : splitWhite(s)) {
    std::string w = leadingAlnumOf(token);
    if (w.empty()) continue;
    // A one-letter fragment of a longer token ("a" of "a's") is noise; a lone "a" or "I"
    // is a word. w ends on a character boundary, so any further unit is another character.
    if (w.size() == 1 && token.length() > 1) continue;
    std::string lower = asciiLowerString(w);
    if (std::find(keptLower.begin(), keptLower.end(), lower) != keptLower.end()) continue;
    keptLower.push_back(std::move(lower));
    kept.push_back(std::move(w));
  }
  const std::size_t cap = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  if (kept.size() <= cap) return kept;
  std::vector<std::size_t> order(kept.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return kept[a].size() > kept[b].size(); });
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
  const UnicodeString s = normalized(nfc(), toUnicode(title));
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
    const int32_t first = firstCharacterLength(group);
    accumulator.append(u' ');
    accumulator.append(group, first, group.length() - first);
  }
  std::vector<std::string> out;
  for (const auto& piece : splitWhite(accumulator, u")]}")) {
    std::string w = leadingAlnumOf(piece);
    if (w.size() < 2 || sameLowered(out, asciiLowerString(w))) continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::string primaryArtist(std::string_view artist) {
  std::string_view part = artist.substr(0, artist.find_first_of(artistSeparators));
  const UnicodeString u = toUnicode(part);
  auto m = joiner().matcher(u);
  UErrorCode status = U_ZERO_ERROR;
  if (m && m->find(status) && U_SUCCESS(status)) {
    const int32_t start = m->start(status);
    if (U_SUCCESS(status)) return toUtf8(UnicodeString(u, 0, start));
  }
  return std::string(part);
}

bool isDirty(std::string_view text) {
  const UnicodeString u = toUnicode(text);
  auto m = dirty().matcher(u);
  UErrorCode status = U_ZERO_ERROR;
  return m && m->find(status) && U_SUCCESS(status);
}

bool isRequested(const SeratoDB::Deck& track, const std::set<int64_t>& exactIds,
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
