#include "onair/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::onair {
namespace {

constexpr int64_t L = 1;
constexpr int64_t R = 2;

// A track from a token: "A1" is song A from history row 1, loaded at time 1; "B2@40" is song B
// from row 2, loaded at 40. The same letter on two rows is the same song loaded twice.
Track track(std::string_view token) {
  const char song = token.at(0);
  const size_t at = token.find('@');
  Track t;
  t.title = std::string("Song ") + song;
  t.artist = std::string("Artist ") + song;
  t.album = "Album";
  t.bpm = 124;
  t.key = "8A";
  t.assetId = song - 'A' + 100;
  t.file = std::string("/music/") + song + ".mp3";
  t.rowId = std::stoll(std::string(token.substr(1, at == std::string_view::npos ? at : at - 1)));
  t.loadedAt =
      at == std::string_view::npos ? t.rowId : std::stoll(std::string(token.substr(at + 1)));
  return t;
}

// One step of a script: a polling pass, or a tap when `tap` names a deck.
struct Step {
  double at = 0;
  std::string left, right;  // track tokens; empty: no track on that deck
  std::string play;         // "L", "R", "LR", "-" (none playing), "?" (screen unreadable)
  bool serato = true;
  std::string session = "12";
  int64_t tap = 0;
};
using Script = std::vector<Step>;

// Passes every `every` seconds from `from` to `to`, both included.
Script passes(double from, double to, const std::string& left, const std::string& right,
              const std::string& play, double every = 3) {
  Script s;
  for (double t = from; t <= to; t += every) s.push_back({t, left, right, play});
  return s;
}
Script tap(double at, int64_t deck) { return {{.at = at, .tap = deck}}; }
// A pass after Serato closed: no window, no history rows.
Script quit(double at) { return {{.at = at, .play = "?", .serato = false}}; }
Script inSession(const std::string& session, Script s) {
  for (Step& step : s) step.session = session;
  return s;
}
Script script(std::initializer_list<Script> parts) {
  Script all;
  for (const Script& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Observation observation(const Step& step) {
  Observation pass;
  pass.at = step.at;
  pass.seratoRunning = step.serato;
  if (!step.left.empty()) pass.decks[L] = track(step.left);
  if (!step.right.empty()) pass.decks[R] = track(step.right);
  if (step.play != "?") {
    pass.play = PlayState{step.play.find('L') != std::string::npos,
                          step.play.find('R') != std::string::npos};
  }
  pass.session = step.session;
  return pass;
}

// A change of what is on air, at the step that made it.
struct Change {
  double at = 0;
  std::optional<OnAirEvent> now;
  bool operator==(const Change&) const = default;
};
Change on(std::string_view token, int64_t deck, double audible, double confirmed,
          bool estimated = false, const std::string& session = "12") {
  return {confirmed, OnAirEvent{track(token), deck, audible, confirmed, estimated, session}};
}
Change off(double at) { return {at, std::nullopt}; }

std::string name(const Track& t) { return t.title + " (row " + std::to_string(t.rowId) + ")"; }

void PrintTo(const Change& c, std::ostream* os) {
  *os << "at " << c.at << ": ";
  if (!c.now) {
    *os << "nothing on air";
    return;
  }
  const OnAirEvent& e = *c.now;
  *os << name(e.track) << " on " << (e.deck == L ? "L" : "R") << ", audible " << e.audibleAt
      << ", confirmed " << e.confirmedAt << (e.estimated ? ", estimated" : "") << ", session "
      << e.session;
}

// Runs a script, checking each step's answer against what it did to now(); the changes seen.
std::vector<Change> run(Model& model, const Script& steps) {
  std::vector<Change> seen;
  for (const Step& step : steps) {
    const std::optional<OnAirEvent> before = model.now();
    const bool changed =
        step.tap != 0 ? model.tapLive(step.tap, step.at) : model.observe(observation(step));
    EXPECT_EQ(changed, model.now() != before) << "at " << step.at;
    if (model.now() != before) seen.push_back({step.at, model.now()});
  }
  return seen;
}

TEST(OnAirModel, ScriptedTransitions) {
  struct Case {
    const char* name;
    Script steps;
    std::vector<Change> changes;
    std::string heard;  // the track on air at the end; empty: nothing
    Timing timing = {};
  };
  // Unless a case says otherwise: hold 10 s, blend limit 60 s, a pass every 3 s.
  const Case cases[] = {
      {"one deck from silence goes on air at the first pass after the hold",
       passes(0, 21, "A1", "B2", "L"),
       {on("A1", L, 0, 12)},
       "A1"},
      {"clean mix: the outgoing deck stops, the incoming one holds alone",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 45, "A1", "B2", "LR"),
               passes(48, 66, "A1", "B2", "R")}),
       {on("A1", L, 0, 12), on("B2", R, 33, 60)},
       "B2"},
      {"clean mix: the outgoing deck is ejected, which ends its track at once",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 45, "A1", "B2", "LR"),
               passes(48, 66, "", "B2", "R")}),
       {on("A1", L, 0, 12), off(48), on("B2", R, 33, 60)},
       "B2"},
      {"long blend: the limit passes the live deck, estimated",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 99, "A1", "B2", "LR"),
               passes(102, 120, "A1", "B2", "R")}),
       {on("A1", L, 0, 12), on("B2", R, 33, 93, true)},
       "B2"},
      {"a blend stopped one pass short of the limit keeps the outgoing track",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 90, "A1", "B2", "LR"),
               passes(93, 120, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"2 s preview while a track plays",
       script({passes(0, 30, "A1", "B2", "L"), passes(31, 33, "A1", "B2", "LR", 1),
               passes(34, 60, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"preview of hold - 1 s while a track plays",
       script({passes(0, 30, "A1", "B2", "L"), passes(31, 40, "A1", "B2", "LR", 1),
               passes(41, 60, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"preview of hold - 1 s alone, after the music stopped",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 39, "A1", "B2", "-"),
               passes(40, 49, "A1", "B2", "R", 1), passes(50, 70, "A1", "B2", "-")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"exactly the hold alone goes on air",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 39, "A1", "B2", "-"),
               passes(40, 50, "A1", "B2", "R", 1), passes(51, 70, "A1", "B2", "-")}),
       {on("A1", L, 0, 12), on("B2", R, 40, 50)},
       "B2"},
      {"2 s preview from silence never goes on air",
       script({passes(0, 2, "A1", "B2", "R", 1), passes(3, 30, "A1", "B2", "-")}),
       {},
       ""},
      {"a preview while a deck holds alone leaves its hold running",
       script({passes(0, 0, "A1", "B2", "L"), passes(3, 6, "A1", "B2", "LR"),
               passes(9, 21, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"the incoming deck stopping before its hold leaves the outgoing track on air",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 45, "A1", "B2", "LR"),
               passes(48, 54, "A1", "B2", "R"), passes(57, 80, "A1", "B2", "-")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"back-to-back double: the same song on both decks is two events",
       script({passes(0, 30, "A1", "A2", "L"), passes(33, 45, "A1", "A2", "LR"),
               passes(48, 66, "A1", "A2", "R")}),
       {on("A1", L, 0, 12), on("A2", R, 33, 60)},
       "A2"},
      {"the same row played again after it left the air is a new event",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 45, "A1", "B2", "LR"),
               passes(48, 90, "A1", "B2", "R"), passes(93, 105, "A1", "B2", "LR"),
               passes(108, 126, "A1", "B2", "L")}),
       {on("A1", L, 0, 12), on("B2", R, 33, 60), on("A1", L, 93, 120)},
       "A1"},
      {"pausing the deck on air and resuming it is one event",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 60, "A1", "B2", "-"),
               passes(63, 90, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"ejecting the stopped track on air ends it",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 39, "A1", "B2", "-"),
               passes(42, 60, "", "B2", "-")}),
       {on("A1", L, 0, 12), off(42)},
       ""},
      {"a track loaded over the one on air ends it; the new one holds from the load",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 51, "C3", "B2", "L")}),
       {on("A1", L, 0, 12), off(33), on("C3", L, 33, 45)},
       "C3"},
      {"a new track on a deck still holding restarts its clock",
       script({passes(0, 6, "A1", "B2", "L"), passes(9, 30, "C3", "B2", "L")}),
       {on("C3", L, 9, 21)},
       "C3"},
      {"screen unreadable for the hold: the last load rules, then the readings correct it",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 60, "A1", "B2", "?"),
               passes(63, 90, "A1", "B2", "L")}),
       {on("A1", L, 0, 12), on("B2", R, 33, 45, true), on("A1", L, 63, 75)},
       "A1"},
      {"a short unreadable spell changes nothing",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 39, "A1", "B2", "?"),
               passes(42, 60, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"a hold runs on through an unreadable pass",
       script({passes(0, 6, "", "B2", "R"), passes(9, 9, "", "B2", "?"),
               passes(12, 21, "", "B2", "R")}),
       {on("B2", R, 0, 12)},
       "B2"},
      {"no screen from the start: the history, then the same track on the screen is no new event",
       script({passes(0, 30, "A1", "", "?"), passes(33, 60, "A1", "", "L")}),
       {on("A1", L, 1, 12, true)},
       "A1"},
      {"while the screen stays dark a new load goes on air at the first pass that sees it",
       script({passes(0, 39, "A1", "", "?"), passes(42, 60, "A1", "B2@40", "?")}),
       {on("A1", L, 1, 12, true), on("B2@40", R, 40, 42, true)},
       "B2@40"},
      {"Serato quitting ends the feed; reopened, the track playing is a new event",
       script(
           {passes(0, 30, "A1", "B2", "L"), quit(33), quit(36), passes(39, 60, "A1", "B2", "L")}),
       {on("A1", L, 0, 12), off(33), on("A1", L, 39, 51)},
       "A1"},
      {"a tap passes a blend to the incoming deck at once, and the limit leaves it there",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 45, "A1", "B2", "LR"), tap(46, R),
               passes(48, 150, "A1", "B2", "LR")}),
       {on("A1", L, 0, 12), on("B2", R, 33, 46)},
       "B2"},
      {"a tap early in the incoming deck's run waits out its hold",
       script({passes(0, 30, "A1", "B2", "L"), passes(33, 33, "A1", "B2", "LR"), tap(35, R),
               passes(36, 60, "A1", "B2", "LR")}),
       {on("A1", L, 0, 12), on("B2", R, 33, 45)},
       "B2"},
      {"taps on a stopped deck or on the live deck change nothing",
       script({passes(0, 9, "A1", "B2", "L"), tap(10, R), tap(10, L),
               passes(12, 30, "A1", "B2", "L")}),
       {on("A1", L, 0, 12)},
       "A1"},
      {"both decks start together: the first to stop decides",
       script({passes(0, 30, "A1", "B2", "LR"), passes(33, 51, "A1", "B2", "R")}),
       {on("B2", R, 0, 45)},
       "B2"},
      {"both decks start together and play on: the limit picks the last load",
       passes(0, 66, "A1", "B2", "LR"),
       {on("B2", R, 0, 60, true)},
       "B2"},
      {"the deck on air resumes together with the next one: it stays live until the limit",
       script({passes(0, 30, "A3", "B2", "L"), passes(33, 39, "A3", "B2", "-"),
               passes(42, 105, "A3", "B2", "LR")}),
       {on("A3", L, 0, 12), on("B2", R, 42, 102, true)},
       "B2"},
      {"an event takes the session of the pass that confirmed it",
       script({passes(0, 30, "A1", "B2", "L"), inSession("13", passes(33, 45, "A1", "B2", "LR")),
               inSession("13", passes(48, 66, "A1", "B2", "R"))}),
       {on("A1", L, 0, 12), on("B2", R, 33, 60, false, "13")},
       "B2"},
      {"shorter settings: hold 4 s, blend limit 20 s",
       script({passes(0, 12, "A1", "B2", "L", 2), passes(14, 40, "A1", "B2", "LR", 2)}),
       {on("A1", L, 0, 4), on("B2", R, 14, 34, true)},
       "B2",
       {.hold = 4, .blendLimit = 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Model model(c.timing);
    EXPECT_EQ(run(model, c.steps), c.changes);
    EXPECT_EQ(model.now() ? name(model.now()->track) : "",
              c.heard.empty() ? "" : name(track(c.heard)));
  }
}

