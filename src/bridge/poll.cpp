// The polling loop: one pass gathers a reading (Serato 5's database with the screen reader, or
// the history session files) and turns it into the info line, the decks and the now-playing
// track, each sent to the page only when it changed.

#include <algorithm>
#include <string>
#include <utility>

#include "bridge/bridge.h"
#include "serato/serato_app.h"

namespace vantrel {
namespace {

std::string deckKey(const std::map<int64_t, SeratoDB::Deck>& decks, int64_t deck) {
  auto it = decks.find(deck);
  return it == decks.end() ? std::string() : it->second.title + "|" + it->second.artist;
}

}  // namespace

void Bridge::startPassIfIdle() {
  if (polling || stopping()) return;
  polling = true;
  tasks_.async(QoS::Utility, [self = shared_from_this()] { self->pollPass(); });
}

void Bridge::pollPass() {
  auto self = shared_from_this();
  try {
    passSteps(self);
  } catch (...) {
    // Readers do not throw; should anything else (memory), the loop must still go on.
  }
  // Queued after the report, so the next pass cannot start before the report has run.
  main_.post([self] {
    self->polling = false;
    self->readIncompleteLibraryAgain();
    if (std::exchange(self->passAgain_, false)) self->startPassIfIdle();
  });
}

void Bridge::passSoon() {
  if (polling) {
    passAgain_ = true;
  } else {
    startPassIfIdle();
  }
}

void Bridge::passWhenDue() {
  if (!passLater_) return;
  if (auto due = onAir_->model().nextDue()) passLater_(std::max(0.0, *due - clock().now()));
}

void Bridge::passSteps(const std::shared_ptr<Bridge>& self) {
  if (stopping()) return;
  if (auto reading = SeratoDB::decks()) {
    ScreenReading screen;
    const auto claimants = seratoClaimants(workspace_.runningApplications());
    const bool running = !claimants.empty();
    if (claimants.size() == 1) {
      if (stopping()) return;
      screen = screen_.readPlayState(claimants.front().pid);
      if (screen.status.empty()) screen.status = "CAN'T SEE SERATO";
    } else if (claimants.empty()) {
      screen.status = "SERATO NOT FOUND";
    } else {
      // Capturing the first would read whichever program was listed first as Serato's screen.
      screen.status = claimantsText(claimants);
    }
    if (stopping()) return;
    const double at = clock().now();
    main_.post([self, reading = std::move(*reading), screen = std::move(screen), running, at] {
      self->reportDecks(reading.onDecks, reading.fallbackDeck, reading.summary, screen);
      self->onAir_->observe(observation(reading, screen, running, at));
      self->passWhenDue();
    });
    return;
  }
  auto [played, text] = serato.history();
  const bool running = !seratoClaimants(workspace_.runningApplications()).empty();
  const double at = clock().now();
  if (stopping()) return;
  // One hop for the count and the kept text; the report takes the new text back with it.
  int64_t tick = 0;
  std::string info;
  main_.sync([&] {
    tick = ++dbTick;
    info = dbInfo;
  });
  // The folder walk is costly: the first fallback pass after a reset, then every fifth.
  const bool walked = tick % 5 == 1;
  if (walked) info = SeratoDB::diagnostics(discovery_, stop_, serato.extraFolders);
  if (stopping()) return;
  main_.post([self, played = std::move(played), line = text + " \u00b6 " + info, walked, info,
              running, at] {
    if (walked) self->dbInfo = info;
    self->reportHistory(played, line);
    self->onAir_->observe(observation(played, running, at));
    self->passWhenDue();
  });
}

onair::Observation Bridge::observation(const SeratoDB::DeckReading& reading,
                                       const ScreenReading& screen, bool running, double at) {
  onair::Observation pass;
  pass.at = at;
  pass.seratoRunning = running;
  pass.play = screen.play;
  pass.session = reading.session;
  for (const auto& [deck, d] : reading.onDecks) {
    pass.decks[deck] =
        onair::Track{d.title, d.artist, d.album, d.bpm, d.key, d.assetId, d.id, d.file, d.start};
  }
  return pass;
}

onair::Observation Bridge::observation(const std::optional<Played>& played, bool running,
                                       double at) {
  // The session files tell the newest played entry only; the screen is not read on this path.
  onair::Observation pass;
  pass.at = at;
  pass.seratoRunning = running;
  if (played) {
    onair::Track track;
    track.title = played->title;
    track.artist = played->artist;
    track.loadedAt = played->start;
    pass.decks[played->deck] = std::move(track);
  }
  return pass;
}

void Bridge::reportDecks(const std::map<int64_t, SeratoDB::Deck>& onDecks, int64_t fallbackDeck,
                         const std::string& summary, const ScreenReading& screen) {
  const std::optional<PlayState>& play = screen.play;
  std::string status;
  if (!play) {
    lastPlay.reset();
    // Streaks count passes in a row: one playing pass before Serato quits and one after it
    // returns must not make a deck live.
    streak = {{1, 0}, {2, 0}};
    status = "WATCH: " + screen.status + " (GUESSING FROM LOADS)";
  } else {
    int64_t s1 = play->left ? streak[1] + 1 : 0;
    int64_t s2 = play->right ? streak[2] + 1 : 0;
    streak = {{1, s1}, {2, s2}};
    // Live after two playing passes in a row while the other deck was stopped; while both
    // play the earlier choice stands.
    if (s1 >= 2 && s2 == 0) {
      liveDeck = 1;
    } else if (s2 >= 2 && s1 == 0) {
      liveDeck = 2;
    }
    lastPlay = play;
    const std::string& clock = screen.clockInfo;
    status = std::string("WATCH: D1 ") + (play->left ? "PLAYING" : "STOPPED") + " \u00b7 D2 " +
             (play->right ? "PLAYING" : "STOPPED") + " (CLOCKS " +
             (clock.empty() ? "NOT READ" : clock) + ")";
  }
  int64_t deck = liveDeck != 0 && onDecks.contains(liveDeck) ? liveDeck : fallbackDeck;
  std::optional<Candidate> candidate;
  if (auto it = onDecks.find(deck); it != onDecks.end()) {
    candidate = Candidate{it->second.title, it->second.artist, deck};
  }
  publish(candidate, summary + " \u00b7 LIVE D" + std::to_string(deck) + " \u00b7 " + status,
          onDecks);
}

void Bridge::reportHistory(const std::optional<Played>& played, const std::string& line) {
  streak = {{1, 0}, {2, 0}};  // no screen reading in this pass either
  std::optional<Candidate> candidate;
  if (played) candidate = Candidate{played->title, played->artist, played->deck};
  publish(candidate, line, {});
}

void Bridge::publish(const std::optional<Candidate>& candidate, const std::string& line,
                     const std::map<int64_t, SeratoDB::Deck>& decks) {
  if (line != lastInfo) {
    lastInfo = line;
    runScript(page::macInfo(line));
  }
  std::string key = deckKey(decks, 1) + "~" + deckKey(decks, 2);
  if (key != lastDecks) {
    lastDecks = std::move(key);
    auto field = [&](int64_t deck, bool title) -> std::string {
      auto it = decks.find(deck);
      if (it == decks.end()) return {};
      return title ? it->second.title : it->second.artist;
    };
    runScript(page::decks(field(1, true), field(1, false), field(2, true), field(2, false)));
  }
  if (candidate) {
    std::string playedKey =
        candidate->title + "|" + candidate->artist + "|" + std::to_string(candidate->deck);
    if (playedKey != lastPlayed) {
      lastPlayed = std::move(playedKey);
      std::string side = candidate->deck == 1 ? "L" : candidate->deck == 2 ? "R" : "";
      runScript(page::nowPlaying(candidate->title, candidate->artist, side));
    }
  }
}

}  // namespace vantrel
