#pragma once

// The decks' play state and the screen reader as its users see it (the polling pass, the
// loader, the on-air model): a small header of its own, so they need none of the reader's
// capture and recognition.

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

// Deck 1 (left) and deck 2 (right) playing.
struct PlayState {
  bool left = false;
  bool right = false;
  bool operator==(const PlayState&) const = default;
};

// One read of the screen, with the texts that explain it, handed over whole so that no text is
// read back from the reader while another pass may be writing it.
struct ScreenReading {
  std::optional<PlayState> play;  // nothing when the screen could not be read
  std::string status;             // why nothing was read, or empty
  std::string clockInfo;          // how the pair was decided; empty when nothing was read
};

// The screen reader as the polling loop sees it.
class ScreenReaderPort {
 public:
  virtual ~ScreenReaderPort() = default;
  // Blocks the calling (polling) thread for the two captures.
  virtual ScreenReading readPlayState(int32_t pid) = 0;
  // The play state as of now, for a check right before a key that could touch a deck: the
  // last reading when it was captured at most `maxAge` seconds ago, else a new one (one capture
  // when the play controls decide it, two when only the clocks can). Waits for a read under
  // way, so it never overlaps the polling pass. Any thread.
  virtual ScreenReading playStateNow(int32_t pid, double maxAge) = 0;
};

}  // namespace vantrel
