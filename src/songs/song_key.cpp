#include "songs/song_key.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>

namespace vantrel::songs {
namespace {

using View = std::u16string_view;
constexpr std::size_t kNone = View::npos;

// What a script's \s matches and String.prototype.trim cuts: white space and line terminators.
bool space(char16_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A script's "." matches every unit but these.
bool lineTerminator(char16_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

// What a script's \b divides: \w against the rest.
bool wordUnit(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool lowerAlnum(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool beyondAscii(View s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c >= 0x80; });
}

bool contains(View s, char16_t c) { return s.find(c) != kNone; }

// `w` (ASCII) at `at`.
bool at(View s, std::size_t pos, View w) { return pos <= s.size() && s.substr(pos).starts_with(w); }

// No line terminator from `from` to the end: ".*$" matches there.
bool restOnOneLine(View s, std::size_t from) {
  return std::none_of(s.begin() + static_cast<std::ptrdiff_t>(std::min(from, s.size())), s.end(),
                      lineTerminator);
}

// A word boundary (\b) at `i`.
bool boundary(View s, std::size_t i) {
  const bool before = i > 0 && wordUnit(s[i - 1]);
  const bool after = i < s.size() && wordUnit(s[i]);
  return before != after;
}

// The word `w` at `pos` with a boundary after it (it ends in a word unit).
bool wordAt(View s, std::size_t pos, View w) {
  return at(s, pos, w) && (pos + w.size() == s.size() || !wordUnit(s[pos + w.size()]));
}

// String.prototype.toLowerCase: ICU's full lower case of the root locale beyond ASCII.
std::u16string lower(View s) {
  if (!beyondAscii(s)) {
    std::u16string out(s);
    for (auto& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
    }
    return out;
  }
  icu::UnicodeString u(s.data(), static_cast<int32_t>(s.size()));
  u.toLower(icu::Locale::getRoot());
  return {u.getBuffer(), static_cast<std::size_t>(u.length())};
}

// " - Clean Intro", " - 2011 Radio Edit" to the end: a dash between spaces, up to three words,
// then a tag word (the page's RE_DASH_TAG). Only the last dash can start it, since nothing after
// the dash may be another dash. On lower-case text.
constexpr View kTagWords[] = {
    u"clean",    u"dirty",  u"explicit",     u"intro",  u"outro",    u"extended", u"radio",
    u"edit",     u"remix",  u"mix",          u"redrum", u"short",    u"quick",    u"hype",
    u"acapella", u"acap",   u"instrumental", u"inst",   u"original", u"version",  u"vip",
    u"bootleg",  u"rework", u"transition",   u"snip",   u"main"};

bool dash(char16_t c) { return c == '-' || c == 0x2013 || c == 0x2014; }

void cutDashTag(std::u16string& x) {
  std::size_t d = x.size();
  while (d > 0 && !dash(x[d - 1])) --d;
  if (d < 2 || d >= x.size() || !space(x[d - 2]) || !space(x[d])) return;
  const std::size_t start = d - 2;  // the space before the dash
  std::size_t pos = d;
  while (pos < x.size() && space(x[pos])) ++pos;
  for (int words = 0;; ++words) {
    for (View w : kTagWords) {
      if (wordAt(x, pos, w)) {
        x.resize(start);
        x.push_back(u' ');
        return;
      }
    }
    if (words == 3) return;
    // A word of letters, digits and "'", then white space.
    std::size_t end = pos;
    while (end < x.size() && (lowerAlnum(x[end]) || x[end] == '\'')) ++end;
    if (end == pos || end >= x.size() || !space(x[end])) return;
    pos = end;
    while (pos < x.size() && space(x[pos])) ++pos;
  }
}

// " feat. Somebody" to the end (the page's RE_FEAT), on lower-case text.
void cutFeat(std::u16string& x) {
  for (std::size_t p = 0; p < x.size(); ++p) {
    if (!space(x[p])) continue;
    for (View w : {View(u"feat"), View(u"ft"), View(u"featuring")}) {
      if (wordAt(x, p + 1, w) && restOnOneLine(x, p + 1 + w.size())) {
        x.resize(p);
        x.push_back(u' ');
        return;
      }
    }
  }
}

// Where a credit's main artist ends (the page's RE_ART_MAIN): " feat. X", " with X", " vs X",
// " x X" to the end, or a bare " feat." at the end. The text's size when there is none.
std::size_t mainEnd(View x) {
  const std::size_t n = x.size();
  for (std::size_t p = 0; p < n; ++p) {
    if (!space(x[p])) continue;
    for (View w :
         {View(u"feat"), View(u"ft"), View(u"featuring"), View(u"with"), View(u"vs"), View(u"x")}) {
      if (!wordAt(x, p + 1, w)) continue;
      const std::size_t r = p + 1 + w.size();
      if (r + 1 < n && x[r] == '.' && space(x[r + 1]) && restOnOneLine(x, r + 2)) return p;
      if (r < n && space(x[r]) && restOnOneLine(x, r + 1)) return p;
    }
    for (View w : {View(u"feat"), View(u"ft"), View(u"featuring"), View(u"vs")}) {
      if (!at(x, p + 1, w)) continue;
      const std::size_t r = p + 1 + w.size();
      if (r == n || (x[r] == '.' && r + 1 == n)) return p;
    }
  }
  return n;
}

// Where the page's RE_ART_SPLIT ends when it matches at `q`, or kNone: white space, a joining
// word ("feat.", "ft.", "featuring", "with", "vs.", "x", "and") or mark (, & + ; /), white space.
std::size_t joinEnd(View x, std::size_t q) {
  const std::size_t n = x.size();
  std::size_t s = q;
  while (s < n && space(x[s])) ++s;
  auto word = [&](View w, bool dot) {
    if (!at(x, s, w) || !boundary(x, s) || !boundary(x, s + w.size())) return kNone;
    std::size_t r = s + w.size();
    if (dot && r < n && x[r] == '.') ++r;
    return r;
  };
  std::size_t e = kNone;
  for (auto [w, dot] : {std::pair{View(u"feat"), true}, std::pair{View(u"ft"), true},
                        std::pair{View(u"featuring"), false}, std::pair{View(u"with"), false},
                        std::pair{View(u"vs"), true}, std::pair{View(u"x"), false}}) {
    if ((e = word(w, dot)) != kNone) break;
  }
  if (e == kNone && s < n && View(u",&+;/").find(x[s]) != kNone) e = s + 1;
  if (e == kNone) e = word(u"and", false);
  if (e == kNone) return kNone;
  while (e < n && space(x[e])) ++e;
  return e;
}

// The page's normArtist: "&" read as "and", every run of other than a-z and 0-9 one space, ends
// trimmed, a leading "the " dropped.
std::u16string normArtist(View s) {
  std::u16string out;
  bool gap = false;
  auto put = [&](char16_t c) {
    if (lowerAlnum(c)) {
      if (gap && !out.empty()) out.push_back(u' ');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  };
  for (char16_t c : s) {
    if (c == '&') {
      for (char16_t a : View(u" and ")) put(a);
    } else {
      put(c);
    }
  }
  if (out.starts_with(u"the ")) out.erase(0, 4);
  return out;
}

}  // namespace

std::u16string pageFold(View s) {
  if (!beyondAscii(s)) return lower(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString u(s.data(), static_cast<int32_t>(s.size()));
  if (U_SUCCESS(status)) {
    icu::UnicodeString n = nfkd->normalize(u, status);
    if (U_SUCCESS(status)) u = n;
  }
  std::u16string bare;
  bare.reserve(static_cast<std::size_t>(u.length()));
  for (int32_t i = 0; i < u.length(); ++i) {
    const char16_t c = u.charAt(i);
    if (c < 0x300 || c > 0x36F) bare.push_back(c);
  }
  return lower(bare);
}

View pageTrim(View s) {
  std::size_t first = 0, last = s.size();
  while (first < last && space(s[first])) ++first;
  while (last > first && space(s[last - 1])) --last;
  return s.substr(first, last - first);
}

View fileTitle(View pfil) {
  const std::size_t dot = pfil.rfind(u'.');
  if (dot == kNone) return pfil;
  const std::size_t ext = pfil.size() - dot - 1;
  if (ext < 2 || ext > 4) return pfil;
  for (std::size_t i = dot + 1; i < pfil.size(); ++i) {
    const char16_t c = pfil[i];
    if (!lowerAlnum(c) && !(c >= 'A' && c <= 'Z')) return pfil;
  }
  return pfil.substr(0, dot);
}

std::u16string coreTitle(View title) {
  if (title.empty()) return {};
  // Most titles need no pass that rewrites them: those read the title where it is.
  View x = title;
  std::u16string owned;
  if (beyondAscii(x)) x = owned = pageFold(x);
  if (x.find(u" -") != kNone || contains(x, 0x2013) || contains(x, 0x2014)) {
    owned = lower(x);
    cutDashTag(owned);
    x = owned;
  }
  if (contains(x, u'f') || contains(x, u'F')) {
    owned = lower(x);
    cutFeat(owned);
    x = owned;
  }
  // Bracketed tags dropped, "&" read as "and", every other run of non-letters one space.
  std::u16string out;
  out.reserve(x.size() + 1);
  int depth = 0;
  bool gap = false;
  for (char16_t c : x) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
    const bool letter = lowerAlnum(c) || (c >= 0xC0 && !(c >= 0x2000 && c <= 0x206F) &&
                                          !(c >= 0x3000 && c <= 0x303F) && c != 0xD7 && c != 0xF7);
    if (letter) {
      if (depth) continue;
      if (gap && !out.empty()) out.push_back(u' ');
      gap = false;
      out.push_back(c);
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
      gap = true;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth) --depth;
      gap = true;
    } else if (c == '&' && !depth) {
      if (!out.empty()) out.push_back(u' ');
      out += u"and";
      gap = true;
    } else {
      gap = true;
    }
    if (out.size() > 4000) break;
  }
  return out;
}

std::u16string mainArtist(View artist) {
  const std::u16string folded = pageFold(artist);
  const View x = pageTrim(folded);
  if (x.empty()) return {};
  std::u16string main = normArtist(x.substr(0, mainEnd(x)));
  if (!main.empty()) return main;
  // Nothing of the main act is left (a name in another script): the first artist named after.
  std::size_t p = 0, q = 0;
  while (q < x.size()) {
    const std::size_t e = joinEnd(x, q);
    if (e == kNone || e == p) {
      ++q;
      continue;
    }
    std::u16string piece = normArtist(x.substr(p, q - p));
    if (!piece.empty()) return piece;
    p = q = e;
  }
  return normArtist(x.substr(p));
}

namespace {

// The key's one rule: the core title (or the folded title when it has none), "|", the main
// artist.
void composeKey(View title, View main, std::u16string& key) {
  key = coreTitle(title);
  if (key.empty()) key = pageTrim(pageFold(title));
  key.push_back(u'|');
  key += main;
}

}  // namespace

std::u16string songKey(View title, View artist) {
  std::u16string key;
  composeKey(title, mainArtist(artist), key);
  return key;
}

const std::u16string& SongKeys::of(View title, View artist) {
  auto it = mains_.find(artist);
  if (it == mains_.end()) it = mains_.emplace(artist, mainArtist(artist)).first;
  composeKey(title, it->second, key_);
  return key_;
}

}  // namespace vantrel::songs
