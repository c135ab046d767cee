#include "loader/deck_loader.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

#include "loader/library_index.h"
#include "loader/text_rules.h"
#include "platform/clock.h"
#include "serato/decks.h"
#include "serato/files.h"
#include "text/graphemes.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

void log(const std::string& line) { std::cout << "[Vantrel LOAD] " << line << '\n' << std::flush; }

std::string upperCase(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// Entries of a folder; 300 when it cannot be listed.
int64_t entriesOf(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 300;
  int64_t n = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return 300;
    ++n;
  }
  return n;
}

// Nothing but spaces (any space separator: no-break, em, ideographic ...) and tabs.
bool trimmedEmpty(const std::string& text) {
  for (char32_t c : codePoints(text)) {
    if (c != U'\t' && u_charType(static_cast<UChar32>(c)) != U_SPACE_SEPARATOR) return false;
  }
  return true;
}

const SeratoDB::Deck* deckEntry(const std::optional<SeratoDB::DeckReading>& reading, int64_t deck) {
  if (!reading) return nullptr;
  auto it = reading->onDecks.find(deck);
  return it == reading->onDecks.end() ? nullptr : &it->second;
}

// Thrown from a pause of a run whose stop was requested; caught by runLoad.
struct Stopped {};

// A plan step's words as typed: each cut to its first kMaxWordCharacters characters, at most
// kMaxSearchWords of them.
std::vector<std::string> typedWords(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    if (out.size() == kMaxSearchWords) break;
    out.push_back(text::prefixCharacters(w, kMaxWordCharacters));
  }
  return out;
}

// The state of one run of the procedure.
class LoadRun {
 public:
  LoadRun(const LoadJob& job, SeratoFocus& focus, LibraryIndex& library)
      : job_(job), focus_(focus), library_(library) {}

  // The result: ok and the message for the page.
  std::pair<bool, std::string> run();
  // The deck used, empty before one was chosen.
  const std::string& side() const { return target_; }

 private:
  // Every pause of the procedure, between its steps: where a requested stop ends the run. It
  // sleeps in slices, so the program's end does not wait for a long pause either.
  void sleepMs(double ms) {
    for (double left = ms;;) {
      if (job_.stop.stop_requested()) throw Stopped{};
      if (left <= 0) return;
      const double slice = std::min(left, 50.0);
      clock().sleep(slice / 1000.0);
      left -= slice;
    }
  }
  bool key(uint16_t code, uint64_t flags) {
    return focus_.postKey(code, flags, job_.pid, job_.app);
  }
  bool front() {
    return focus_.isSeratoFront(job_.pid) || focus_.waitForFront(1500000, job_.pid, job_.app);
  }
  uint16_t deckArrow() const { return deck_ == 1 ? keys::kLeft : keys::kRight; }
  static constexpr uint64_t kLoadFlags = flags::kShift | flags::kArrow;
  static constexpr uint64_t kEjectFlags = flags::kShift | flags::kOption | flags::kArrow;

  // The decks as of now; remembers whether they could be seen.
  std::optional<PlayState> playNow(double maxAge = kKeyReadingAge);
  // Asked right before an eject or a load key: the target deck plays now. It is then left
  // alone and the run stops.
  bool targetPlaying();

  struct Walk {
    int64_t lastRow = 0, bestTitleRow = -1, firstGoodRow = -1, baseline = 0;
  };
  void crateReset();
  void searchStep(size_t i, const PlanStep& step);
  // Types the query and walks its result rows.
  Walk typeAndWalk(size_t i, const PlanStep& step, const std::string& query,
                   const std::vector<std::string>& words, const std::string& where);
  // Loads result rows one after another; returns the last row (the one now selected).
  int64_t rowLoop(int64_t limit, int64_t& baseline, int64_t& bestTitleRow, int64_t& firstGoodRow);
  void closest(const Walk& walk);
  bool clearChain();
  std::string result();

  const LoadJob& job_;
  SeratoFocus& focus_;
  LibraryIndex& library_;

  std::string target_;
  int64_t deck_ = 2;
  std::set<int64_t> exactIds_;
  std::string searchTitle_, searchArtist_;
  std::string keyA_, keyB_, artistKey_;
  bool keysOk_ = true;
  bool gotLoad_ = false;
  bool exactLoad_ = false;
  bool cleanRefused_ = false;
  bool crateResetDone_ = false;
  // The target deck was seen playing right before a key that could touch it.
  bool deckStarted_ = false;
  // The last look at the decks found no picture of them.
  bool unseen_ = false;
  std::string loadedTitle_;
  std::vector<std::string> searched_;
};

