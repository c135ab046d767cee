// The end of a run: background work that waits for the main thread when the main loop has
// already returned is served, stopped and joined, and nothing hangs.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "bridge/bridge.h"
#include "fakes/fake_screen_reader.h"
#include "fakes/fake_workspace.h"
#include "platform/gtk/main_queue.h"
#include "platform/task_pool.h"
#include "serato/diagnostics.h"
#include "support/temp_home.h"
#include "support/within.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

struct Ending {
  bool joined = false;
  int64_t hops = 0;
  bool polling = true;
  std::string info;
  bool passAfterStop = true;
};

// A polling pass in a home without Serato 5 falls back to the session files and hops to the
// main thread for its counter. Here the pass is caught in that hop with no main loop running,
// as when the panel closes mid-pass; the run then ends the way the program ends.
Ending endMidHop() {
  TempHome home;
  GMainContext* context = g_main_context_new();
  Ending out;
  {
    GlibMainQueue main(context);  // this thread is its main thread
    FakeWorkspace workspace;
    FakeScreenReader screen;
    SeratoDB::DatabaseDiscovery discovery;
    std::stop_source stop;
    TaskPool pool;  // last made, first gone: nothing of its tasks outlives what they use
    auto bridge =
        Bridge::make({main, pool, workspace, screen, discovery, nullptr, stop.get_token()});
    bridge->startPassIfIdle();
    // The hop is posted and the pass waits for it.
    while (!g_main_context_pending(context)) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);

    stop.request_stop();
    finishPool(pool, context);
    out.joined = pool.idle();
    out.hops = bridge->dbTick;
    out.polling = bridge->polling;
    out.info = bridge->lastInfo;
    bridge->startPassIfIdle();
    out.passAfterStop = bridge->polling;
  }
  g_main_context_unref(context);
  return out;
}

TEST(Finish, APassWaitingForTheMainThreadIsServedStoppedAndJoined) {
  const auto ending = within(60, endMidHop);
  ASSERT_TRUE(ending) << "the end of the run hung";
  EXPECT_TRUE(ending->joined);
  EXPECT_EQ(ending->hops, 1) << "the waiting hop was served";
  EXPECT_FALSE(ending->polling) << "the pass ran to its end";
  EXPECT_EQ(ending->info, "") << "a stopped pass reports nothing";
  EXPECT_FALSE(ending->passAfterStop) << "no pass starts once stopped";
}

// A task that waits for the main thread and knows nothing of the stop still gets its answer.
TEST(Finish, TasksWaitingInSyncAreServedBeforeTheJoin) {
  const auto served = within(60, [] {
    GMainContext* context = g_main_context_new();
    int answered = 0;
    {
      GlibMainQueue main(context);
      TaskPool pool;
      for (int i = 0; i < 6; ++i) {
        pool.async(i % 2 ? QoS::Utility : QoS::UserInteractive, [&main, &answered] {
          for (int hop = 0; hop < 3; ++hop) main.sync([&answered] { ++answered; });
        });
      }
      finishPool(pool, context);
    }
    g_main_context_unref(context);
    return answered;
  });
  ASSERT_TRUE(served) << "the end of the run hung";
  EXPECT_EQ(*served, 18);
}

}  // namespace
}  // namespace vantrel::testing
