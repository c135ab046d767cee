#include "onair/event_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantrel::onair {
namespace {

using nlohmann::json;

OnAirEvent getLow() {
  OnAirEvent e;
  e.track = {"Get Low", "Lil Jon", "Kings of Crunk",     101.0,     "8A",
             123,       7,         "/music/get low.mp3", 1765989990};
  e.deck = 1;
  e.audibleAt = 1765990000.5;
  e.confirmedAt = 1765990010.6;
  e.session = "12";
  return e;
}

TEST(EventJson, TheSharedForm) {
  EXPECT_EQ(json::parse(eventJson(getLow())), json::parse(R"({"title":"Get Low","artist":"Lil Jon",
    "album":"Kings of Crunk","bpm":101.0,"key":"8A","deck":"L","audibleAt":1765990000.5,
    "confirmedAt":1765990010.6,"estimated":false,"session":"12","file":"/music/get low.mp3",
    "assetId":123})"));
  EXPECT_EQ(nowJson(std::nullopt), R"({"onAir":false})");
  json now = json::parse(nowJson(getLow()));
  EXPECT_EQ(now["onAir"], true);
  EXPECT_EQ(now["title"], "Get Low");
  EXPECT_EQ(now.size(), 13u);

  OnAirEvent right = getLow();
  right.deck = 2;
  right.estimated = true;
  json set = json::parse(setJson("12", {getLow(), right}));
  EXPECT_EQ(set["session"], "12");
  ASSERT_EQ(set["events"].size(), 2u);
  EXPECT_EQ(set["events"][1]["deck"], "R");
  EXPECT_EQ(set["events"][1]["estimated"], true);
  EXPECT_EQ(json::parse(setJson("", {})), json::parse(R"({"session":"","events":[]})"));
}

// What goes out comes back, but for the history row's id and load time, which the form leaves
// out; text with bad bytes goes out as valid JSON with U+FFFD in their place.
TEST(EventJson, RoundTrip) {
  struct Case {
    const char* name;
    std::string title;
    int64_t deck;
    std::string expectedTitle;
    int64_t expectedDeck;
  };
  const Case cases[] = {
      {"plain", "Get Low", 1, "Get Low", 1},
      {"quotes, slashes and line breaks", "A \"B\" \\ C/D\n\t\x01", 2, "A \"B\" \\ C/D\n\t\x01", 2},
      {"bad UTF-8", "Caf\xe9 \xff\xfe", 1, "Caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd", 1},
      {"a cut-off sequence", "\xe2\x82", 1, "\xef\xbf\xbd", 1},
      {"deck 3 has no side", "X", 3, "X", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnAirEvent e = getLow();
    e.track.title = c.title;
    e.deck = c.deck;
    const std::string text = eventJson(e);
    ASSERT_TRUE(json::accept(text)) << text;
    std::optional<OnAirEvent> back = eventFromJson(text);
    ASSERT_TRUE(back);
    OnAirEvent expected = e;
    expected.track.title = c.expectedTitle;
    expected.deck = c.expectedDeck;
    expected.track.rowId = 0;
    expected.track.loadedAt = 0;
    EXPECT_EQ(*back, expected);
    EXPECT_TRUE(json::accept(nowJson(e)));
    EXPECT_TRUE(json::accept(setJson(c.title, {e})));
  }
  // JSON has no NaN: a broken time goes out as 0, not as null.
  OnAirEvent broken = getLow();
  broken.audibleAt = std::numeric_limits<double>::quiet_NaN();
  broken.track.bpm = std::numeric_limits<double>::infinity();
  auto back = eventFromJson(eventJson(broken));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->audibleAt, 0);
  EXPECT_EQ(back->track.bpm, 0);
}

TEST(EventJson, RefusesWhatIsNotAnEvent) {
  const char* cases[] = {
      "",
      "not json",
      R"({"title":"A")",
      "[1,2]",
      R"("title")",
      R"({"artist":"no title"})",
      R"({"title":5})",
      R"({"title":"A","audibleAt":"noon"})",
      R"({"title":"A","estimated":1})",
      R"({"title":"A","assetId":1.5})",
      R"({"title":"A","assetId":18446744073709551615})",
      R"({"title":"A","deck":1})",
      "{\"title\":\"\xff\"}",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(eventFromJson(c));
  }
  // Only a title is needed; unknown fields are ignored.
  auto minimal = eventFromJson(R"({"title":"A","future":{"x":[1]}})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->track.title, "A");
  EXPECT_EQ(minimal->deck, 0);
}

}  // namespace
}  // namespace vantrel::onair
