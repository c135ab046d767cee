#pragma once

// Tonight's log: every on-air event appended as one JSON line (event_json.h) to onair.jsonl in
// the program's data folder, so the feed, the page and the command line agree across a restart.
// The parsing and the choice of tonight's events are pure; EventLog holds the file access.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "onair/on_air.h"

namespace vantrel::onair {

// $XDG_DATA_HOME/vantrel, else $HOME/.local/share/vantrel, read at each call. Empty when
// neither is an absolute path: a relative one would put the log wherever the program was
// started (the XDG layout says to ignore a relative $XDG_DATA_HOME).
std::filesystem::path defaultDataFolder();

// The events of a log's text, in file order. A line that is not an event (torn by a crash,
// garbage, or longer than kMaxLineBytes) is skipped. With `fromMiddle` the text starts inside
// the file: its first line may be the tail of a longer one and is dropped.
std::vector<OnAirEvent> parseLog(std::string_view text, bool fromMiddle = false);

// Tonight's events, in log order. When Serato's current history `session` is known: the events
// of that session, and the events whose session was not yet known, confirmed since the program
// started (a pass before the history could be read). When it is not known: every event confirmed
// since `programStart`.
std::vector<OnAirEvent> tonight(const std::vector<OnAirEvent>& events, std::string_view session,
                                double programStart);

class EventLog {
 public:
  static constexpr const char* kFileName = "onair.jsonl";
  // A line is a few hundred bytes; anything far longer is not one of ours.
  static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;
  // What a read takes from the end of the file. A night is some 100 events of about 300 bytes,
  // so this holds months of nights while bounding the read.
  static constexpr std::size_t kReadBytes = std::size_t{4} << 20;
  // When an append finds the file past this size it keeps only the last kReadBytes of whole
  // lines: everything a read could see, and the disk use stays bounded.
  static constexpr std::size_t kTrimBytes = std::size_t{8} << 20;

  explicit EventLog(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path file() const { return folder_ / kFileName; }

  // Appends the event as one line with one write, creating the folder and the file as needed.
  // False when the line was not written: no folder, or something other than a regular file at
  // the file's name (a FIFO, a folder, a link), which is never opened for writing nor waited on.
  bool append(const OnAirEvent& event) const;

  // The events of the last kReadBytes of the file, in file order; none when there is no file or
  // it is not a regular file.
  std::vector<OnAirEvent> read() const;

  std::vector<OnAirEvent> tonight(std::string_view session, double programStart) const {
    return onair::tonight(read(), session, programStart);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace vantrel::onair