std::optional<PlayState> LoadRun::playNow(double maxAge) {
  std::optional<PlayState> play = job_.playNow ? job_.playNow(maxAge) : std::nullopt;
  unseen_ = !play;
  return play;
}

bool LoadRun::targetPlaying() {
  const auto play = playNow();
  if (!play || !(deck_ == 1 ? play->left : play->right)) return false;
  log("deck " + target_ + " is playing now: no key goes to it");
  deckStarted_ = true;
  return true;
}

std::pair<bool, std::string> LoadRun::run() {
  // The library's own spelling of the song, and the plan.
  const auto ex = SeratoDB::exactMatches(library_, job_.title, job_.artist);
  if (!ex.empty()) {
    for (const auto& a : ex) exactIds_.insert(a.id);
    searchTitle_ = ex.front().name;
    searchArtist_ = ex.front().artist;
  } else {
    searchTitle_ = job_.title;
    searchArtist_ = job_.artist;
  }
  const auto plan = searchPlan(library_, searchTitle_, searchArtist_);

  // With both decks on air every load key could replace what the crowd hears: none is sent.
  sleepMs(120);
  const std::optional<PlayState> seen = playNow(kTapReadingAge);
  const std::optional<PlayState>& play = seen ? seen : job_.playAtLoadStart;
  if (play && play->left && play->right) {
    log("both decks are playing: nothing typed");
    return {false, loadText::kBothPlaying};
  }

  // Serato in front before the first key.
  if (!focus_.waitForFront(2500000, job_.pid, job_.app)) {
    log("Serato didn't get the keys (front app: " + focus_.frontAppName() + ")");
    return {false, loadText::kNotFront};
  }
  focus_.findTarget(job_.pid);

  // The deck: a free one rather than a playing one.
  sleepMs(150);
  target_ = chooseSide(job_.side, play);
  if (target_ != job_.side) {
    log("deck " + job_.side + " is playing and deck " + target_ + " is free: loading onto " +
        target_);
  }
  deck_ = target_ == "L" ? 1 : 2;
  keyA_ = norm(searchTitle_);
  artistKey_ = norm(searchArtist_);
  keyB_ = norm(job_.title);

  // The searches, most specific first, until a track is loaded, a key fails or the deck plays.
  for (size_t i = 0; i < plan.size() && keysOk_ && !gotLoad_ && !deckStarted_; ++i) {
    searchStep(i, plan[i]);
  }

  // Leave no search text behind in Serato.
  sleepMs(150);
  if (keysOk_) {
    clearChain();
    sleepMs(100);
  } else {
    sleepMs(100);
  }
  return {keysOk_ && gotLoad_, result()};
}

// Control+F, Command+A, Delete, Tab with their pauses; a failed press ends the chain.
bool LoadRun::clearChain() {
  if (!key(keys::kF, flags::kControl)) return false;
  sleepMs(130);
  if (!key(keys::kA, flags::kCommand)) return false;
  sleepMs(80);
  if (!key(keys::kDelete, 0)) return false;
  sleepMs(300);
  return key(keys::kTab, 0);
}

void LoadRun::crateReset() {
  crateResetDone_ = true;
  const bool cleared = clearChain();
  sleepMs(150);
  if (!cleared) {
    keysOk_ = false;
    return;
  }
  const int64_t n = crateSteps();
  std::optional<Pacer> pace;
  for (int64_t j = 0; j < n; ++j) {
    if (j % 40 == 0 && !front()) {
      keysOk_ = false;
      return;
    }
    // The schedule restarts after a focus test, which may have waited.
    if (j % 40 == 0) pace.emplace(0.0015);
    focus_.postKeyDirect(keys::kUp, flags::kControl | flags::kShift | flags::kArrow, job_.pid);
    sleepMs(pace->untilNext() * 1000);
  }
  sleepMs(500);
  keysOk_ = true;
}

