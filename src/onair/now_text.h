#pragma once

// The text files the feed keeps for programs that read files (a stream program's text source):
// the title, the artist, and one line from the DJ's template. Pure.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "onair/on_air.h"

namespace vantrel::onair {

// The files, by name, in the folder from the settings.
inline constexpr std::string_view kTitleFile = "now-title.txt";
inline constexpr std::string_view kArtistFile = "now-artist.txt";
inline constexpr std::string_view kLineFile = "now-playing.txt";

struct NowText {
  std::string title;
  std::string artist;
  std::string line;
  bool operator==(const NowText&) const = default;
};

// The three texts for what is on air; all empty when nothing is (the source then shows nothing
// rather than a song that has ended). Line breaks and other control characters in Serato's
// fields become spaces, so each text stays one line; no file ends in a line break.
NowText nowText(const std::optional<OnAirEvent>& now, std::string_view textTemplate);

// The template rendered for `event`, as plain text: {{title}}, {{artist}}, {{album}}, {{bpm}}
// (whole beats, or one decimal when it has one; empty when unknown), {{key}}, {{deck}} ("L",
// "R" or empty). Nothing is HTML-escaped ("Simon & Garfunkel" stays as it is). A template the
// parser refuses gives "title - artist".
std::string renderLine(std::string_view textTemplate, const OnAirEvent& event);

}  // namespace vantrel::onair
