// The on-air feed as the bridge runs it: passes into the model, each new event into tonight's
// log and the page, and the server and the text files only while the DJ has the feed on; its
// settings from the page, checked before anything is kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "bridge/bridge_harness.h"
#include "onair/event_log.h"
#include "onair/now_text.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

class FakeFeedServer final : public FeedServer {
 public:
  std::string apply(const FeedConfig& config) override {
    applied.push_back(config);
    serving = config.enabled && failWith.empty();
    return config.enabled ? failWith : "";
  }
  void publish(std::string nowJson, std::string setJson) override {
    published.emplace_back(std::move(nowJson), std::move(setJson));
  }
  uint16_t port() const override { return serving ? uint16_t(applied.back().port) : 0; }
  int listeners() const override { return 0; }
  void onListeners(std::function<void(int)> changed) override { listenersChanged = changed; }

  std::vector<FeedConfig> applied;
  std::vector<std::pair<std::string, std::string>> published;
  std::function<void(int)> listenersChanged;
  std::string failWith;
  bool serving = false;
};

// Keeps the files it is handed, by folder and name.
class RecordingWriter final : public TextFileWriter {
 public:
  std::string write(const std::string& folder, const Files& files) override {
    ++writes;
    for (const auto& [name, text] : files) written[folder + "/" + name] = text;
    return {};
  }
  int writes = 0;
  std::map<std::string, std::string> written;
};

class MemorySettings final : public FeedSettingsPort {
 public:
  FeedSettings feedSettings() const override { return kept; }
  bool saveFeedSettings(const FeedSettings& settings) override {
    kept = settings;
    ++saves;
    return true;
  }
  bool ownerAtThisLogin() const override { return owner; }
  FeedSettings kept;
  int saves = 0;
  bool owner = false;
};

onair::Track track(const std::string& title, int64_t row) {
  onair::Track t;
  t.title = title;
  t.artist = "Artist " + title;
  t.rowId = row;
  t.assetId = row;
  t.loadedAt = 1000 + row;
  return t;
}

class OnAirFeedTest : public BridgeHarness {
 protected:
  OnAirFeedTest() { settings.kept.hold = 5; }

  void connect() {
    bridge->onAir().connect(
        {&server, writer, &settings, home.path() / "data", home.path() / "overlays"});
    settle();
  }
  // Passes every second from `from` to `to` with the decks and play state given.
  void passes(double from, double to, std::map<int64_t, onair::Track> decks, PlayState play) {
    for (double at = from; at <= to; at += 1) {
      onair::Observation pass;
      pass.at = at;
      pass.decks = decks;
      pass.play = play;
      pass.session = "12";
      bridge->onAir().observe(pass);
    }
    settle();
  }
  // The "now" of the last onAir page call among `calls`, or nothing when there is none.
  static std::optional<json> lastOnAir(const std::vector<std::string>& calls) {
    const std::string open = "window.Dravio && window.Dravio.onAir && window.Dravio.onAir(";
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->starts_with(open)) {
        return json::parse(it->substr(open.size(), it->size() - open.size() - 1));
      }
    }
    return std::nullopt;
  }
  static std::optional<json> lastSettings(const std::vector<std::string>& calls) {
    const std::string open =
        "window.Dravio && window.Dravio.onAirSettings && window.Dravio.onAirSettings(";
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->starts_with(open)) {
        return json::parse(it->substr(open.size(), it->size() - open.size() - 1));
      }
    }
    return std::nullopt;
  }

  FakeFeedServer server;
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  MemorySettings settings;
};

