// The bridge on real background threads (the task pool) with the test as the main thread;
// meant to be run under ThreadSanitizer as well.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <stdexcept>
#include <vector>

#include "bridge/bridge_harness.h"
#include "platform/task_pool.h"

namespace vantrel::testing {
namespace {

TEST(TaskPool, BlockingTasksDoNotHoldUpTheirQueue) {
  std::atomic<int> done{0};
  {
    TaskPool pool(4);
    std::latch allStarted(3);
    for (int i = 0; i < 3; ++i) {
      pool.async(QoS::UserInitiated, [&] {
        allStarted.arrive_and_wait();  // needs three threads at once
        ++done;
      });
    }
    for (QoS q : {QoS::UserInteractive, QoS::Utility}) pool.async(q, [&] { ++done; });
    pool.async(QoS::Utility, [] { throw 1; });  // ends alone
    pool.async(QoS::Utility, [&] { ++done; });
  }  // the destructor runs what is queued, then joins
  EXPECT_EQ(done.load(), 6);
}

TEST(TaskPool, ParallelForRunsEachIndexOnce) {
  struct Case {
    const char* name;
    std::size_t threads;
    std::size_t n;
    bool fromInsideThePool;  // the caller is itself one of the pool's tasks
  };
  const Case cases[] = {
      {"nothing to run", 4, 0, false},
      {"one index", 4, 1, false},
      {"more indices than threads", 3, 200, false},
      {"a lane of one thread, called from its own task", 1, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskPool pool(c.threads);
    std::vector<std::atomic<int>> runs(c.n);
    auto forAll = [&] { pool.parallelFor(c.n, [&](std::size_t i) { ++runs[i]; }); };
    if (c.fromInsideThePool) {
      std::promise<void> finished;
      pool.async(QoS::UserInitiated, [&] {
        forAll();
        finished.set_value();
      });
      ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(30)),
                std::future_status::ready);
    } else {
      forAll();
    }
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(TaskPool, ParallelForThrowsAfterEveryIndexHasRun) {
  TaskPool pool(4);
  std::atomic<int> runs{0};
  EXPECT_THROW(pool.parallelFor(20,
                                [&](std::size_t i) {
                                  ++runs;
                                  if (i % 5 == 0) throw std::runtime_error("bad row");
                                }),
               std::runtime_error);
  EXPECT_EQ(runs.load(), 20);
}

class BridgeThreads : public ::testing::Test {
 protected:
  BridgeThreads() : clock_(nextTestTime()), scoped_(clock_) {}
  double now() const { return clock_.now(); }

  TempHome home;
  FakeClock clock_;
  ScopedClock scoped_;
  FakeMainQueue main;
  FakeWorkspace workspace;
  FakeScreenReader screen;
  RecordingLoadPort load;
  SeratoDB::DatabaseDiscovery discovery;
  std::shared_ptr<RecordingPageView> page = std::make_shared<RecordingPageView>();
  TaskPool pool{8};  // after everything its tasks use: joined first
};

TEST_F(BridgeThreads, PassesMessagesAndQueriesOnRealThreads) {
  writeMaster(home.master(), {{.id = 1, .deck = 2, .start = 100, .title = "Second", .artist = "B"},
                              {.id = 2, .deck = 1, .start = 200, .title = "First", .artist = "A"}});
  setModified(home.master(), now() - 60);
  writeFile(home.serato() / "database V2", libraryBytes());
  workspace.setApps({{42, "com.serato.seratodj", "Serato DJ"}});
  screen.script({{PlayState{true, false}, "", "C"}});

  auto bridge = Bridge::make({main, pool, workspace, screen, discovery, &load});
  bridge->web = page;

  bridge->handleMessageText(R"({"type":"ready"})");
  for (int id = 1; id <= 6; ++id) {
    bridge->handleMessageText(
        R"({"type":"sql","id":)" + std::to_string(id) +
        R"(,"file":"../../Library/Application Support/Serato/Library/master.sqlite","q":"select title from history_entry"})");
  }
  // Timer ticks while passes run: one pass at a time.
  for (int tick = 0; tick < 6; ++tick) {
    bridge->startPassIfIdle();
    ASSERT_TRUE(main.pumpUntil([&] { return !bridge->polling && !bridge->sending; }));
  }
  std::set<std::string> answers;
  ASSERT_TRUE(main.pumpUntil([&] {
    answers.clear();
    for (const auto& s : page->scripts()) {
      if (s.rfind(kSqlOpen, 0) == 0) answers.insert(s.substr(kSqlOpen.size(), 2));
    }
    return answers.size() == 6;
  }));
  EXPECT_EQ(answers, (std::set<std::string>{"1,", "2,", "3,", "4,", "5,", "6,"}));

  EXPECT_EQ(bridge->liveDeck, 1);
  EXPECT_EQ(bridge->lastPlayed, "First|A|1");
  auto scripts = page->scripts();
  EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                          [](const std::string& s) {
                            return s.find("libraryFromMac(") != std::string::npos;
                          }),
            1);
  for (auto id : page->threads()) EXPECT_EQ(id, std::this_thread::get_id());
  std::size_t sqlCalls = std::count_if(scripts.begin(), scripts.end(), [](const std::string& s) {
    return s.rfind(kSqlOpen, 0) == 0;
  });
  EXPECT_EQ(sqlCalls, 6u);
}

TEST_F(BridgeThreads, FallbackPassesHopToTheMainThreadForTheirCounters) {
  writeFile(home.sessions() / "1.session", sessionBytes({{"Only", "O", 2, 10}}));
  auto bridge = Bridge::make({main, pool, workspace, screen, discovery, &load});
  bridge->web = page;
  for (int n = 1; n <= 7; ++n) {
    bridge->startPassIfIdle();
    ASSERT_TRUE(main.pumpUntil([&] { return !bridge->polling; }));
    EXPECT_EQ(bridge->dbTick, n);
  }
  EXPECT_EQ(bridge->lastPlayed, "Only|O|2");
  EXPECT_FALSE(bridge->dbInfo.empty());
}

}  // namespace
}  // namespace vantrel::testing
