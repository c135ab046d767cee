#include "text/fold.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <mutex>

#include "text/icu.h"

namespace vantrel::text {
namespace {

using icu::UnicodeString;

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The White_Space characters below U+0080: tab, line feed, vertical tab, form feed,
// carriage return and space.
bool isAsciiWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const icu::Normalizer2& nfcForm() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFCInstance(status);
  }();
  return *instance;
}

const icu::Normalizer2& nfdForm() {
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

}  // namespace

std::string asciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

UnicodeString nfc(const UnicodeString& text) { return normalized(nfcForm(), text); }

// Splits at White_Space characters and at the extra code points given, dropping empty pieces.
std::vector<UnicodeString> splitWhite(const UnicodeString& text, std::u16string_view extra) {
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

std::string lowerCase(std::string_view text) {
  if (isAscii(text)) return asciiLowerCase(text);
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
  UnicodeString u = normalized(nfcForm(), toUnicode(text));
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
  UnicodeString u = normalized(nfdForm(), toUnicode(text));
  u.foldCase(U_FOLD_CASE_DEFAULT);
  u = normalized(nfdForm(), u);
  UnicodeString bare;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i = u.moveIndex32(i, 1);
  }
  bare.toLower(icu::Locale::getRoot());
  return toUtf8(normalized(nfcForm(), bare));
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
      UnicodeString folded = normalized(nfdForm(), one);
      folded.foldCase(U_FOLD_CASE_DEFAULT);
      folded = normalized(nfdForm(), folded);
      const bool decompositionPlain =
          folded.isEmpty() || u_getCombiningClass(folded.char32At(0)) == 0;
      e.foldOk = decompositionPlain && startsPlain(e.folded);
    }
    blocks_[block] = std::move(entries);
  }

  mutable std::array<std::unique_ptr<std::array<Entry, 256>>, 256> blocks_;
  mutable std::array<std::once_flag, 256> once_;
};

// The table entry of the character at text[i], i moved past it; null at malformed UTF-8 (ICU
// would substitute U+FFFD) or beyond U+FFFF, which the table does not hold.
const CharTable::Entry* nextEntry(std::string_view text, std::size_t& i, const CharTable& table) {
  auto next = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), next, static_cast<int32_t>(text.size()),
          c);
  if (c < 0 || c > 0xFFFF) return nullptr;
  i = static_cast<std::size_t>(next);
  return &table.at(c);
}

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

// norm through the table; false when some character needs the ICU rule.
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
    const CharTable::Entry* e = nextEntry(text, i, table);
    if (!e || !e->normOk) return false;
    if (e->white) {
      pendingSpace = out.size() > start;
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out += e->lower;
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
    const CharTable::Entry* e = nextEntry(text, i, table);
    if (!e || !e->foldOk) return false;
    out += e->folded;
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

}  // namespace vantrel::text
