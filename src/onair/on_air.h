#pragma once

// The on-air feed's shared data: the track the crowd hears, as the model decides it from the
// polling loop's readings, and the event a decision makes. Plain data, no I/O.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "screen/play_state.h"

namespace vantrel::onair {

// A track on a deck, as Serato's history row for it tells (master.sqlite's history_entry, or a
// history session file's entry when there is no master.sqlite).
struct Track {
  std::string title;
  std::string artist;
  std::string album;
  double bpm = 0;   // 0: unknown
  std::string key;  // as Serato wrote it ("8A", "Am", ...); empty: unknown
  int64_t assetId = 0;
  int64_t rowId = 0;  // the history row: a track loaded again is a new row
  std::string file;
  int64_t loadedAt = 0;  // the row's start, seconds since 1970
  bool operator==(const Track&) const = default;
};

// One polling pass as the model sees it.
struct Observation {
  double at = 0;                   // seconds since 1970
  bool seratoRunning = true;       // false: Serato has closed, the feed ends
  std::map<int64_t, Track> decks;  // deck 1 (left), 2 (right) -> the track on it
  std::optional<PlayState> play;   // which decks play; nothing when the screen cannot be read
  std::string session;             // Serato's current history session; empty: unknown
};

// The model's timings (settings the DJ can change).
struct Timing {
  // How long a deck must be the only playing deck (or the live deck of a blend) before its
  // track is on air.
  double hold = 10;
  // How long two decks may play together before the incoming deck is taken to be live.
  double blendLimit = 60;
};

// One track on air.
struct OnAirEvent {
  Track track;
  int64_t deck = 0;        // 1 left, 2 right; 0 when not known
  double audibleAt = 0;    // when its deck started playing (the set list's time)
  double confirmedAt = 0;  // when the model put it on air
  bool estimated = false;  // from history rows, or a blend ended by the limit
  std::string session;     // Serato's history session it belongs to; empty: unknown
  bool operator==(const OnAirEvent&) const = default;
};

}  // namespace vantrel::onair
