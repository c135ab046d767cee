#pragma once

// The on-air model: which track the crowd hears, decided from the polling loop's passes. Pure:
// no I/O and no clock of its own; every time is a pass's (or a tap's) `at`.
//
// The rules, with the choices behind them:
// - A deck is live when it is the only deck playing. Its track goes on air once the deck has
//   been live for Timing::hold, counted from the first pass that saw it live; it is confirmed at
//   the first pass at or after that. The hold's default, 10 s, is longer than a DJ's usual
//   headphone check of a track playing alone and short enough for a stream overlay; set lists
//   lose nothing to it, because audibleAt is when the deck started playing, not the
//   confirmation.
// - While both decks play (a blend: the screen cannot see the faders) the deck that was live
//   stays live, so a preview of any length under the blend limit leaves the feed alone. The
//   incoming deck becomes live when the outgoing one stops or is ejected (it then holds as the
//   only deck), when the DJ taps it live, or when the two have played together for
//   Timing::blendLimit. The limit's default, 60 s, is past any headphone cue yet inside the
//   length of a long blend; an event it confirms is marked estimated. Two decks first seen
//   playing in the same pass (from silence, at start-up, or when the screen comes back) have no
//   live deck, unless one resumes the track on air: the first to stop decides, or a tap, or the
//   limit, which picks the deck loaded last (as the history fallback does).
// - The limit and a tap count the incoming deck's hold from when it started playing in that
//   blend: after the limit it has long held, so it goes on air at once; a tap says which deck is
//   heard, and only a tap within the first hold of its deck still waits out the hold.
// - audibleAt is the first pass that saw the deck playing its track (in a blend, the incoming
//   deck's start). A deck's track changing while it plays (another row or another track)
//   restarts its clock.
// - What is on air changes only when another track goes on air, or ends: a track ejected or
//   loaded over on its deck ends (the crowd cannot hear it), and Serato closing ends the feed.
//   Stopping the on-air deck keeps its track on air until another holds: DJs stop a deck to
//   cut to the next track or to speak, and ending the event there would flash "nothing on air"
//   between songs and log the same song twice when the deck resumes.
// - The same track played again after it left the air, or from a new history row on the other
//   deck, is a new event; a deck resuming the track already on air is not.
// - A pass without play readings (no capture, no window) freezes the last readings, so one
//   failed capture neither stops nor restarts any deck. When the screen has stayed unreadable
//   for the hold, the history rows rule, as other now-playing tools do it: the deck loaded last
//   (largest loadedAt, then largest rowId) is on air, estimated, from the first pass that sees
//   it, with audibleAt its load time but no earlier than the screen went dark. The fallback
//   waits the hold so that a short gap in the readings never swaps a right answer for a guess.
//   When the screen is readable again, the decks hold afresh from that pass, so the fallback's
//   track still playing on its deck stays the same event.
// - A tap counts only on a deck the last readable pass saw playing; a tap on a stopped deck
//   says nothing about what the crowd hears.
// - An event's session is the session of the pass that confirmed it.
// - A pass earlier than the one before (the wall clock set back) moves the model's clocks with
//   it, so a hold under way neither restarts nor completes early; a pass or tap at a time that
//   is not a number is ignored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "onair/on_air.h"

namespace vantrel::onair {

// The track identity the model follows: the history row, the file and the asset, and the names.
// Fields Serato may fill in later on the same row (album, bpm, key) do not make another track.
bool sameTrack(const Track& a, const Track& b);

class Model {
 public:
  explicit Model(Timing timing = {});
  // Takes effect from the next pass. A time that is not a number or is negative is replaced by
  // its default.
  void setTiming(const Timing& timing);
  // Feeds one polling pass. True when what is on air changed (a new event, or nothing on air).
  bool observe(const Observation& pass);
  // The DJ tapped `deck` live in the page at `at` (the existing tap that makes a deck live).
  bool tapLive(int64_t deck, double at);
  // The track on air now; nothing when none.
  const std::optional<OnAirEvent>& now() const { return now_; }

  const Timing& timing() const { return timing_; }
  // The deck taken to be heard (1 or 2), whether or not its track has held yet; 0 when none.
  int64_t liveDeck() const { return live_; }
  // True while the history rows decide (the screen unreadable for the hold).
  bool usingHistory() const { return fallback_; }
  // The earliest time at which a pass could change what is on air without anything changing on
  // the decks: the live deck's hold ending, a blend reaching its limit, or an unreadable spell
  // lasting the hold. Nothing when only a change on the decks can. A pass at that time confirms
  // at once instead of at the next watch tick, which may be a whole interval later.
  std::optional<double> nextDue() const;

 private:
  struct Deck {
    std::optional<Track> track;
    bool playing = false;
    double since = 0;  // the first pass that saw it playing this track
  };

  Deck& deck(int64_t n) { return decks_[static_cast<size_t>(n - 1)]; }
  const Deck& deck(int64_t n) const { return decks_[static_cast<size_t>(n - 1)]; }
  void reset();
  void shiftClocks(double by);
  bool updateTracks(const Observation& pass, double t);
  bool historyPass(double t);
  void decideLive(double t);
  bool confirm(double t);
  bool onAir(int64_t deck, const Track& track) const;
  int64_t loadedLast() const;

  Timing timing_;
  std::optional<OnAirEvent> now_;
  std::array<Deck, 2> decks_;
  int64_t live_ = 0;
  double holdFrom_ = 0;                 // the live deck's hold counts from here
  bool liveGuessed_ = false;            // the live deck was chosen by the blend limit
  std::optional<double> settledBlend_;  // the blend (by its start) a tap or the limit decided
  std::optional<double> darkSince_;     // the first pass of an unreadable spell
  bool fallback_ = false;
  std::optional<double> lastAt_;
  std::string session_;
};

}  // namespace vantrel::onair