TEST_F(OnAirFeedTest, SettingsFromThePageAreCheckedThenKeptAndPutInForce) {
  connect();
  const std::string folder = (home.path() / "obs").string();
  const std::string serato = (home.serato() / "now").string();
  struct Case {
    const char* name;
    json body;
    bool owner;
    std::string error;  // a part of the answer's error; empty: kept
  };
  const json good = {{"type", "onAirSettings"},
                     {"enabled", true},
                     {"port", 18000},
                     {"localNetwork", false},
                     {"hold", 4},
                     {"blendLimit", 45},
                     {"folder", folder},
                     {"template", "{{title}}"}};
  auto with = [&](const char* key, json value) {
    json b = good;
    b[key] = std::move(value);
    return b;
  };
  const Case cases[] = {
      {"good", good, false, ""},
      {"privileged port", with("port", 80), false, "PORT"},
      {"port as text", with("port", "18000"), false, "PORT"},
      {"fractional port", with("port", 18000.5), false, "PORT"},
      {"hold too short", with("hold", 1), false, "HOLD"},
      {"hold missing",
       [&] {
         json b = good;
         b.erase("hold");
         return b;
       }(),
       false, "HOLD"},
      {"blend limit too long", with("blendLimit", 1e9), false, "BLEND"},
      {"network, not the owner", with("localNetwork", true), false, "OWNER"},
      {"network, the owner", with("localNetwork", true), true, ""},
      {"Serato's folder", with("folder", serato), false, "SERATO"},
      {"relative folder", with("folder", "obs"), false, "FULL PATH"},
      {"two-line template", with("template", "{{title}}\n{{artist}}"), false, "ONE LINE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.owner = c.owner;
    const FeedSettings before = settings.kept;
    const std::size_t applied = server.applied.size();
    send(c.body.dump());
    const auto answer = lastSettings(calls());
    ASSERT_TRUE(answer);
    const std::string error = (*answer)["error"];
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(settings.kept.port, c.body["port"].get<int64_t>());
      EXPECT_EQ(settings.kept.localNetwork, c.body["localNetwork"].get<bool>());
      ASSERT_GT(server.applied.size(), applied);
      EXPECT_TRUE(server.applied.back().enabled);
      EXPECT_EQ(server.applied.back().port, c.body["port"].get<int64_t>());
      EXPECT_EQ(server.applied.back().localNetwork, c.owner);
      EXPECT_EQ(bridge->onAir().model().timing().hold, 4);
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(settings.kept, before) << "a refused value is never kept";
      EXPECT_EQ(server.applied.size(), applied) << "nor put in force";
    }
    // The answer always shows the settings in force.
    EXPECT_EQ((*answer)["port"], settings.kept.port);
  }
}

// A file edited by hand is checked the same way: a privileged port, the network for someone
// else or a Serato folder are never used.
TEST_F(OnAirFeedTest, KeptSettingsAreCheckedAtTheStart) {
  settings.kept.enabled = true;
  settings.kept.port = 443;
  settings.kept.localNetwork = true;
  settings.kept.folder = home.serato().string();
  connect();
  ASSERT_EQ(server.applied.size(), 1u);
  EXPECT_TRUE(server.applied[0].enabled);
  EXPECT_EQ(server.applied[0].port, kFeedDefaultPort);
  EXPECT_FALSE(server.applied[0].localNetwork);
  EXPECT_EQ(bridge->onAir().settings().folder, "");
  EXPECT_EQ(writer->writes, 0);
}

TEST_F(OnAirFeedTest, EventsReachTheLogAndPageAlwaysTheServerAndFilesOnlyWhileOn) {
  settings.kept.folder = (home.path() / "obs").string();
  connect();
  EXPECT_FALSE(server.applied.back().enabled) << "off by default: nothing listens";
  const auto a = track("Alpha", 1), b = track("Bravo", 2);

  // Deck 1 alone for the hold: Alpha is on air. The page and the log hear of it, nothing else.
  passes(100, 107, {{1, a}, {2, b}}, {true, false});
  ASSERT_TRUE(bridge->onAir().model().now());
  EXPECT_EQ(bridge->onAir().model().now()->track.title, "Alpha");
  const auto told = lastOnAir(calls());
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["now"]["title"], "Alpha");
  EXPECT_EQ(onair::EventLog(home.path() / "data").read().size(), 1u);
  EXPECT_TRUE(server.published.empty());
  EXPECT_EQ(writer->writes, 0);
  EXPECT_EQ(bridge->onAir().statusText(), "");

  // The DJ turns the feed on: the server serves what is on air at once, the files are written.
  json on = {{"type", "onAirSettings"},
             {"enabled", true},
             {"port", 18001},
             {"localNetwork", false},
             {"hold", 5},
             {"blendLimit", 60},
             {"folder", settings.kept.folder},
             {"template", "{{artist}} | {{title}}"}};
  send(on.dump());
  settle();
  ASSERT_FALSE(server.published.empty());
  EXPECT_EQ(json::parse(server.published.back().first)["title"], "Alpha");
  const std::string folder = settings.kept.folder + "/";
  EXPECT_EQ(writer->written[folder + std::string(onair::kLineFile)], "Artist Alpha | Alpha");
  EXPECT_EQ(bridge->onAir().statusText(), "ON AIR FEED \u00b7 0 LISTENERS");
  server.listenersChanged(2);
  EXPECT_EQ(bridge->onAir().statusText(), "ON AIR FEED \u00b7 2 LISTENERS");
  const auto status = calls();
  EXPECT_NE(std::find(status.begin(), status.end(),
                      "window.Dravio && window.Dravio.onAirStatus && "
                      "window.Dravio.onAirStatus(\"ON AIR FEED \u00b7 2 LISTENERS\")"),
            status.end());

  // A 3-second preview of deck 2 changes nothing anywhere.
  const std::size_t published = server.published.size();
  const int writes = writer->writes;
  passes(108, 110, {{1, a}, {2, b}}, {true, true});
  passes(111, 115, {{1, a}, {2, b}}, {true, false});
  EXPECT_EQ(server.published.size(), published);
  EXPECT_EQ(writer->writes, writes);

  // Deck 2 comes in, deck 1 stops: after the hold Bravo is on air everywhere, in order.
  passes(116, 130, {{1, a}, {2, b}}, {true, true});
  passes(131, 140, {{1, a}, {2, b}}, {false, true});
  EXPECT_EQ(bridge->onAir().model().now()->track.title, "Bravo");
  EXPECT_EQ(json::parse(server.published.back().first)["title"], "Bravo");
  EXPECT_EQ(json::parse(server.published.back().second)["events"].size(), 2u);
  EXPECT_EQ(writer->written[folder + std::string(onair::kTitleFile)], "Bravo");
  const auto logged = onair::EventLog(home.path() / "data").read();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].track.title, "Alpha");
  EXPECT_EQ(logged[1].track.title, "Bravo");
  const auto page = lastOnAir(calls());
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["now"]["title"], "Bravo");
  EXPECT_EQ((*page)["tonight"].size(), 2u);

  // Serato closes: nothing on air, and the feed and the files say so.
  onair::Observation gone;
  gone.at = 141;
  gone.seratoRunning = false;
  bridge->onAir().observe(gone);
  settle();
  EXPECT_EQ(json::parse(server.published.back().first), json({{"onAir", false}}));
  EXPECT_EQ(writer->written[folder + std::string(onair::kTitleFile)], "");
}

