#pragma once

// The page's song identity, worked out natively so a big library reaches the page already
// grouped: every version of a song (clean, dirty, intro, feat.) shares one group key, its core
// title, "|", and its main artist. These are the page script's own rules (logic.js: fold,
// coreTitle, allArtists, fileTitle), kept unit for unit on UTF-16 text as a script engine reads
// it: its white space, its word boundaries (ASCII letters, digits and "_"), its NFKD and lower
// case (both from ICU, as in WebKit). What they give is written once, in the table of cases both
// sides' tests run (tests/songs/song_cases.json): a change of rule starts there.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantrel::songs {

// NFKD without combining marks U+0300-U+036F (only when the text has a character beyond
// ASCII), then lower case.
std::u16string pageFold(std::u16string_view s);

// White space and line terminators cut from both ends, as String.prototype.trim.
std::u16string_view pageTrim(std::u16string_view s);

// A file name without its extension of two to four letters or digits.
std::u16string_view fileTitle(std::u16string_view pfil);

// The title without version tags, "feat." credits and punctuation: "Work It (Clean)" and
// "Work It - Dirty Intro" both give "work it". Empty when nothing is left.
std::u16string coreTitle(std::u16string_view title);

// The first artist a credit names: "Nelly ft Justin Timberlake" gives "nelly"; empty when it
// names none.
std::u16string mainArtist(std::u16string_view artist);

// The group key of a track with this (trimmed) title and artist: core title (or the folded
// title when it has none), "|", main artist.
std::u16string songKey(std::u16string_view title, std::u16string_view artist);

// The same keys for a whole library: each credit's main artist is worked out once (credits
// repeat), and the key's buffer is kept from one track to the next.
class SongKeys {
 public:
  // songKey(title, artist), valid until the next call.
  const std::u16string& of(std::u16string_view title, std::u16string_view artist);

 private:
  struct UnitsHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view v) const {
      return std::hash<std::u16string_view>{}(v);
    }
  };
  std::unordered_map<std::u16string, std::u16string, UnitsHash, std::equal_to<>> mains_;
  std::u16string key_;
};

}  // namespace vantrel::songs
