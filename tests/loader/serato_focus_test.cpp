// Serato's focus and keys: the focus test, the wait that keeps raising Serato, the guarded
// press and typed text, in virtual time.

#include "loader/serato_focus.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_queues.h"
#include "fakes/fake_serato.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using Front = FakeSerato::Front;

class SeratoFocusTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  ScopedClock scoped_{clock_};
  FakeMainQueue main_;
  FakeSerato serato_{{}, {}};
  SeratoFocus focus_{{main_, serato_, serato_, serato_, [this] { return serato_.panelKey(); },
                      FakeSerato::kSelfPid}};
  const RunningApp app_{FakeSerato::kSeratoPid, "com.serato.seratodj", "Serato DJ Pro"};
  const int32_t pid_ = FakeSerato::kSeratoPid;
};

TEST_F(SeratoFocusTest, WaitForFront) {
  struct Case {
    const char* name;
    Front front;
    bool panelKey, raiseWorks;
    int64_t timeout;
    bool result;
    int raises;
    double seconds;   // virtual time spent
    int findTargets;  // Serato's window looked up again: only when it came back
  };
  const Case cases[] = {
      {"Serato in front, panel not key", Front::Serato, false, true, 1500000, true, 0, 0, 0},
      // The raise at once also takes the key status from the panel; 50 ms later Serato is
      // seen in front, 120 ms more and the wait ends.
      {"Serato in front but the panel is key", Front::Serato, true, true, 1500000, true, 1, 0.17,
       1},
      {"this program in front: raised every 300 ms until the timeout", Front::Self, true, false,
       1500000, false, 5, 1.5, 0},
      {"a third application in front: given up at once", Front::Other, false, true, 1500000, false,
       0, 0, 0},
      {"nobody in front", Front::Nobody, false, true, 1500000, false, 0, 0, 0},
      {"timeout 0 only tests", Front::Self, true, true, 0, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerato serato({}, {});
    SeratoFocus focus(
        {main_, serato, serato, serato, [&] { return serato.panelKey(); }, FakeSerato::kSelfPid});
    serato.setFront(c.front);
    serato.setPanelKey(c.panelKey);
    serato.setRaiseWorks(c.raiseWorks);
    const double start = clock_.now();
    EXPECT_EQ(focus.waitForFront(c.timeout, pid_, app_), c.result);
    EXPECT_EQ(serato.raises(), c.raises);
    EXPECT_NEAR(clock_.now() - start, c.seconds, 1e-5);
    EXPECT_EQ(serato.findTargetCalls(), c.findTargets);
  }
}

TEST_F(SeratoFocusTest, PostKeySendsOnlyWithSeratoInFront) {
  serato_.setFront(Front::Other);
  EXPECT_FALSE(focus_.postKey(keys::kTab, 0, pid_, app_));
  EXPECT_EQ(serato_.keyCount(), 0);

  serato_.setFront(Front::Self);  // raised by the wait, then sent
  EXPECT_TRUE(focus_.postKey(keys::kTab, 0, pid_, app_));
  EXPECT_EQ(serato_.events(), std::vector<std::string>{"Tab"});
  EXPECT_EQ(serato_.strayKeys(), 0);
}

TEST_F(SeratoFocusTest, FocusTestsRunOnTheMainThreadFromTheLoaderThread) {
  serato_.setFront(Front::Serato);
  serato_.setPanelKey(false);
  bool front = false;
  std::thread loader([&] { front = focus_.isSeratoFront(pid_); });
  ASSERT_TRUE(main_.pumpUntil([&] { return main_.posted() > 0 && main_.pending() == 0; }));
  loader.join();
  EXPECT_TRUE(front);
  EXPECT_EQ(main_.posted(), 1u);
}

TEST_F(SeratoFocusTest, TypedTextArrivesCharacterByCharacter) {
  serato_.setFront(Front::Serato);
  serato_.setPanelKey(false);
  ASSERT_TRUE(focus_.postKey(keys::kF, flags::kControl, pid_, app_));
  // Empty: nothing sent, no pause.
  focus_.typeText("", pid_);
  EXPECT_EQ(serato_.keyCount(), 1);
  EXPECT_EQ(clock_.slept(), 0);
  // Accents, CJK and a character outside the BMP: one event each, 12 ms apart.
  const std::string text = "Caf\u00e9 \u6771\u4eac \U0001F600";
  focus_.typeText(text, pid_);
  EXPECT_EQ(serato_.field(), text);
  EXPECT_EQ(serato_.keyCount(), 1 + 9);
  EXPECT_NEAR(clock_.slept(), 9 * 0.012, 1e-9);
}

TEST(CodePoints, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::u32string points;
  };
  const Case cases[] = {
      {"ascii", "Ab", U"Ab"},
      {"two, three and four bytes", "\u00e9\u6771\U0001F600", U"\u00e9\u6771\U0001F600"},
      {"stray continuation byte", "a\x80z", U"a\uFFFDz"},
      {"cut short at the end", "a\xe6\x9d", U"a\uFFFD\uFFFD"},
      {"overlong slash", "\xc0\xaf", U"\uFFFD\uFFFD"},
      {"surrogate half written as UTF-8", "\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codePoints(c.text), c.points);
  }
}

}  // namespace
}  // namespace vantrel