void LoadRun::searchStep(size_t i, const PlanStep& step) {
  const std::vector<std::string> words = typedWords(step.words);
  const std::string query = joinWords(words);
  searched_.push_back(query);
  if (i == 1 && !crateResetDone_) crateReset();
  Walk walk = typeAndWalk(i, step, query, words, "");

  // The open crate may hold only other versions of a song that All has: look there before
  // settling for the closest one.
  if (i == 0 && !crateResetDone_ && keysOk_ && gotLoad_ && !exactLoad_ && !deckStarted_) {
    crateReset();
    gotLoad_ = false;
    walk = typeAndWalk(i, step, query, words, " (ALL CRATE)");
  }
  if (!keysOk_ || !gotLoad_ || exactLoad_ || deckStarted_) return;
  closest(walk);
}

LoadRun::Walk LoadRun::typeAndWalk(size_t i, const PlanStep& step, const std::string& query,
                                   const std::vector<std::string>& words,
                                   const std::string& where) {
  Walk walk;
  int64_t matches = 0;
  auto logStep = [&] {
    const std::string outcome =
        exactLoad_ ? "EXACT" : (!gotLoad_ ? "nothing loaded" : "other: " + loadedTitle_);
    log("deck " + target_ + " search " + std::to_string(i + 1) + " " + step.label + where + " \"" +
        query + "\" (" + std::to_string(matches) + " in library) \u2192 " + outcome);
  };
  keysOk_ = key(keys::kF, flags::kControl);
  sleepMs(100);
  if (!keysOk_) {
    sleepMs(60);
    return walk;
  }
  keysOk_ = key(keys::kA, flags::kCommand);
  sleepMs(60);
  if (!keysOk_) return walk;
  if (!focus_.typeText(query, job_.pid)) throw Stopped{};
  const double characters = static_cast<double>(codePoints(query).size());
  sleepMs(std::min(25.0 * characters + 450.0, 2500.0));
  keysOk_ = key(keys::kTab, 0);
  sleepMs(250);

  matches = SeratoDB::matchCount(library_, words);
  int64_t limit = 8;
  if (matches >= 1 && matches <= 3) {
    limit = 3;
  } else if (matches >= 4) {
    const int64_t cap = step.label == "ARTIST" ? 10 : (job_.clean ? 14 : 8);
    limit = std::min(matches, cap);
  }
  walk.baseline = SeratoDB::latestHistoryId();

  if (keysOk_) {
    walk.lastRow = rowLoop(limit, walk.baseline, walk.bestTitleRow, walk.firstGoodRow);
  }
  logStep();
  return walk;
}

int64_t LoadRun::rowLoop(int64_t limit, int64_t& baseline, int64_t& bestTitleRow,
                         int64_t& firstGoodRow) {
  int64_t row = 0;
  std::string previousKey;
  for (;;) {
    // Select the next row.
    if (row > 0) {
      keysOk_ = key(keys::kDown, flags::kArrow);
      sleepMs(200);
      if (!keysOk_) return std::min(row, limit - 1);
    }
    // A stopped track on the target deck is ejected first: Serato won't load over it. Only on
    // a reading of now: a deck the DJ started since the tap is never ejected, and one that
    // cannot be seen is left to Serato's own refusal to load over a playing deck.
    bool looked = false;
    if (row == 0) {
      if (targetPlaying()) return 0;
      looked = true;
      if (!unseen_) {
        const auto reading = SeratoDB::decks();
        if (const auto* held = deckEntry(reading, deck_)) {
          log("deck " + target_ + " holds " + held->title +
              ", stopped: eject it first (Serato won't load over it)");
          bool ok = key(deckArrow(), kEjectFlags);
          sleepMs(900);
          if (ok) ok = key(keys::kF, flags::kControl);
          sleepMs(150);
          if (ok) ok = key(keys::kTab, 0);
          sleepMs(300);
          keysOk_ = ok;
          if (!keysOk_) return 0;
          looked = false;  // the eject took more than a second
        }
      }
    }
    // Load, unless the DJ has started the deck meanwhile.
    if (!looked && targetPlaying()) return std::min(std::max<int64_t>(row - 1, 0), limit - 1);
    keysOk_ = key(deckArrow(), kLoadFlags);
    if (!keysOk_) return std::min(row, limit - 1);
    // Verify in Serato's history.
    std::optional<SeratoDB::Deck> landed;
    bool anyReading = false;
    for (int read = 0; read < 12 && !landed; ++read) {
      sleepMs(200);
      const auto reading = SeratoDB::decks();
      anyReading = anyReading || reading.has_value();
      if (const auto* e = deckEntry(reading, deck_); e && e->id > baseline) landed = *e;
    }
    if (!landed) {
      if (row == 0 && !anyReading) {
        // The database cannot be read at all: take the load on trust.
        gotLoad_ = exactLoad_ = true;
        loadedTitle_ = searchTitle_;
        return 0;
      }
      return std::min(std::max<int64_t>(row - 1, 0), limit - 1);
    }
    // Judge the new track.
    const SeratoDB::Deck& e = *landed;
    gotLoad_ = true;
    loadedTitle_ = e.title;
    const bool good = !(job_.clean && isDirty(e.title + " " + e.file));
    if (good && isRequested({e.title, e.artist, e.assetId}, exactIds_, keyA_, keyB_, artistKey_)) {
      exactLoad_ = true;
      return row;
    }
    if (good) {
      if (firstGoodRow < 0) firstGoodRow = row;
      if (bestTitleRow < 0 && titleKey(e.title) == titleKey(searchTitle_)) bestTitleRow = row;
    }
    // Next row; the same title twice means the list did not move.
    const std::string k = norm(e.title);
    if (row > 0 && k == previousKey) {
      baseline = e.id;
      return std::min(row - 1, limit - 1);
    }
    ++row;
    previousKey = k;
    baseline = e.id;
    if (row >= limit) return limit - 1;
  }
}

