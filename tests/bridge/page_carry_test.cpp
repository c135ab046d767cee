// The page's storage from its former address, handed to the page once.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge_harness.h"

namespace vantrel::testing {
namespace {

// A store that answers what it was given, and records the reads, their threads and the marks.
class FakeCarry final : public PageCarry {
 public:
  explicit FakeCarry(std::optional<Values> held) : held_(std::move(held)) {}
  std::optional<Values> values() override {
    readOn.push_back(std::this_thread::get_id());
    return marked > 0 ? std::optional<Values>(Values{}) : held_;
  }
  void carried() override { ++marked; }

  std::vector<std::thread::id> readOn;
  int marked = 0;

 private:
  std::optional<Values> held_;
};

class PageCarryBridge : public BridgeHarness {
 protected:
  // The carryOver calls among the page calls so far.
  std::vector<std::string> carryCalls() {
    auto told = calls();
    std::erase_if(told, [](const std::string& s) { return !s.starts_with(page::kCarryOverOpen); });
    return told;
  }
  const PageCarry::Values held{
      {"vt.requests", "[{\"text\":\"Beyonc\xc3\xa9 \xf0\x9f\x8e\xa7\"}]"},
      {"vt.settings", "{\"size\":\"big\"}"},
      {"vt.sim.abc", "{\"gk\":\"a\\\"b\"}"},
  };
};

TEST_F(PageCarryBridge, SentOnReadyMarkedOnlyOnceThePageConfirms) {
  auto carry = std::make_shared<FakeCarry>(held);
  bridge->setPageCarry(carry);

  // A confirmation nobody asked for marks nothing.
  send(R"({"type":"carriedOver"})");
  settle();
  EXPECT_EQ(carry->marked, 0);
  EXPECT_TRUE(carry->readOn.empty());

  send(R"({"type":"ready","mtime":0})");
  auto sent = carryCalls();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], page::carryOver(held));
  EXPECT_EQ(carry->marked, 0);
  // Read off the main thread (the pool's queue here), once.
  ASSERT_EQ(carry->readOn.size(), 1u);
  const auto queues = tasks.submitted();
  EXPECT_NE(std::find(queues.begin(), queues.end(), QoS::Utility), queues.end());

  // A page that started again before it confirmed is offered the same values, not read anew.
  send(R"({"type":"ready","mtime":0})");
  EXPECT_EQ(carryCalls(), std::vector<std::string>{page::carryOver(held)});
  EXPECT_EQ(carry->readOn.size(), 1u);

  send(R"({"type":"carriedOver"})");
  EXPECT_EQ(carry->marked, 1);
  send(R"({"type":"carriedOver"})");  // a second answer changes nothing
  EXPECT_EQ(carry->marked, 1);
  // The page reloads itself after storing: its "ready" gets nothing more.
  send(R"({"type":"ready","mtime":0})");
  EXPECT_TRUE(carryCalls().empty());
  EXPECT_EQ(carry->readOn.size(), 1u);
}

TEST_F(PageCarryBridge, NothingToCarryIsMarkedAtOnceAndAnUnreadableStoreWaitsForTheNextStart) {
  struct Case {
    const char* name;
    std::optional<PageCarry::Values> held;
    int marked;
  };
  const Case cases[] = {
      {"nothing held", PageCarry::Values{}, 1},
      {"unreadable", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = Bridge::make({main, tasks, workspace, screen, discovery, &load});
    fresh->web = page;
    auto carry = std::make_shared<FakeCarry>(c.held);
    fresh->setPageCarry(carry);
    for (int i = 0; i < 2; ++i) {
      fresh->handleMessageText(R"({"type":"ready","mtime":0})");
      EXPECT_TRUE(carryCalls().empty());
    }
    EXPECT_EQ(carry->readOn.size(), 1u);  // once a run
    EXPECT_EQ(carry->marked, c.marked);
    fresh->handleMessageText(R"({"type":"carriedOver"})");
    settle();
    EXPECT_EQ(carry->marked, c.marked);
  }
}

TEST_F(PageCarryBridge, TheCallCarriesEveryValueAsAStringThatRoundTrips) {
  const std::string call = page::carryOver(held);
  ASSERT_TRUE(call.starts_with(page::kCarryOverOpen));
  ASSERT_TRUE(call.ends_with(")"));
  const std::string argument =
      call.substr(page::kCarryOverOpen.size(), call.size() - page::kCarryOverOpen.size() - 1);
  const auto parsed = nlohmann::json::parse(argument);
  EXPECT_EQ(parsed.get<PageCarry::Values>(), held);
}

}  // namespace
}  // namespace vantrel::testing
