#include "loader/text_rules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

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

std::string leadingAlnumOf(const UnicodeString& token) {
  const int32_t n = token.length();
  int32_t end = 0;
  while (end < n && token.charAt(end) < 0x80 && isAsciiAlnum(static_cast<char>(token.charAt(end))))
    ++end;
  // An ASCII letter followed by a combining mark (or other extender) is one character of
  // two scalars, so it is no longer an ASCII letter. Between two ASCII letters or digits
  // there is always a boundary, so only the last one can be taken.
  if (end > 0 && end < n && token.charAt(end) >= 0x80 && !text::isCharacterBoundary(token, end))
    --end;
  std::string out;
  out.reserve(end);
  for (int32_t i = 0; i < end; ++i) out.push_back(static_cast<char>(token.charAt(i)));
  return out;
}

bool sameLowered(const std::vector<std::string>& kept, const std::string& lowered) {
  for (const auto& k : kept)
    if (lowerCase(k) == lowered) return true;
  return false;
}

}  // namespace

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
  UnicodeString s = text::nfc(toUnicode(text));
  s = brackets().replaceAll(s, space());
  s = feat().replaceAll(s, space());
  std::vector<std::string> kept;
  std::vector<std::string> keptLower;
  for (const auto& token : text::splitWhite(s)) {
    std::string w = leadingAlnumOf(token);
    if (w.empty()) continue;
    // A one-letter fragment of a longer token ("a" of "a's") is noise; a lone "a" or "I"
    // is a word. w ends on a character boundary, so any further unit is another character.
    if (w.size() == 1 && token.length() > 1) continue;
    std::string lower = text::asciiLowerCase(w);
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
    std::string w = leadingAlnumOf(piece);
    if (w.size() < 2 || sameLowered(out, text::asciiLowerCase(w))) continue;
    out.push_back(std::move(w));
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
