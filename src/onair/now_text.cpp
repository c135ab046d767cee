#include "onair/now_text.h"

#include <cmath>
#include <cstdio>

#include <kainjow/mustache.hpp>

#include "platform/feed_settings.h"
#include "text/graphemes.h"

namespace vantrel::onair {
namespace {

// A title of a thousand characters is no title; a cap keeps every file small.
constexpr std::size_t kMaxCharacters = 500;

// One line: control characters (line breaks, tabs) as spaces.
std::string oneLine(std::string_view from) {
  std::string text = text::prefixCharacters(from, kMaxCharacters);
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return text;
}

std::string bpmText(double bpm) {
  if (!std::isfinite(bpm) || bpm <= 0 || bpm >= 1000) return {};
  char out[16];
  const double tenths = std::round(bpm * 10) / 10;
  if (tenths == std::trunc(tenths)) {
    std::snprintf(out, sizeof out, "%.0f", tenths);
  } else {
    std::snprintf(out, sizeof out, "%.1f", tenths);
  }
  return out;
}

}  // namespace

std::string renderLine(std::string_view textTemplate, const OnAirEvent& event) {
  using namespace kainjow::mustache;
  mustache tmpl{std::string(textTemplate)};
  if (!tmpl.is_valid()) tmpl = mustache{std::string(FeedSettings{}.textTemplate)};
  // Plain text: kainjow escapes {{name}} for HTML unless told otherwise.
  tmpl.set_custom_escape([](const std::string& s) { return s; });
  data values;
  values.set("title", oneLine(event.track.title));
  values.set("artist", oneLine(event.track.artist));
  values.set("album", oneLine(event.track.album));
  values.set("bpm", bpmText(event.track.bpm));
  values.set("key", oneLine(event.track.key));
  values.set("deck", std::string(event.deck == 1 ? "L" : event.deck == 2 ? "R" : ""));
  return oneLine(tmpl.render(values));
}

NowText nowText(const std::optional<OnAirEvent>& now, std::string_view textTemplate) {
  if (!now) return {};
  return {oneLine(now->track.title), oneLine(now->track.artist), renderLine(textTemplate, *now)};
}

}  // namespace vantrel::onair