void LoadRun::closest(const Walk& walk) {
  const int64_t targetRow =
      walk.bestTitleRow >= 0 ? walk.bestTitleRow : (job_.clean ? walk.firstGoodRow : 0);
  if (targetRow < 0) {
    // The DJ may have started the dirty track meanwhile: it stays on air.
    if (targetPlaying()) return;
    log("CLEAN ONLY: only dirty versions came up (" + loadedTitle_ + "), ejecting deck " + target_);
    keysOk_ = key(deckArrow(), kEjectFlags);
    sleepMs(700);
    gotLoad_ = false;
    cleanRefused_ = true;
    if (keysOk_) {
      bool ok = key(keys::kF, flags::kControl);
      if (ok) {
        sleepMs(130);
        ok = key(keys::kA, flags::kCommand);
      }
      if (ok) {
        sleepMs(80);
        ok = key(keys::kDelete, 0);
      }
      if (ok) sleepMs(300);
      keysOk_ = ok;
    }
    return;
  }
  if (targetRow == walk.lastRow) return;
  bool lastCheck = true;
  for (int64_t n = walk.lastRow - targetRow; n > 0; --n) {
    if (lastCheck) {
      lastCheck = front();
      if (lastCheck) focus_.postKeyDirect(keys::kUp, flags::kArrow, job_.pid);
      keysOk_ = lastCheck;
    }
    sleepMs(130);
  }
  if (lastCheck && targetPlaying()) return;  // the loaded track stays where the DJ plays it
  keysOk_ = lastCheck ? key(deckArrow(), kLoadFlags) : false;
  for (int read = 0; read < 12; ++read) {
    sleepMs(200);
    const auto reading = SeratoDB::decks();
    if (const auto* e = deckEntry(reading, deck_); e && e->id > walk.baseline) {
      loadedTitle_ = e->title;
      break;
    }
  }
}

std::string LoadRun::result() {
  if (!keysOk_) return loadText::kLeftFront;
  if (gotLoad_ && exactLoad_) return "";
  if (gotLoad_) {
    return "LOADED THE CLOSEST: " + upperCase(loadedTitle_) +
           " (THAT EXACT VERSION DIDN'T COME UP)";
  }
  if (deckStarted_) {
    return "DECK " + target_ + " STARTED PLAYING \u00b7 NOTHING WAS LOADED OVER IT, TAP LOAD AGAIN";
  }
  if (cleanRefused_) return loadText::kCleanOnly;
  const auto reading = SeratoDB::decks();
  if (const auto* held = deckEntry(reading, deck_)) {
    // Ejecting is advice only for a deck last seen stopped.
    if (unseen_) {
      return "SERATO WON'T LOAD OVER " + upperCase(held->title) + " ON DECK " + target_ +
             " \u00b7 VANTREL CAN'T SEE THE DECKS: IF IT HAS STOPPED, PRESS \u23cf ON THAT DECK, "
             "THEN TAP LOAD AGAIN";
    }
    return "SERATO WON'T LOAD OVER " + upperCase(held->title) + " ON DECK " + target_ +
           " \u00b7 PRESS \u23cf ON THAT DECK, THEN TAP LOAD AGAIN";
  }
  return "NOT FOUND IN SERATO'S ALL CRATE \u00b7 SEARCHED \"" +
         (searched_.empty() ? std::string() : searched_.front()) +
         "\", THEN THE TITLE, THEN THE ARTIST";
}

}  // namespace

