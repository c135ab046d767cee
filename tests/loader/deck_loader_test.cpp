// The load request and the keystroke procedure against a model of Serato's library browser,
// in virtual time: the loader runs on its own thread as in the program, the test thread is the
// main thread and pumps the main queue, and Serato's history is a real master.sqlite.

#include "loader/deck_loader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/bridge.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_page.h"
#include "fakes/fake_queues.h"
#include "fakes/fake_screen_reader.h"
#include "fakes/fake_serato.h"
#include "fixture.h"
#include "loader/library_index.h"
#include "platform/task_pool.h"
#include "support/temp_home.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using Front = FakeSerato::Front;
using Song = FakeSerato::Song;

Song song(const std::string& title, const std::string& artist, const std::string& genre = "") {
  Song s;
  s.track.title = title;
  s.track.artist = artist;
  s.track.genre = genre;
  s.track.fileName = title + ".mp3";
  s.track.path = "Users/dj/Music/" + s.track.fileName;
  s.track.fileType = "mp3";
  s.track.lengthMs = 200000;
  return s;
}

// The page call that answers a load; `side` is the deck the run used, none for a request
// refused before a run.
std::string loadedCall(bool ok, const std::string& message, const std::string& side = "") {
  return page::loaded(ok, message, side);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DeckLoaderTest : public ::testing::Test {
 public:
  // What the screen shows of the decks from now on; nothing: it cannot be read. Any thread.
  void seeOnScreen(std::optional<PlayState> play) {
    std::lock_guard lock(screenMutex_);
    screenPlay_ = play;
  }

 protected:
  struct Outcome {
    std::vector<std::string> calls;  // page calls
    std::string log;                 // standard output
  };

  // A library (ids from 1 in order) in master.sqlite, or no database at all.
  void makeSerato(std::vector<Song> songs, bool database = true) {
    for (std::size_t i = 0; i < songs.size(); ++i) songs[i].track.id = int64_t(i) + 1;
    library_ = std::make_unique<LibraryIndex>(pool_);
    if (database) {
      std::vector<fixture::Track> tracks;
      for (const auto& s : songs) tracks.push_back(s.track);
      fixture::writeMaster(home_.master(), tracks, fixture::History{});
    }
    serato_ = std::make_unique<FakeSerato>(std::move(songs),
                                           database ? home_.master() : std::filesystem::path());
    bridge_ = Bridge::make({main_, tasks_, *serato_, screen_, discovery_, nullptr});
    bridge_->web = page_;
    loader_ = std::make_unique<DeckLoader>(
        LoaderPorts{main_, tasks_, *library_, *serato_, *serato_, *serato_,
                    [this] { return serato_->panelKey(); }, FakeSerato::kSelfPid, stop_.get_token(),
                    [this](int32_t pid, double maxAge) { return screenNow(pid, maxAge); }});
    bridge_->setLoadPort(loader_.get());
  }

  // A request as the bridge hands it over: the play state it kept at the tap, and the
  // completion that answers the page and re-opens its guard.
  void request(const std::string& title, const std::string& artist, const std::string& side,
               bool clean) {
    loader_->requestLoad(
        {title, artist, side, clean, bridge_->playAtLoadStart},
        [bridge = bridge_](bool ok, const std::string& message, const std::string& usedSide) {
          bridge->loaded(ok, message, usedSide);
        });
  }

  std::optional<PlayState> screenNow(int32_t pid, double maxAge) {
    EXPECT_EQ(pid, FakeSerato::kSeratoPid);
    std::lock_guard lock(screenMutex_);
    screenAges_.push_back(maxAge);
    return screenPlay_;
  }

  // One request from the main thread; the procedure runs on a thread of its own until the
  // loader is idle again. `play` is both the last polled state and what the screen shows.
  Outcome load(const std::string& title, const std::string& artist, const std::string& side,
               bool clean, std::optional<PlayState> play) {
    bridge_->playAtLoadStart = play;
    seeOnScreen(play);
    return run(title, artist, side, clean);
  }
  Outcome run(const std::string& title, const std::string& artist, const std::string& side,
              bool clean) {
    ::testing::internal::CaptureStdout();
    request(title, artist, side, clean);
    std::thread worker([this] { tasks_.runAll(); });
    const bool idle = main_.pumpUntil([this] { return !loader_->busy(); }, std::chrono::minutes(2));
    worker.join();
    main_.runPending();
    Outcome out{page_->take(), ::testing::internal::GetCapturedStdout()};
    EXPECT_TRUE(idle) << "the load never finished";
    return out;
  }

  TempHome home_;
  FakeClock clock_;
  ScopedClock scoped_{clock_};
  FakeMainQueue main_;
  FakeTaskQueues tasks_;
  FakeScreenReader screen_;
  std::shared_ptr<RecordingPageView> page_ = std::make_shared<RecordingPageView>();
  std::unique_ptr<FakeSerato> serato_;
  TaskPool pool_;
  std::stop_source stop_;  // the program ending
  std::unique_ptr<LibraryIndex> library_;
  SeratoDB::DatabaseDiscovery discovery_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<DeckLoader> loader_;
  std::mutex screenMutex_;
  std::optional<PlayState> screenPlay_;
  std::vector<double> screenAges_;  // how old a reading each look allowed
};

// ---- the request's checks, in their order ----

TEST_F(DeckLoaderTest, RefusalsBeforeAnyKey) {
  struct Case {
    const char* name;
    bool trusted, running;
    std::string title, artist;
    std::string message;
  };
  const Case cases[] = {
      {"keys refused comes first", false, false, "Levels", "Avicii", loadText::kBlocked},
      {"Serato not running", true, false, "Levels", "Avicii", loadText::kOpenSerato},
      {"blank title, no artist", true, true, "   ", "", loadText::kNoSongName},
      {"tabs and spaces only", true, true, " \t ", "\t", loadText::kNoSongName},
      {"no-break and ideographic spaces", true, true, "\u00a0\u3000", " ", loadText::kNoSongName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeSerato({song("Levels", "Avicii")});
    serato_->setTrusted(c.trusted);
    serato_->setRunning(c.running);
    bridge_->lastLoadStart = clock_.now();
    const auto out = load(c.title, c.artist, "R", false, std::nullopt);
    EXPECT_EQ(out.calls, std::vector<std::string>{loadedCall(false, c.message)});
    EXPECT_EQ(bridge_->lastLoadStart, kDistantPast);  // the guard re-opens
    EXPECT_EQ(serato_->keyCount(), 0);
    EXPECT_EQ(serato_->raises(), 0);
    EXPECT_EQ(tasks_.pending(), 0u);
  }
}

// Another program claiming Serato's identity would get the keys, search text included: when
// more than one claims it, nobody gets any and the DJ is told who claims it.
TEST_F(DeckLoaderTest, TwoProgramsClaimingSeratoGetNoKey) {
  // Listed before the real one, as the window manager may list it.
  class WithImpostor final : public Workspace {
   public:
    explicit WithImpostor(Workspace& real) : real_(real) {}
    std::vector<RunningApp> runningApplications() override {
      auto apps = real_.runningApplications();
      apps.insert(apps.begin(), RunningApp{31337, "com.serato.seratodj", "Serato DJ Pro"});
      return apps;
    }
    std::optional<RunningApp> frontmostApplication() override {
      return real_.frontmostApplication();
    }

   private:
    Workspace& real_;
  };
  makeSerato({song("Levels", "Avicii")});
  WithImpostor workspace(*serato_);
  loader_ = std::make_unique<DeckLoader>(
      LoaderPorts{main_, tasks_, *library_, workspace, *serato_, *serato_,
                  [this] { return serato_->panelKey(); }, FakeSerato::kSelfPid, stop_.get_token(),
                  [this](int32_t pid, double maxAge) { return screenNow(pid, maxAge); }});
  bridge_->setLoadPort(loader_.get());
  const auto out = load("Levels", "Avicii", "R", false, PlayState{false, false});
  EXPECT_EQ(out.calls,
            std::vector<std::string>{loadedCall(
                false,
                "2 PROGRAMS CLAIM TO BE SERATO: SERATO DJ PRO (PID 31337) | SERATO DJ PRO "
                "(PID 4242) \u00b7 QUIT THE ONE THAT ISN'T SERATO, THEN TAP LOAD AGAIN")});
  EXPECT_EQ(serato_->keyCount(), 0);
  EXPECT_EQ(serato_->raises(), 0);
}

TEST_F(DeckLoaderTest, OnlySeratoBundleIdsCount) {
  // The fake lists an application without a bundle id before Serato: it never matches.
  makeSerato({song("Levels", "Avicii")});
  for (const char* id :
       {"com.serato.seratodj", "com.serato.seratodjpro", "com.serato.seratodj.pro"}) {
    EXPECT_TRUE(seratoBundleIds().count(id)) << id;
  }
  EXPECT_FALSE(seratoBundleIds().count(""));
  EXPECT_FALSE(seratoBundleIds().count("com.serato.SeratoDJ"));
  // An empty title with an artist passes the name check and loads.
  serato_->putOnDeck(1, 0, true);
  const auto out = load("", "Avicii", "R", false, std::nullopt);
  ASSERT_EQ(out.calls.size(), 1u);
  EXPECT_NE(out.calls[0], loadedCall(false, loadText::kNoSongName));
}

TEST_F(DeckLoaderTest, SecondRequestWhileLoadingIsRefusedAndFirstStillAnswers) {
  makeSerato({song("Levels", "Avicii"), song("Wake Me Up", "Avicii")});
  serato_->putOnDeck(1, 1, true);
  bridge_->playAtLoadStart = PlayState{true, false};
  seeOnScreen(PlayState{true, false});
  request("Levels", "Avicii", "R", false);
  EXPECT_TRUE(loader_->busy());
  request("Wake Me Up", "Avicii", "R", false);
  main_.runPending();
  EXPECT_EQ(page_->take(), std::vector<std::string>{loadedCall(false, loadText::kStillLoading)});
  EXPECT_EQ(tasks_.submitted(), std::vector<QoS>{QoS::UserInteractive});

  std::thread worker([this] { tasks_.runAll(); });
  main_.pumpUntil([this] { return !loader_->busy(); }, std::chrono::minutes(2));
  worker.join();
  main_.runPending();
  EXPECT_EQ(page_->take(), std::vector<std::string>{loadedCall(true, "", "R")});
  EXPECT_EQ(serato_->onDeck(2), 0u);
}

// The program ends during a load: the run stops at its next pause, with no further key, and
// still answers once.
TEST_F(DeckLoaderTest, AStopEndsTheRunAtItsNextPause) {
  struct Case {
    const char* name;
    int stopAfterKeys;  // 0: stopped before the run starts
  };
  for (const Case c : {Case{"before the first key", 0}, Case{"after the search shortcut", 1},
                       Case{"while the search is typed", 3}}) {
    SCOPED_TRACE(c.name);
    stop_ = std::stop_source();
    makeSerato({song("Levels", "Avicii"), song("Wake Me Up", "Avicii")});
    if (c.stopAfterKeys == 0) stop_.request_stop();
    serato_->afterKey([this, n = c.stopAfterKeys](FakeSerato& s) {
      if (s.keyCount() >= n) stop_.request_stop();
    });
    const auto out = load("Levels", "Avicii", "R", false, PlayState{false, false});
    EXPECT_EQ(out.calls, std::vector<std::string>{
                             loadedCall(false, loadText::kLeftFront, c.stopAfterKeys ? "R" : "")});
    EXPECT_EQ(serato_->keyCount(), c.stopAfterKeys);
    EXPECT_EQ(serato_->onDeck(2), std::nullopt);
    EXPECT_FALSE(loader_->busy());
  }
}

// ---- the keystroke procedure ----

TEST_F(DeckLoaderTest, LoadsAndAnswers) {
  struct Case {
    const char* name;
    std::vector<Song> library;
    std::function<void(FakeSerato&)> setUp;
    std::string title, artist, side;
    bool clean;
    std::optional<PlayState> play;
    bool ok;
    std::string message;
    std::optional<std::size_t> onDeck1, onDeck2;  // library index on each deck after the load
    std::vector<std::string> logged;              // lines (or parts) on standard output
    std::vector<std::string> tail;                // the last key events, from the first of them
    std::vector<double> gaps = {};  // when given: seconds between consecutive events of `tail`
  };
  const Case cases[] = {
      {"exact first row",
       {song("Levels", "Avicii"), song("Wake Me Up", "Avicii")},
       [](FakeSerato& s) { s.putOnDeck(1, 1, true); },
       "Levels",
       "Avicii",
       "R",
       false,
       PlayState{true, false},
       true,
       "",
       1,
       0,
       {"[Vantrel LOAD] deck R search 1 TITLE + ARTIST \"Levels Avicii\" (1 in library) \u2192 "
        "EXACT\n"},
       {"C-f", "M-a", "type Levels Avicii", "Tab", "load 2", "C-f", "M-a", "Delete", "Tab"},
       {0.1, 0.06, 13 * 0.012 + 0.775, 0.25, 0.2 + 0.15, 0.13, 0.08, 0.3}},
      {"requested deck playing, the other free: switched",
       {song("Levels", "Avicii"), song("Wake Me Up", "Avicii")},
       [](FakeSerato& s) { s.putOnDeck(1, 1, true); },
       "Levels",
       "Avicii",
       "L",
       false,
       PlayState{true, false},
       true,
       "",
       1,
       0,
       {"[Vantrel LOAD] deck L is playing and deck R is free: loading onto R\n",
        "[Vantrel LOAD] deck R search 1 "},
       {"load 2", "C-f", "M-a", "Delete", "Tab"}},
      {"no play state: no eject, Serato refuses over the track",
       {song("Levels", "Avicii"), song("Wake Me Up", "Avicii")},
       [](FakeSerato& s) { s.putOnDeck(2, 1, true); },
       "Levels",
       "Avicii",
       "R",
       false,
       std::nullopt,
       false,
       "SERATO WON'T LOAD OVER WAKE ME UP ON DECK R \u00b7 VANTREL CAN'T SEE THE DECKS: IF IT "
       "HAS STOPPED, PRESS \u23cf ON THAT DECK, THEN TAP LOAD AGAIN",
       std::nullopt,
       1,
       {},
       {"refused 2", "C-f", "M-a", "Delete", "Tab"}},
      {"stopped track on the target deck is ejected first",
       {song("Levels", "Avicii"), song("Wake Me Up", "Avicii")},
       [](FakeSerato& s) { s.putOnDeck(2, 1, false); },
       "Levels",
       "Avicii",
       "R",
       false,
       PlayState{false, false},
       true,
       "",
       std::nullopt,
       0,
       {"[Vantrel LOAD] deck R holds Wake Me Up, stopped: eject it first (Serato won't load "
        "over it)\n"},
       {"Tab", "eject 2", "C-f", "Tab", "load 2", "C-f", "M-a", "Delete", "Tab"},
       {0.25, 0.9, 0.15, 0.3, 0.2 + 0.15, 0.13, 0.08, 0.3}},
      {"clean asked, dirty listed first: the clean one is exact",
       // The dirty one's genre holds "Clean" too, so the version word does not narrow.
       {song("Song (Dirty)", "Alpha", "Clean Cuts"), song("Song (Clean)", "Alpha")},
       [](FakeSerato& s) { s.putOnDeck(1, 0, true); },
       "Song (Clean)",
       "Alpha",
       "R",
       true,
       PlayState{true, false},
       true,
       "",
       0,
       1,
       {"search 1 TITLE + ARTIST \"Song Alpha\" (2 in library) \u2192 EXACT"},
       {"load 2", "Down", "load 2", "C-f", "M-a", "Delete", "Tab"}},
      {"clean asked, only dirty: ejected, then refused",
       {song("Song (Dirty)", "Alpha"), song("Other", "Zeta")},
       [](FakeSerato& s) { s.putOnDeck(1, 1, true); },
       "Song (Clean)",
       "Alpha",
       "R",
       true,
       PlayState{true, false},
       false,
       loadText::kCleanOnly,
       1,
       std::nullopt,
       {"[Vantrel LOAD] CLEAN ONLY: only dirty versions came up (Song (Dirty)), ejecting deck R\n",
        "search 3 ARTIST \"Alpha\" (1 in library) \u2192 other: Song (Dirty)"},
       {"eject 2", "C-f", "M-a", "Delete", "C-f", "M-a", "Delete", "Tab"},
       {0.7, 0.13, 0.08, 0.3 + 0.15, 0.13, 0.08, 0.3}},
      {"three rows, none exact: Up to the one with the title",
       {song("Hold Me", "Gamma Onyx"), song("Hold On (Radio Edit)", "Gamma Onyx"),
        song("Hold Tight", "Gamma Onyx")},
       [](FakeSerato& s) { s.putOnDeck(1, 0, true); },
       "Hold On (Extended Mix)",
       "Gamma Onyx",
       "R",
       false,
       PlayState{true, false},
       true,
       "LOADED THE CLOSEST: HOLD ON (RADIO EDIT) (THAT EXACT VERSION DIDN'T COME UP)",
       0,
       1,
       {"(3 in library) \u2192 other: Hold Tight"},
       {"load 2", "Down", "load 2", "Down", "load 2", "Up", "load 2", "C-f", "M-a", "Delete",
        "Tab"},
       {0.2, 0.2, 0.2, 0.2, 0.2, 0.13, 0.2 + 0.15, 0.13, 0.08, 0.3}},
      {"one-row list that is not the song: it stays",
       {song("Hold On (Radio Edit)", "Gamma Onyx"), song("Other", "Zeta")},
       [](FakeSerato& s) { s.putOnDeck(1, 1, true); },
       "Hold On (Extended Mix)",
       "Gamma Onyx",
       "R",
       false,
       PlayState{true, false},
       true,
       "LOADED THE CLOSEST: HOLD ON (RADIO EDIT) (THAT EXACT VERSION DIDN'T COME UP)",
       1,
       0,
       {},
       {"load 2", "Down", "load 2", "C-f", "M-a", "Delete", "Tab"}},
      {"nothing found: every step, one crate reset before the second",
       {song("Levels", "Avicii")},
       [](FakeSerato& s) {
         s.putOnDeck(1, 0, true);
         s.setCrate(3);
       },
       "Nothing Here",
       "Nobody",
       "R",
       false,
       PlayState{true, false},
       false,
       "NOT FOUND IN SERATO'S ALL CRATE \u00b7 SEARCHED \"Nothing Here Nobody\", THEN THE TITLE, "
       "THEN THE ARTIST",
       0,
       std::nullopt,
       {"search 1 TITLE + ARTIST \"Nothing Here Nobody\" (0 in library) \u2192 nothing loaded",
        "search 2 TITLE \"Nothing Here\"", "search 3 ARTIST \"Nobody\""},
       {"type Nothing Here Nobody",
        "Tab",
        "refused 2",
        "C-f",
        "M-a",
        "Delete",
        "Tab",
        "crate",
        "C-f",
        "M-a",
        "type Nothing Here",
        "Tab",
        "refused 2",
        "C-f",
        "M-a",
        "type Nobody",
        "Tab",
        "refused 2",
        "C-f",
        "M-a",
        "Delete",
        "Tab"},
       // Twelve empty history reads after each refused load; the crate reset's clearing, then
       // 1000 crate steps (neither crate folder exists) 1.5 ms apart and 500 ms.
       {19 * 0.012 + 0.925,
        0.25,
        2.4,
        0.13,
        0.08,
        0.3,
        0.15,
        1.5 + 0.5,
        0.1,
        0.06,
        12 * 0.012 + 0.75,
        0.25,
        2.4,
        0.1,
        0.06,
        6 * 0.012 + 0.6,
        0.25,
        2.4 + 0.15,
        0.13,
        0.08,
        0.3}},
      {"empty plan: nothing typed, the field still cleared",
       {song("Levels", "Avicii")},
       [](FakeSerato& s) { s.putOnDeck(1, 0, true); },
       "?!",
       "",
       "R",
       false,
       PlayState{true, false},
       false,
       "NOT FOUND IN SERATO'S ALL CRATE \u00b7 SEARCHED \"\", THEN THE TITLE, THEN THE ARTIST",
       0,
       std::nullopt,
       {},
       {"C-f", "M-a", "Delete", "Tab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeSerato(c.library);
    c.setUp(*serato_);
    const auto out = load(c.title, c.artist, c.side, c.clean, c.play);
    // Every run here gets as far as a deck, and ends up on the right one.
    EXPECT_EQ(out.calls, std::vector<std::string>{loadedCall(c.ok, c.message, "R")});
    EXPECT_EQ(serato_->onDeck(1), c.onDeck1);
    EXPECT_EQ(serato_->onDeck(2), c.onDeck2);
    for (const auto& line : c.logged)
      EXPECT_TRUE(contains(out.log, line)) << line << "\n" << out.log;
    const auto events = serato_->events();
    ASSERT_GE(events.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - c.tail.size(), events.end()), c.tail);
    if (!c.gaps.empty()) {
      // Serato's pacing: the pause before each of the tail's events.
      ASSERT_EQ(c.gaps.size() + 1, c.tail.size());
      const auto times = serato_->times();
      ASSERT_EQ(times.size(), events.size());
      const std::size_t first = times.size() - c.tail.size();
      for (std::size_t k = 0; k < c.gaps.size(); ++k) {
        EXPECT_NEAR(times[first + k + 1] - times[first + k], c.gaps[k], 1e-3)
            << "before " << c.tail[k + 1] << " (event " << k + 1 << " of the tail)";
      }
    }
    EXPECT_EQ(serato_->field(), "");  // no search text left behind
    EXPECT_EQ(serato_->strayKeys(), 0);
    // Serato's window is looked up once, not for each of the hundreds of keys.
    EXPECT_EQ(serato_->findTargetCalls(), 1);
  }
}

// A deck the crowd hears is never touched: the decks are looked at right before every eject and
// load key, never on the reading taken at the tap.
TEST_F(DeckLoaderTest, NeverTouchesAPlayingDeck) {
  struct Case {
    const char* name;
    std::vector<Song> library;
    std::function<void(DeckLoaderTest&, FakeSerato&)> setUp;
    std::string title, artist, side;
    std::optional<PlayState> atTap, onScreen;  // the polled state, what the screen shows then
    bool ok;
    std::string message, usedSide;
    std::optional<std::size_t> onDeck1, onDeck2;
    std::vector<std::string> events;  // every key event Serato got; all when `tailOnly` is false
    bool tailOnly = false;
  };
  const auto avicii = std::vector<Song>{song("Levels", "Avicii"), song("Wake Me Up", "Avicii"),
                                        song("Hey Brother", "Avicii")};
  const auto holds =
      std::vector<Song>{song("Hold Me", "Gamma Onyx"), song("Hold On (Radio Edit)", "Gamma Onyx"),
                        song("Hold Tight", "Gamma Onyx")};
  const auto bothPlaying = [](DeckLoaderTest&, FakeSerato& s) {
    s.putOnDeck(1, 1, true);
    s.putOnDeck(2, 2, true);
  };
  const Case cases[] = {
      {"both decks playing: not a single key",
       avicii,
       bothPlaying,
       "Levels",
       "Avicii",
       "L",
       PlayState{true, true},
       PlayState{true, true},
       false,
       loadText::kBothPlaying,
       "",
       1,
       2,
       {}},
      {"both playing now though one was stopped at the last poll",
       avicii,
       bothPlaying,
       "Levels",
       "Avicii",
       "R",
       PlayState{true, false},
       PlayState{true, true},
       false,
       loadText::kBothPlaying,
       "",
       1,
       2,
       {}},
      {"both playing at the last poll, one stopped now: it loads there",
       avicii,
       [](DeckLoaderTest&, FakeSerato& s) { s.putOnDeck(1, 1, true); },
       "Levels",
       "Avicii",
       "L",
       PlayState{true, true},
       PlayState{true, false},
       true,
       "",
       "R",
       1,
       0,
       {"load 2", "C-f", "M-a", "Delete", "Tab"},
       true},
      {"the DJ starts the target deck during the crate reset: never ejected",
       {song("Levels", "Avicii"), song("Wake Me Up", "Avicii")},
       [](DeckLoaderTest& t, FakeSerato& s) {
         s.putOnDeck(2, 1, false);
         s.afterKey([&t](FakeSerato& f) {
           const auto e = f.events();
           if (e.back() != "crate" || f.onDeck(2) != std::nullopt) return;
           f.putOnDeck(2, 1, true);  // loaded by hand and started
           t.seeOnScreen(PlayState{false, true});
         });
       },
       "Not In The Library",
       "Avicii",
       "R",
       PlayState{false, false},
       PlayState{false, false},
       false,
       "DECK R STARTED PLAYING \u00b7 NOTHING WAS LOADED OVER IT, TAP LOAD AGAIN",
       "R",
       std::nullopt,
       1,
       // The first search ejects the stopped track and finds nothing; then the deck plays.
       {"crate", "C-f", "M-a", "type Not In The Library", "Tab", "C-f", "M-a", "Delete", "Tab"},
       true},
      {"the DJ starts the freshly loaded row: no row is loaded over it",
       holds,
       [](DeckLoaderTest& t, FakeSerato& s) {
         s.putOnDeck(1, 0, true);
         s.afterKey([&t](FakeSerato& f) {
           if (f.events().back() == "load 2") t.seeOnScreen(PlayState{true, true});
         });
       },
       "Hold On (Extended Mix)",
       "Gamma Onyx",
       "R",
       PlayState{true, false},
       PlayState{true, false},
       true,
       "LOADED THE CLOSEST: HOLD ME (THAT EXACT VERSION DIDN'T COME UP)",
       "R",
       0,
       0,
       {"load 2", "Down", "C-f", "M-a", "Delete", "Tab"},
       true},
      {"decks unseen: a stopped track is not ejected, and loads over it",
       {song("Levels", "Avicii"), song("Wake Me Up", "Avicii")},
       [](DeckLoaderTest&, FakeSerato& s) { s.putOnDeck(2, 1, false); },
       "Levels",
       "Avicii",
       "R",
       std::nullopt,
       std::nullopt,
       true,
       "",
       "R",
       std::nullopt,
       0,
       {"C-f", "M-a", "type Levels Avicii", "Tab", "load 2", "C-f", "M-a", "Delete", "Tab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeSerato(c.library);
    c.setUp(*this, *serato_);
    bridge_->playAtLoadStart = c.atTap;
    seeOnScreen(c.onScreen);
    screenAges_.clear();
    const auto out = run(c.title, c.artist, c.side, false);
    EXPECT_EQ(out.calls, std::vector<std::string>{loadedCall(c.ok, c.message, c.usedSide)});
    // The side is chosen on a capture made after the tap; the keys' checks may reuse a pass's.
    ASSERT_FALSE(screenAges_.empty());
    EXPECT_EQ(screenAges_.front(), kTapReadingAge);
    for (std::size_t i = 1; i < screenAges_.size(); ++i) EXPECT_EQ(screenAges_[i], kKeyReadingAge);
    EXPECT_EQ(serato_->onDeck(1), c.onDeck1);
    EXPECT_EQ(serato_->onDeck(2), c.onDeck2);
    const auto events = serato_->events();
    if (c.tailOnly) {
      ASSERT_GE(events.size(), c.events.size()) << out.log;
      EXPECT_EQ(std::vector<std::string>(events.end() - c.events.size(), events.end()), c.events)
          << out.log;
    } else {
      EXPECT_EQ(events, c.events) << out.log;
    }
    EXPECT_EQ(serato_->field(), "");
  }
}

// The open crate lists another version first: the exact song is looked for in All before a
// closest one is settled for.
TEST_F(DeckLoaderTest, AVersionInTheOpenCrateDoesNotBeatTheSongInAll) {
  Song remix = song("Levels (Skrillex Remix)", "Avicii");
  remix.crates = {1};
  makeSerato({remix, song("Levels", "Avicii")});
  serato_->setCrate(1);
  serato_->putOnDeck(1, 0, true);
  const auto out = load("Levels", "Avicii", "R", false, PlayState{true, false});
  EXPECT_EQ(out.calls, std::vector<std::string>{loadedCall(true, "", "R")});
  EXPECT_EQ(serato_->onDeck(2), 1u);
  EXPECT_EQ(serato_->crate(), 0);
  EXPECT_TRUE(contains(out.log,
                       "search 1 TITLE + ARTIST \"Levels Avicii\" (2 in library) \u2192 "
                       "other: Levels (Skrillex Remix)\n"))
      << out.log;
  EXPECT_TRUE(contains(out.log,
                       "search 1 TITLE + ARTIST (ALL CRATE) \"Levels Avicii\" (2 in "
                       "library) \u2192 EXACT\n"))
      << out.log;
}

// Whatever the page sends, a search types a few seconds at most.
TEST_F(DeckLoaderTest, ASearchTypesAtMostSixWordsOfThirtyTwoCharacters) {
  makeSerato({song("Levels", "Avicii")});
  serato_->putOnDeck(1, 0, true);
  std::string title;
  for (int w = 0; w < 8; ++w) title += std::string(500, static_cast<char>('a' + w)) + " ";
  const auto out = load(title, "", "R", false, PlayState{true, false});
  const auto events = serato_->events();
  std::vector<std::string> typed;
  for (const auto& e : events) {
    if (e.rfind("type ", 0) == 0) typed.push_back(e.substr(5));
  }
  ASSERT_FALSE(typed.empty());
  // The six longest words keep their place; each is cut to its first 32 letters.
  std::string expected;
  for (char w = 'a'; w < 'g'; ++w) expected += std::string(32, w) + (w < 'f' ? " " : "");
  EXPECT_EQ(typed.front(), expected);
  for (const auto& t : typed) EXPECT_LE(t.size(), 6u * 32 + 5) << t;
}

TEST_F(DeckLoaderTest, UnreadableHistoryTakesTheFirstLoadOnTrust) {
  makeSerato({song("Levels", "Avicii")}, /*database=*/false);
  const auto out = load("Levels", "Avicii", "R", false, PlayState{true, false});
  EXPECT_EQ(out.calls, std::vector<std::string>{loadedCall(true, "", "R")});
  EXPECT_TRUE(contains(out.log, "\"Levels Avicii\" (0 in library) \u2192 EXACT")) << out.log;
  EXPECT_EQ(serato_->onDeck(2), 0u);
}

TEST_F(DeckLoaderTest, FocusProblems) {
  struct Case {
    const char* name;
    std::function<void(FakeSerato&)> setUp;
    std::string message;
    std::string side;
    std::string logged;
    std::vector<std::string> events;  // every key event Serato got
  };
  const Case cases[] = {
      {"a third application stays in front",
       [](FakeSerato& s) {
         s.setFront(Front::Other);
         s.setRaiseWorks(false);
       },
       loadText::kNotFront,
       "",
       "[Vantrel LOAD] Serato didn't get the keys (front app: Text Editor)\n",
       {}},
      {"Serato never comes in front of this program",
       [](FakeSerato& s) { s.setRaiseWorks(false); },
       loadText::kNotFront,
       "",
       "(front app: Vantrel)",
       {}},
      {"another application takes the front after the search is typed",
       [](FakeSerato& s) {
         s.afterKey([](FakeSerato& f) {
           const auto e = f.events();
           if (!e.empty() && e.back() == "Tab") f.setFront(Front::Other);
         });
       },
       loadText::kLeftFront,
       "R",
       "\u2192 nothing loaded",
       {"C-f", "M-a", "type Levels Avicii", "Tab"}},
      {"an error inside the program: said in short, not as a focus loss",
       [](FakeSerato& s) {
         s.afterKey([](FakeSerato&) { throw std::runtime_error("disk on fire"); });
       },
       "LOAD FAILED: DISK ON FIRE",
       "R",
       "[Vantrel LOAD] load stopped: disk on fire\n",
       {"C-f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeSerato({song("Levels", "Avicii"), song("Wake Me Up", "Avicii")});
    serato_->putOnDeck(1, 1, true);
    c.setUp(*serato_);
    const auto out = load("Levels", "Avicii", "R", false, PlayState{true, false});
    EXPECT_EQ(out.calls, std::vector<std::string>{loadedCall(false, c.message, c.side)});
    EXPECT_TRUE(contains(out.log, c.logged)) << out.log;
    EXPECT_EQ(serato_->events(), c.events);
    EXPECT_EQ(serato_->strayKeys(), 0);
    EXPECT_EQ(serato_->onDeck(2), std::nullopt);
  }
}

// ---- the pieces ----

TEST(ChooseSide, APlayingDeckIsNeverChosenOverAFreeOne) {
  struct Case {
    std::string side;
    std::optional<PlayState> play;
    std::string target;
  };
  const Case cases[] = {
      {"L", std::nullopt, "L"},           {"R", std::nullopt, "R"},
      {"L", PlayState{true, false}, "R"}, {"R", PlayState{false, true}, "L"},
      {"L", PlayState{true, true}, "L"},  {"R", PlayState{false, false}, "R"},
      {"L", PlayState{false, true}, "L"}, {"X", PlayState{false, true}, "L"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    EXPECT_EQ(chooseSide(c.side, c.play), c.target);
  }
}

TEST(CrateSteps, CountsCrateFilesWithinBounds) {
  TempHome home;
  EXPECT_EQ(crateSteps(), 1000);  // neither folder can be listed: 300 each
  std::filesystem::create_directories(home.serato() / "Subcrates");
  std::filesystem::create_directories(home.serato() / "SmartCrates");
  EXPECT_EQ(crateSteps(), 500);
  for (int i = 0; i < 150; ++i)
    writeText(home.serato() / "Subcrates" / (std::to_string(i) + ".crate"), "");
  EXPECT_EQ(crateSteps(), 550);
  for (int i = 0; i < 1700; ++i)
    writeText(home.serato() / "SmartCrates" / (std::to_string(i) + ".scrate"), "");
  EXPECT_EQ(crateSteps(), 2000);
  // A file or a FIFO where a folder belongs cannot be listed: it counts 300, and nothing waits
  // on the FIFO.
  std::filesystem::remove_all(home.serato() / "Subcrates");
  std::filesystem::remove_all(home.serato() / "SmartCrates");
  writeText(home.serato() / "Subcrates", "not a folder");
  ASSERT_EQ(mkfifo((home.serato() / "SmartCrates").c_str(), 0600), 0);
  EXPECT_EQ(crateSteps(), 1000);
}

}  // namespace
}  // namespace vantrel
