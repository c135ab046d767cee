#pragma once

// The screen reader: Serato's window captured twice, its deck clocks read and its play controls
// examined, to tell which deck is playing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/image.h"
#include "platform/recognizer.h"
#include "platform/window_source.h"
#include "screen/play_state.h"

namespace vantrel {

// One capture of Serato's window.
struct SeratoShot {
  std::shared_ptr<const Image> image;  // full pixel resolution
  int64_t thumbWidth = 480;
  int64_t thumbHeight = 0;
  std::vector<uint8_t> gray;  // thumbWidth × thumbHeight bytes, row 0 at the top
};

// The clock readings of one capture (e.g. "3:25:4"), in the order found.
struct DeckClocks {
  std::vector<std::string> left;
  std::vector<std::string> right;
  std::vector<std::string> leftRemaining;
  std::vector<std::string> rightRemaining;
  bool operator==(const DeckClocks&) const = default;
};

struct BlueBoxes {
  bool left = false;   // a left box showed the play sign (narrow symbol)
  bool right = false;  // a right box showed the play sign
  bool any = false;    // some box was found, whatever its symbol
  std::string text;
  bool operator==(const BlueBoxes&) const = default;
};

// An optional dash of three kinds, 1-2 digits, colon, 2 digits, full stop or colon, one digit.
inline constexpr const char* kClockPattern = "[-–−]?\\d{1,2}:\\d{2}[.:]\\d";

inline constexpr int64_t kThumbWidth = 480;

// "812/Serato DJ Pro/L0/1440x900/on"; nothing when the frame size is not a finite number that
// fits a 64-bit integer.
std::optional<std::string> describeWindow(const ListedWindow& window);

// The status text for a failed listing or capture: the one place a platform's error becomes
// words on the page.
std::string captureStatus(const CaptureError& error);

// False when a is empty; otherwise whether both hold the same readings equally often.
bool sameClocks(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Pixels of the deck area (rows 7% to 21%, columns from..to of the width) that differ by 29 or
// more between the two grey copies.
int64_t motionCount(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                    int64_t width, int64_t height, double from, double to);

// The blue play controls in the strip 40 to 112 points below the top edge; nothing when the strip
// cannot be cut out.
std::optional<BlueBoxes> findBlueBoxes(const Image& image, double captureScale);

// Process-wide state of the screen reader and its operations. The polling pass and the loader's
// deck checks read from different threads; the two reads take turns, the other operations are
// for one thread (tools and tests).
class ScreenReader final : public ScreenReaderPort {
 public:
  ScreenReader(WindowSource& windows, Recognizer& recognizer);

  ScreenReading readPlayState(int32_t pid) override;
  ScreenReading playStateNow(int32_t pid, double maxAge) override;
  // Why the last read gave nothing, or empty.
  const std::string& screenStatus() const { return screenStatus_; }
  // How the last pair was decided, or empty.
  const std::string& clockInfo() const { return clockInfo_; }

  std::optional<SeratoShot> captureSerato(int32_t pid);
  std::optional<std::pair<SeratoShot, SeratoShot>> captureTwice(int32_t pid);
  DeckClocks readClocks(const Image& image);
  // The decision on a pair of captures (readPlayState after captureTwice); `boxes` receives the
  // blue-box result when asked for.
  PlayState decide(const SeratoShot& first, const SeratoShot& second,
                   std::optional<BlueBoxes>* boxes = nullptr);

  bool screenOff() const { return screenOff_; }
  // On the clock's monotonic reading: a step of the wall time neither lengthens nor ends the
  // back-off.
  double lastScreenTry() const { return lastScreenTry_; }
  double captureScale() const { return captureScale_; }
  // For tools that decide on saved captures.
  void setCaptureScale(double scale) { captureScale_ = scale; }
  const std::string& windowInfo() const { return windowInfo_; }
  const std::string& ocrInfo() const { return ocrInfo_; }

 private:
  // Sets the status for a failed listing or capture, and the back-off for a refusal.
  void failed(const CaptureError& error);
  ScreenReading remember(std::optional<PlayState> play, double capturedAt);
  // Within the minute's pause after a refused capture; otherwise notes this try's time.
  bool backingOff();
  // The second capture, 0.4 s after `first`, paired with it.
  std::optional<std::pair<SeratoShot, SeratoShot>> secondShot(int32_t pid, SeratoShot first);

  WindowSource& windows_;
  Recognizer& recognizer_;
  std::string screenStatus_;
  bool screenOff_ = false;
  double lastScreenTry_ = kDistantPast;
  double captureScale_ = 2.0;
  std::string windowInfo_;
  std::string ocrInfo_;
  std::string clockInfo_;
  std::mutex readLock_;  // one read at a time
  std::optional<PlayState> lastPlay_;
  double lastPlayAt_ = kDistantPast;  // monotonic time of its (last) capture
};

}  // namespace vantrel