std::string chooseSide(const std::string& side, const std::optional<PlayState>& play) {
  if (!play) return side;
  const bool left = side == "L";
  const bool requestedPlaying = left ? play->left : play->right;
  const bool otherPlaying = left ? play->right : play->left;
  if (requestedPlaying && !otherPlaying) return left ? "R" : "L";
  return side;
}

int64_t crateSteps() {
  const fs::path serato = SeratoFiles::forCurrentUser().base;
  const int64_t n = entriesOf(serato / "Subcrates") + entriesOf(serato / "SmartCrates") + 400;
  return std::clamp<int64_t>(n, 500, 2000);
}

void runLoad(const LoadJob& job, SeratoFocus& focus, LibraryIndex& library, MainQueue& main,
             LoadCompletion completion) {
  std::pair<bool, std::string> outcome;
  std::string side;
  try {
    LoadRun run(job, focus, library);
    try {
      outcome = run.run();
    } catch (...) {
      side = run.side();
      throw;
    }
    side = run.side();
  } catch (const Stopped&) {
    outcome = {false, loadText::kLeftFront};  // the program is ending; nobody reads it
  } catch (const std::exception& e) {
    // Nothing may leave the loader's thread; the DJ learns that it failed, and why in short.
    log(std::string("load stopped: ") + e.what());
    std::string reason = upperCase(e.what());
    const std::string cut = text::prefixCharacters(reason, 60);
    if (cut.size() < reason.size()) reason = cut + "\u2026";
    outcome = {false, loadText::kFailed + reason};
  }
  main.post([completion = std::move(completion), outcome = std::move(outcome),
             side = std::move(side)] { completion(outcome.first, outcome.second, side); });
}

DeckLoader::DeckLoader(LoaderPorts ports)
    : ports_(std::move(ports)),
      focus_({ports_.main, ports_.workspace, ports_.activation, ports_.keys, ports_.panelIsKey,
              ports_.ownPid, ports_.stop}) {}

void DeckLoader::requestLoad(LoadRequest request, LoadCompletion done) {
  // Keys must be able to reach Serato at all.
  if (!ports_.activation.trustedForKeyEvents()) {
    done(false, loadText::kBlocked, {});
    return;
  }
  // Serato among the running applications; when several programs claim to be it, none gets
  // the keys, which would type the search into whichever was listed first.
  const auto claimants = seratoClaimants(ports_.workspace.runningApplications());
  if (claimants.empty()) {
    done(false, loadText::kOpenSerato, {});
    return;
  }
  if (claimants.size() > 1) {
    done(false,
         claimantsText(claimants) + " \u00b7 QUIT THE ONE THAT ISN'T SERATO, THEN TAP LOAD AGAIN",
         {});
    return;
  }
  const std::optional<RunningApp> serato = claimants.front();
  // Something to search for (the procedure gets the texts untrimmed).
  if (trimmedEmpty(request.title) && trimmedEmpty(request.artist)) {
    done(false, loadText::kNoSongName, {});
    return;
  }
  // One load at a time.
  if (*busy_) {
    done(false, loadText::kStillLoading, {});
    return;
  }
  // Start: Serato to the front, the procedure to its own thread.
  *busy_ = true;
  auto once = std::make_shared<std::once_flag>();
  LoadCompletion completion = [done = std::move(done), busy = busy_, once](
                                  bool ok, const std::string& message,
                                  const std::string& usedSide) {
    std::call_once(*once, [&] {
      *busy = false;
      done(ok, message, usedSide);
    });
  };
  LoadJob job{std::move(request.title),
              std::move(request.artist),
              std::move(request.side),
              request.clean,
              serato->pid,
              *serato,
              request.playAtLoadStart,
              ports_.stop};
  if (ports_.playNow)
    job.playNow = [playNow = ports_.playNow, pid = serato->pid](double maxAge) {
      return playNow(pid, maxAge);
    };
  focus_.raiseSerato(*serato);
  ports_.tasks.async(QoS::UserInteractive,
                     [job = std::move(job), this, completion = std::move(completion)]() mutable {
                       runLoad(job, focus_, ports_.library, ports_.main, std::move(completion));
                     });
}

}  // namespace vantrel
