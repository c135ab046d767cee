#include "onair/now_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::onair {
namespace {

OnAirEvent event(std::string title, std::string artist) {
  OnAirEvent e;
  e.track.title = std::move(title);
  e.track.artist = std::move(artist);
  e.track.album = "Kings of Crunk";
  e.track.bpm = 101;
  e.track.key = "8A";
  e.deck = 2;
  return e;
}

TEST(NowText, TemplateRendering) {
  struct Case {
    const char* name;
    std::string tmpl;
    OnAirEvent event;
    std::string line;
  };
  const Case cases[] = {
      {"default", "{{title}} - {{artist}}", event("Get Low", "Lil Jon"), "Get Low - Lil Jon"},
      {"every placeholder", "{{deck}}: {{artist}} / {{album}} ({{bpm}} BPM, {{key}})",
       event("Get Low", "Lil Jon"), "R: Lil Jon / Kings of Crunk (101 BPM, 8A)"},
      // A plain-text file: nothing escaped for HTML, with two or three braces alike.
      {"no HTML escaping", "{{title}} | {{{artist}}}",
       event("<b>Rock & Roll</b> \"Live\"", "Simon & Garfunkel's"),
       "<b>Rock & Roll</b> \"Live\" | Simon & Garfunkel's"},
      {"a field's line break is a space", "{{title}}", event("Line\none\ttwo", ""), "Line one two"},
      {"a placeholder does not run twice", "{{title}}", event("{{artist}}", "Nope"), "{{artist}}"},
      {"unknown placeholder is empty", "[{{genre}}]", event("A", "B"), "[]"},
      {"section on a field", "{{title}}{{#album}} ({{album}}){{/album}}", event("A", "B"),
       "A (Kings of Crunk)"},
      {"a template that does not parse falls back", "{{title", event("A", "B"), "A - B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(renderLine(c.tmpl, c.event), c.line);
  }
}

TEST(NowText, TempoText) {
  struct Case {
    double bpm;
    std::string text;
  };
  const Case cases[] = {{0, ""},         {-5, ""},         {128, "128"},
                        {127.96, "128"}, {101.5, "101.5"}, {1e9, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bpm);
    OnAirEvent e = event("T", "A");
    e.track.bpm = c.bpm;
    EXPECT_EQ(renderLine("{{bpm}}", e), c.text);
  }
}

TEST(NowText, FilesFollowTheAir) {
  EXPECT_EQ(nowText(std::nullopt, "{{title}}"), NowText{});
  const NowText text = nowText(event("Get\r\nLow", "Lil Jon"), "{{artist}} - {{title}}");
  EXPECT_EQ(text.title, "Get  Low");
  EXPECT_EQ(text.artist, "Lil Jon");
  EXPECT_EQ(text.line, "Lil Jon - Get  Low");
  // A huge field is cut, not written whole.
  const NowText big = nowText(event(std::string(100000, 'x'), "A"), "{{title}}{{title}}");
  EXPECT_LE(big.title.size(), 500u);
  EXPECT_LE(big.line.size(), 1000u);
}

}  // namespace
}  // namespace vantrel::onair
