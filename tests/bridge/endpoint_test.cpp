// The similarity endpoint: which URLs the page may name, the network rules made of them, and the
// "endpoint" message that keeps one and answers the page.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge_harness.h"
#include "bridge/endpoint.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

TEST(EndpointOrigin, TakesOnlyPlainWebAddressesAsABrowserWritesThem) {
  struct Case {
    std::string url;
    std::optional<WebOrigin> origin;
  };
  const Case cases[] = {
      {"https://models.example/sim", WebOrigin{"https", "models.example", 0}},
      {"HTTPS://Models.Example:443/v1?x=1#f", WebOrigin{"https", "models.example", 0}},
      {"http://127.0.0.1:8080", WebOrigin{"http", "127.0.0.1", 8080}},
      {"http://localhost:80/", WebOrigin{"http", "localhost", 0}},
      {"http://[::1]:11434/api", WebOrigin{"http", "[::1]", 11434}},
      {"https://xn--mdle-bpa.example/", WebOrigin{"https", "xn--mdle-bpa.example", 0}},
      {"https://models.example:/sim", WebOrigin{"https", "models.example", 0}},
      // Refused: other schemes, no host, a user or password, ports out of range, what a browser
      // would rewrite (non-ASCII, short or hex IPv4 forms), spaces, over-long addresses.
      {"", std::nullopt},
      {"ftp://models.example/", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:fetch('https://evil.example')", std::nullopt},
      {"wss://models.example/", std::nullopt},
      {"https:models.example", std::nullopt},
      {"https://", std::nullopt},
      {"https:///models.example", std::nullopt},
      {"https://models.example@evil.example/", std::nullopt},
      {"https://user:pw@models.example/", std::nullopt},
      {"https://models.example:0/", std::nullopt},
      {"https://models.example:65536/", std::nullopt},
      {"https://models.example:80a/", std::nullopt},
      {"https://m\xC3\xB6"
       "dle.example/",
       std::nullopt},
      {"https://models.example\\.evil.example/", std::nullopt},
      {"https://models%2eexample/", std::nullopt},
      {"https://127.1/", std::nullopt},
      {"https://0x7f.0.0.1/", std::nullopt},
      {"https://2130706433/", std::nullopt},
      {"https://127.000.0.1/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[::1]x/", std::nullopt},
      {"https://models.example/a b", std::nullopt},
      {" https://models.example/", std::nullopt},
      {"https://models.example/" + std::string(kMaxEndpointBytes, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(endpointOrigin(c.url), c.origin);
  }
  EXPECT_EQ(WebOrigin({"http", "127.0.0.1", 8080}).text(), "http://127.0.0.1:8080");
  EXPECT_EQ(WebOrigin({"https", "models.example", 0}).text(), "https://models.example");
}

// Whether WebKit lets a request for `url` through `rules`, read as WebKit reads a rule list: a
// request is blocked when a "block" rule matches it and no later "ignore-previous-rules" does.
// (The patterns are a subset of ECMAScript's; the web view test holds them to WebKit itself.)
bool letThrough(const std::string& rules, const std::string& url) {
  bool blocked = false;
  for (const json& rule : json::parse(rules)) {
    const std::regex filter(rule["trigger"]["url-filter"].get<std::string>(),
                            std::regex::ECMAScript | std::regex::icase);
    if (!std::regex_search(url, filter, std::regex_constants::match_continuous)) continue;
    blocked = rule["action"]["type"] == "block";
  }
  return !blocked;
}

TEST(NetworkRules, LetThroughTheAllowedOriginsAndNoOtherWebRequest) {
  const std::vector<WebOrigin> allowed = {
      {"https", "models.example", 0}, {"http", "127.0.0.1", 8080}, {"http", "[::1]", 11434}};
  const std::string rules = networkRules(allowed);
  const std::string none = networkRules({});
  struct Case {
    const char* url;
    bool through;
  };
  const Case cases[] = {
      {"https://models.example/sim", true},
      {"https://models.example/", true},
      {"http://127.0.0.1:8080/api?q=1", true},
      {"http://models.example/sim", false},         // another scheme is another origin
      {"https://models.example:8443/sim", false},   // another port
      {"https://models.example.evil.org/", false},  // the name followed by more
      {"https://modelsxexample/", false},           // a dot is a dot
      {"https://evil.org/?u=https://models.example/", false},
      {"http://127.0.0.1:80801/", false},
      {"http://127.0.0.1/", false},
      {"http://[::1]:11434/api", true},
      {"http://[::2]:11434/api", false},
      {"wss://models.example/", false},
      {"ws://127.0.0.1:8080/", false},
      {"file:///usr/share/vantrel/page/index.html", true},
      {"data:text/plain,x", true},
      {"blob:null/0b7d", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(letThrough(rules, c.url), c.through);
    const bool web = std::string(c.url).find("://") != std::string::npos &&
                     std::string(c.url).rfind("file:", 0) != 0;
    EXPECT_EQ(letThrough(none, c.url), !web) << "with no endpoint no web address is reached";
  }
}

// The settings port as the app provides it, answering when the test says.
class RecordingSettings final : public SettingsPort {
 public:
  void setSimilarityEndpoint(const std::string& url, std::function<void(bool)> done) override {
    urls.push_back(url);
    pending.push_back(std::move(done));
  }
  std::vector<std::string> urls;
  std::vector<std::function<void(bool)>> pending;
};

class EndpointMessage : public BridgeHarness {
 protected:
  RecordingSettings settings;
};

TEST_F(EndpointMessage, AProperEndpointIsKeptAndAnsweredOnceInForceAnythingElseAtOnce) {
  bridge->setSettingsPort(&settings);
  const std::string longUrl = "https://models.example/" + std::string(3000, 'a');
  struct Case {
    std::string body;
    std::optional<std::string> kept;  // what reaches the settings, if anything
    std::optional<bool> portAnswer;   // what the settings answer
    std::vector<std::string> calls;   // what the page is told
  };
  const Case cases[] = {
      {R"({"type":"endpoint","url":"https://models.example/sim"})",
       "https://models.example/sim",
       true,
       {page::endpoint("https://models.example/sim", true)}},
      {R"({"type":"endpoint","url":"http://127.0.0.1:8080/"})",
       "http://127.0.0.1:8080/",
       false,
       {page::endpoint("http://127.0.0.1:8080/", false)}},
      {R"({"type":"endpoint","url":""})", "", true, {page::endpoint("", true)}},
      {R"({"type":"endpoint","url":"ftp://models.example/"})",
       std::nullopt,
       std::nullopt,
       {page::endpoint("ftp://models.example/", false)}},
      {R"({"type":"endpoint","url":"https://u:p@models.example/"})",
       std::nullopt,
       std::nullopt,
       {page::endpoint("https://u:p@models.example/", false)}},
      {R"({"type":"endpoint","url":")" + longUrl + "\"}",
       std::nullopt,
       std::nullopt,
       {page::endpoint(longUrl, false)}},
      {R"({"type":"endpoint"})", std::nullopt, std::nullopt, {}},
      {R"({"type":"endpoint","url":["https://models.example/"]})", std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    settings.urls.clear();
    settings.pending.clear();
    send(c.body);
    EXPECT_EQ(settings.urls,
              c.kept ? std::vector<std::string>{*c.kept} : std::vector<std::string>{});
    if (c.portAnswer) {
      EXPECT_TRUE(calls().empty()) << "answered before the endpoint was in force";
      ASSERT_EQ(settings.pending.size(), 1u);
      settings.pending[0](*c.portAnswer);
    }
    EXPECT_EQ(calls(), c.calls);
  }

  // Without a settings port nothing can be put in force.
  bridge->setSettingsPort(nullptr);
  send(R"({"type":"endpoint","url":"https://models.example/sim"})");
  EXPECT_EQ(calls(), std::vector<std::string>{page::endpoint("https://models.example/sim", false)});
  EXPECT_EQ(page::endpoint("https://m.example/\"x", true),
            R"(window.Dravio && window.Dravio.endpoint && )"
            R"(window.Dravio.endpoint("https:\/\/m.example\/\"x", true))");
}

}  // namespace
}  // namespace vantrel::testing
