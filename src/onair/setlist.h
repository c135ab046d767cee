#pragma once

// Tonight's on-air events as a set list: video chapters, a CUE sheet, CSV or M3U. Pure text
// from a list of events (oldest first); no I/O. Text that is not valid UTF-8 gets U+FFFD.
//
// Every format counts time from the recording's start when one is given, else from the first
// event. An event that began before the given start was on air when the recording began only if
// it is the last such event: it is placed at 0:00 and the ones before it are left out (they
// ended before the recording started).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onair/on_air.h"

namespace vantrel::onair {

enum class SetListFormat { Chapters, Cue, Csv, M3u };

// "chapters", "cue", "csv" or "m3u".
std::optional<SetListFormat> setListFormat(std::string_view name);

struct SetListOptions {
  std::optional<double> start;              // the recording's start, seconds since 1970
  std::string audioFile = "recording.wav";  // the CUE sheet's FILE
};

// "0:00 Artist - Title" lines by YouTube's rules: the first at 0:00 (an "Intro" chapter when the
// first track starts 10 s or more after the given start), each at least 10 s long (a track
// followed within 10 s by the next one gives its chapter to that one), in ascending order;
// H:MM:SS from an hour on. YouTube wants three chapters or more; fewer are still written.
// Estimated events are not marked: the description has no comment form.
std::string chapters(const std::vector<OnAirEvent>& events, const SetListOptions& options = {});

// A CUE sheet for the recording `options.audioFile`: one TRACK per event with TITLE, PERFORMER
// and INDEX 01 mm:ss:ff (75 frames a second), "REM ESTIMATED" on estimated ones. The format has
// no escape for a double quote inside a quoted value, so one in a title becomes a single quote;
// line breaks become spaces.
std::string cueSheet(const std::vector<OnAirEvent>& events, const SetListOptions& options = {});

// RFC 4180 CSV with CRLF line ends and a header row: Time, Audible at (ISO 8601, local time),
// Artist, Title, Album, BPM, Key, Deck, File, Estimated (yes/no). A text cell that a spreadsheet
// would take for a formula (it starts with =, +, -, @, a tab or a carriage return) is prefixed
// with a single quote.
std::string csv(const std::vector<OnAirEvent>& events, const SetListOptions& options = {});

// An extended M3U playlist: #EXTINF with the seconds to the next event (-1 for the last) and the
// file's path; an estimated event gets a "# estimated" comment before it, an event without a
// usable path only a comment.
std::string m3u(const std::vector<OnAirEvent>& events, const SetListOptions& options = {});

std::string setList(SetListFormat format, const std::vector<OnAirEvent>& events,
                    const SetListOptions& options = {});

// The local time `hhmm` ("21:30", "9:05") on the day that puts it nearest to `near` (seconds
// since 1970), so a start before midnight fits a set that began after it. Nothing for a text
// that is not a time of day.
std::optional<double> startNear(std::string_view hhmm, double near);

}  // namespace vantrel::onair
