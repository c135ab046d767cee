#pragma once

// A bridge wired to the fakes, in a temporary home, on a fake clock.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/home_fixture.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_page.h"
#include "fakes/fake_queues.h"
#include "fakes/fake_screen_reader.h"
#include "fakes/fake_workspace.h"

namespace vantrel::testing {

// Every test starts well past the previous one on the fake clock, so nothing a test leaves
// behind with a time (a file's age, the load guard's moment) looks recent to the next.
inline double nextTestTime() {
  static int n = 0;
  return 1'800'000'000.0 + 100'000.0 * ++n;
}

class BridgeHarness : public ::testing::Test {
 protected:
  BridgeHarness()
      : clock_(nextTestTime()),
        scoped_(clock_),
        bridge(Bridge::make({main, tasks, workspace, screen, discovery, &load})) {
    bridge->web = page;
    bridge->panel = panel;
  }

  double now() const { return clock_.now(); }

  // Runs background tasks and main-queue work until both are idle.
  void settle() {
    while (tasks.runAll() + main.runPending() > 0) {
    }
  }
  // Settles, then hands over the page calls made so far.
  std::vector<std::string> calls() {
    settle();
    return page->take();
  }
  void send(const std::string& json) { bridge->handleMessageText(json); }
  // One whole polling pass, as the watch timer starts it.
  std::vector<std::string> pass() {
    bridge->startPassIfIdle();
    return calls();
  }

  TempHome home;  // before the bridge: the bridge reads $HOME when it is made
  FakeClock clock_;
  ScopedClock scoped_;
  FakeMainQueue main;
  FakeTaskQueues tasks;
  FakeWorkspace workspace;
  FakeScreenReader screen;
  RecordingLoadPort load;
  SeratoDB::DatabaseDiscovery discovery;
  std::shared_ptr<RecordingPageView> page = std::make_shared<RecordingPageView>();
  std::shared_ptr<RecordingPanel> panel = std::make_shared<RecordingPanel>();
  std::shared_ptr<Bridge> bridge;
};

// The page calls but the on-air feed's (a fresh page is told what is on air, its settings and
// status, whatever else "ready" does).
inline std::vector<std::string> withoutOnAir(std::vector<std::string> calls) {
  std::erase_if(calls, [](const std::string& call) {
    return call.starts_with("window.Dravio && window.Dravio.onAir");
  });
  return calls;
}

inline const std::string kSqlOpen =
    "window.Dravio && window.Dravio.sqlResult && window.Dravio.sqlResult(";

}  // namespace vantrel::testing