// Serato may fill in a row's tags after the load: the same row is the same track, so neither the
// hold nor the event starts over.
// When a pass could next change the feed with nothing new on the decks; a pass at that time
// confirms, one a moment earlier does not.
TEST(OnAirModel, NextDue) {
  struct Case {
    const char* name;
    Script script;
    std::optional<double> due;
  };
  const Case cases[] = {
      {"nothing seen yet", {}, std::nullopt},
      {"a deck alone holds from its first pass", passes(0, 3, "A1", "", "L"), 10.0},
      {"on air: nothing due", passes(0, 12, "A1", "", "L"), std::nullopt},
      {"a blend: the limit",
       script({passes(0, 12, "A1", "", "L"), passes(15, 18, "A1", "B2", "LR")}), 75.0},
      {"an unreadable screen: the fallback",
       script({passes(0, 12, "A1", "", "L"), passes(15, 18, "A1", "B2", "?")}), 25.0},
      {"both stopped", passes(0, 6, "A1", "B2", "-"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model model;
    run(model, c.script);
    EXPECT_EQ(model.nextDue(), c.due);
    if (!c.due || c.script.empty()) continue;
    Step last = c.script.back();
    Model early = model;
    last.at = *c.due - 0.01;
    EXPECT_FALSE(early.observe(observation(last)));
    last.at = *c.due;
    EXPECT_TRUE(model.observe(observation(last)));
  }
}

TEST(OnAirModel, TagsFilledInLaterKeepTheTrack) {
  Model model;
  Observation pass;
  pass.decks[L] = track("A1");
  pass.play = PlayState{true, false};
  for (double t : {0.0, 3.0, 6.0}) {
    pass.at = t;
    EXPECT_FALSE(model.observe(pass));
  }
  pass.decks[L].bpm = 126.5;
  pass.decks[L].key = "9A";
  pass.at = 9;
  EXPECT_FALSE(model.observe(pass));
  pass.at = 12;
  EXPECT_TRUE(model.observe(pass));
  EXPECT_EQ(model.now()->audibleAt, 0);
  pass.decks[L].album = "Deluxe";
  pass.at = 15;
  EXPECT_FALSE(model.observe(pass));
  EXPECT_EQ(model.now()->confirmedAt, 12);
}

// The wall clock set back while a deck holds: the hold keeps its length on the new clock.
TEST(OnAirModel, ClockSetBackKeepsTheHold) {
  Model model;
  const Script steps = script({passes(1000, 1006, "A1", "", "L"), passes(500, 509, "A1", "", "L")});
  // 6 s held before the jump, so 4 more after it: due at 504, confirmed at the pass at 506.
  EXPECT_EQ(run(model, steps), std::vector<Change>{on("A1", L, 494, 506)});
  // A dark spell across the jump is measured on one clock too.
  Model dark;
  const Script darkSteps =
      script({passes(1000, 1006, "A1", "", "?"), passes(500, 506, "A1", "", "?")});
  EXPECT_EQ(run(dark, darkSteps), std::vector<Change>{on("A1", L, 494, 506, true)});
}

TEST(OnAirModel, GarbageInputChangesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Model model({.hold = nan, .blendLimit = -5});
  EXPECT_EQ(model.timing().hold, Timing{}.hold);
  EXPECT_EQ(model.timing().blendLimit, Timing{}.blendLimit);

  // Passes at no time at all, decks that do not exist, taps before any pass.
  EXPECT_FALSE(model.tapLive(R, 1));
  Observation pass;
  pass.decks[L] = track("A1");
  pass.decks[3] = track("B2");
  pass.decks[-1] = track("C3");
  pass.play = PlayState{true, false};
  for (double t : {nan, inf, -inf}) {
    pass.at = t;
    EXPECT_FALSE(model.observe(pass));
  }
  for (double t = 0; t <= 12; t += 3) {
    pass.at = t;
    model.observe(pass);
  }
  ASSERT_TRUE(model.now());
  EXPECT_EQ(model.now()->deck, L);
  EXPECT_EQ(model.now()->audibleAt, 0);
  for (int64_t deck : {int64_t{0}, int64_t{3}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_FALSE(model.tapLive(deck, 13));
  }
  EXPECT_FALSE(model.tapLive(L, nan));
  EXPECT_EQ(model.liveDeck(), L);

  // A deck the screen sees playing with no track on it (its history row not written yet) is
  // not heard: the other deck plays alone.
  Model bare;
  Observation half;
  half.decks[R] = track("B2");
  half.play = PlayState{true, true};
  std::vector<double> changes;
  for (double t = 0; t <= 120; t += 3) {
    half.at = t;
    if (bare.observe(half)) changes.push_back(t);
  }
  EXPECT_EQ(changes, std::vector<double>{12});
  EXPECT_EQ(bare.now()->deck, R);

  // An infinite limit is a setting: only a stop or a tap ends the blend.
  Model endless({.hold = 10, .blendLimit = inf});
  EXPECT_EQ(
      run(endless, script({passes(0, 30, "A1", "B2", "L"), passes(33, 3000, "A1", "B2", "LR")})),
      std::vector<Change>{on("A1", L, 0, 12)});
}

}  // namespace
}  // namespace vantrel::onair
