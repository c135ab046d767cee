#include "app/unavailable_loader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_page.h"
#include "fakes/fake_queues.h"
#include "fakes/fake_screen_reader.h"
#include "fakes/fake_workspace.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// Until the deck loader is built in, a "load" is answered honestly and re-opens the guard.
TEST(UnavailableLoader, AnswersThePageAndReopensTheGuard) {
  FakeMainQueue main;
  FakeTaskQueues tasks;
  FakeWorkspace workspace;
  FakeScreenReader screen;
  auto bridge = Bridge::make({main, tasks, workspace, screen, nullptr});
  UnavailableLoader loader(bridge);
  bridge->setLoadPort(&loader);
  auto page = std::make_shared<RecordingPageView>();
  bridge->web = page;

  const nlohmann::json load = {{"type", "load"}, {"title", "Song"}, {"artist", "A"}};
  bridge->handleMessage(load);
  main.runPending();
  const std::string answer =
      "window.Dravio && window.Dravio.loaded(false, \"LOADING ONTO DECKS IS NOT AVAILABLE YET\")";
  EXPECT_EQ(page->take(), std::vector<std::string>{answer});
  EXPECT_EQ(bridge->lastLoadStart, kDistantPast);

  // A second tap right away is accepted and answered again, not dropped by the 20-second guard.
  bridge->handleMessage(load);
  main.runPending();
  EXPECT_EQ(page->take(), std::vector<std::string>{answer});
}

}  // namespace
}  // namespace vantrel