// Tonight survives a restart: the log's events of this session come back, and the set list is
// written where the page is told.
TEST_F(OnAirFeedTest, TonightComesBackFromTheLogAndExports) {
  onair::OnAirEvent earlier;
  earlier.track = track("Earlier", 9);
  earlier.audibleAt = 50;
  earlier.confirmedAt = 60;
  earlier.session = "12";
  onair::OnAirEvent otherNight = earlier;
  otherNight.track.title = "Last week";
  otherNight.session = "11";
  ASSERT_TRUE(onair::EventLog(home.path() / "data").append(otherNight));
  ASSERT_TRUE(onair::EventLog(home.path() / "data").append(earlier));
  connect();

  send(R"({"type":"onAirExport","format":"cue"})");
  auto told = calls();
  EXPECT_EQ(told.back(), page::onAirExported("", "NOTHING HAS BEEN ON AIR TONIGHT YET"))
      << "the session is not known before a pass";

  passes(100, 106, {{1, track("Now", 1)}}, {true, false});
  ASSERT_EQ(bridge->onAir().tonight().size(), 2u);
  EXPECT_EQ(bridge->onAir().tonight()[0].track.title, "Earlier");
  EXPECT_EQ(bridge->onAir().tonight()[1].track.title, "Now");

  for (const char* bad :
       {R"({"type":"onAirExport","format":"pdf"})", R"({"type":"onAirExport","format":["cue"]})",
        R"({"type":"onAirExport"})"}) {
    SCOPED_TRACE(bad);
    send(bad);
    EXPECT_EQ(calls().back(), page::onAirExported("", "UNKNOWN SET LIST FORMAT"));
  }
  const int writes = writer->writes;
  send(R"({"type":"onAirExport","format":"cue"})");
  told = calls();
  EXPECT_EQ(writer->writes, writes + 1);
  ASSERT_EQ(told.size(), 1u);
  const auto it = std::find_if(writer->written.begin(), writer->written.end(),
                               [](const auto& w) { return w.first.ends_with(".cue"); });
  ASSERT_NE(it, writer->written.end());
  EXPECT_EQ(told.back(), page::onAirExported(it->first, ""));
  // No text folder set: the set list goes to ~/Documents/Vantrel.
  EXPECT_TRUE(it->first.starts_with((home.path() / "Documents/Vantrel/set-").string()))
      << it->first;
  EXPECT_NE(it->second.find("Earlier"), std::string::npos);
  EXPECT_NE(it->second.find("Now"), std::string::npos);
  EXPECT_EQ(it->second.find("Last week"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
