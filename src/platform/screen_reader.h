#pragma once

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

// The screen reader's entry points as the polling loop sees them. One pass at a time calls
// readPlayState and then screenStatus on its background thread; its report reads clockInfo on the
// main thread before the next pass can start, so the texts need no lock of their own beyond that
// hand-over.
class ScreenReaderPort {
 public:
  virtual ~ScreenReaderPort() = default;
  // Blocks the calling (polling) thread for the two captures; nothing when the screen could not be
  // read.
  virtual std::optional<PlayState> readPlayState(int32_t pid) = 0;
  // Why the last read gave nothing, or empty.
  virtual std::string screenStatus() const = 0;
  // How the last pair was decided, or empty.
  virtual std::string clockInfo() const = 0;
};

}  // namespace vantrel
