#pragma once

// Loading a song onto a Serato deck: the request with its checks (main thread), and the
// keystroke procedure that types the searches into Serato, loads result rows onto the target
// deck and verifies each load in Serato's history (loader thread). Every request ends in
// exactly one call of the completion it came with.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "loader/library_index.h"
#include "loader/load_port.h"
#include "loader/serato_focus.h"
#include "platform/clock.h"
#include "platform/queues.h"
#include "screen/play_state.h"
#include "serato/serato_app.h"

namespace vantrel {

// The answers the page can get.
namespace loadText {
// Keys are refused only by a display that takes no synthetic key events, so the text says
// what to do about that.
inline constexpr const char* kBlocked =
    "LOAD IS BLOCKED: THIS DISPLAY REFUSES VANTREL'S KEY EVENTS · RUN VANTREL AND SERATO IN AN "
    "X11 SESSION";
inline constexpr const char* kOpenSerato = "OPEN SERATO FIRST";
inline constexpr const char* kNoSongName = "NO SONG NAME";
inline constexpr const char* kStillLoading = "STILL LOADING THE LAST SONG · ONE MOMENT";
inline constexpr const char* kNotFront =
    "SERATO DIDN'T COME TO THE FRONT. CLICK SERATO ONCE, THEN TAP LOAD AGAIN";
inline constexpr const char* kLeftFront = "SERATO LEFT THE FRONT DURING LOAD. TAP LOAD AGAIN";
inline constexpr const char* kCleanOnly =
    "CLEAN ONLY: SERATO ONLY HAS A DIRTY VERSION OF THAT SONG · NOT LOADED";
// Both decks are on air: any load key could replace what the crowd hears, so none is sent.
inline constexpr const char* kBothPlaying = "BOTH DECKS ARE PLAYING · LOAD WHEN ONE HAS STOPPED";
// Followed by a short reason, when a load ends in an error inside the program.
inline constexpr const char* kFailed = "LOAD FAILED: ";
}  // namespace loadText

// The most characters typed for one search word (a longer word still finds its track by its
// start, as Serato's search matches parts of words) and the most words a search has: a search
// types for at most a few seconds whatever the page sends.
inline constexpr size_t kMaxWordCharacters = 32;
inline constexpr size_t kMaxSearchWords = 6;

// How old a look at the decks may be: before a key that could touch a deck, a polling pass's
// reading of the last second will do; the side is chosen on a capture made after the tap, which
// may have been the DJ's next move after starting a deck.
inline constexpr double kKeyReadingAge = 1.0;
inline constexpr double kTapReadingAge = 0.1;

// The deck to load onto: the other one when the requested deck was playing and the other was
// not; the requested one otherwise, and always without a play state.
std::string chooseSide(const std::string& side, const std::optional<PlayState>& playAtLoadStart);

// Paces steps `interval` seconds apart counted from the first, so that each sleep's lateness
// (a tenth of a millisecond or more) does not add up over hundreds of crate steps.
class Pacer {
 public:
  explicit Pacer(double interval) : interval_(interval), start_(clock().monotonic()) {}
  // Seconds to sleep until the next step is due; 0 when it is due already.
  double untilNext() {
    ++steps_;
    return std::max(0.0, start_ + static_cast<double>(steps_) * interval_ - clock().monotonic());
  }

 private:
  double interval_;
  double start_;
  int64_t steps_ = 0;
};

// How many crate steps reach the All crate from any crate: the entries of Subcrates and
// SmartCrates (300 for a folder that cannot be listed) + 400, within 500..2000.
int64_t crateSteps();

// One load as the procedure gets it.
struct LoadJob {
  std::string title;   // as the page sent it
  std::string artist;  // as the page sent it
  std::string side;
  bool clean = false;
  int32_t pid = 0;
  RunningApp app;
  // The play state when the request was accepted (LoadRequest::playAtLoadStart). It only
  // chooses a side when the screen cannot be read now.
  std::optional<PlayState> playAtLoadStart;
  // Requested when the program ends: the run stops at its next pause and answers that Serato
  // left the front.
  std::stop_token stop = {};
  // The decks' play state from a capture at most `maxAge` seconds old; nothing when Serato's
  // screen cannot be read. Asked before every key that could touch a deck.
  std::function<std::optional<PlayState>(double maxAge)> playNow = {};
};

// The keystroke procedure; blocks the calling thread with the clock's sleeps. Its completion
// is posted to the main queue. The library's
// spelling of the song and the word counts come from `library`.
void runLoad(const LoadJob& job, SeratoFocus& focus, LibraryIndex& library, MainQueue& main,
             LoadCompletion completion);

struct LoaderPorts {
  MainQueue& main;
  TaskQueues& tasks;
  LibraryIndex& library;
  Workspace& workspace;
  Activation& activation;
  KeySink& keys;
  std::function<bool()> panelIsKey;  // false without a panel; main thread
  int32_t ownPid = 0;
  std::stop_token stop = {};  // handed to every run (LoadJob::stop)
  // The decks' play state for Serato's process, from a capture at most `maxAge` seconds old;
  // nothing when its screen cannot be read. Any thread. Without one the decks count as unseen.
  std::function<std::optional<PlayState>(int32_t pid, double maxAge)> playNow = {};
};

class DeckLoader final : public LoadPort {
 public:
  explicit DeckLoader(LoaderPorts ports);

  // Main thread.
  void requestLoad(LoadRequest request, LoadCompletion done) override;
  // A procedure is running (main thread).
  bool busy() const { return *busy_; }

 private:
  LoaderPorts ports_;
  SeratoFocus focus_;
  std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

}  // namespace vantrel
