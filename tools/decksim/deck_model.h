#pragma once

// The substitute Serato's state, without any drawing: two decks and the commands that drive
// them. Time is passed in (seconds) so the model can be tested without waiting.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace decksim {

struct Deck {
  bool loaded = false;
  std::string title;
  std::string artist;
  double length = 0;  // seconds
  bool playing = false;
  double position = 0;        // seconds played when the deck last started or stopped
  double startedAt = 0;       // time the deck last started playing
  int64_t assetId = 0;        // the library track on the deck, 0 when it came from elsewhere
  int64_t historyId = 0;      // its history_entry row, 0 when none was written
  double heard = 0;           // seconds it played since it was loaded, up to its last start or stop
  bool markedPlayed = false;  // its row has Serato's played mark (or needs none)
};

class DeckModel {
 public:
  // Deck 1 is index 0 (left), deck 2 index 1 (right).
  const Deck& deck(int number) const { return decks_.at(static_cast<size_t>(number - 1)); }

  // Seconds played at `now`, stopping at the track's end.
  double elapsed(int number, double now) const;
  bool playing(int number, double now) const;
  // Seconds the track on the deck has played since it was loaded (a seek neither adds nor takes
  // any), stopping at the track's end.
  double heard(int number, double now) const;
  // Notes that the deck's row got its played mark.
  void setMarkedPlayed(int number);

  // "1:02.5" and "-3:25.4": minutes, seconds and tenths (truncated), as the deck shows them.
  std::string elapsedText(int number, double now) const;
  std::string remainingText(int number, double now) const;

  // One command line (see README.md); the answer is "ok ..." or "error ...". `quit` answers
  // "ok quit" and sets quitRequested.
  std::string apply(const std::string& line, double now);
  bool quitRequested() const { return quit_; }

  bool load(int number, std::string title, std::string artist, double length, double now);
  // Records which library track and history row the deck holds (after load).
  void setOrigin(int number, int64_t assetId, int64_t historyId);
  bool play(int number, double now);
  bool stop(int number, double now);
  bool eject(int number, double now);
  bool seek(int number, double seconds, double now);

 private:
  Deck* find(int number);
  std::array<Deck, 2> decks_;
  bool quit_ = false;
};

// "M:SS.t" for a number of seconds (not negative).
std::string clockText(double seconds);

}  // namespace decksim
