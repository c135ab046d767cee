#include "onair/event_json.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "text/utf.h"

namespace vantrel::onair {
namespace {

using Json = nlohmann::ordered_json;

// JSON has no NaN or infinity; a broken time is written as 0 rather than as null.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

Json object(const OnAirEvent& e) {
  // sanitizeUtf8 first: the writer would otherwise throw on a title with bad bytes.
  return Json{{"title", text::sanitizeUtf8(e.track.title)},
              {"artist", text::sanitizeUtf8(e.track.artist)},
              {"album", text::sanitizeUtf8(e.track.album)},
              {"bpm", finite(e.track.bpm)},
              {"key", text::sanitizeUtf8(e.track.key)},
              {"deck", deckSide(e.deck)},
              {"audibleAt", finite(e.audibleAt)},
              {"confirmedAt", finite(e.confirmedAt)},
              {"estimated", e.estimated},
              {"session", text::sanitizeUtf8(e.session)},
              {"file", text::sanitizeUtf8(e.track.file)},
              {"assetId", e.track.assetId}};
}

// Each reader leaves `out` alone when the field is missing, and fails on a wrong type.
bool readText(const Json& o, const char* name, std::string& out) {
  auto it = o.find(name);
  if (it == o.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readNumber(const Json& o, const char* name, double& out) {
  auto it = o.find(name);
  if (it == o.end()) return true;
  if (!it->is_number()) return false;
  out = it->get<double>();
  return std::isfinite(out);
}

bool readInteger(const Json& o, const char* name, int64_t& out) {
  auto it = o.find(name);
  if (it == o.end()) return true;
  if (it->is_number_unsigned()) {
    // Past int64's range is not an id Serato wrote.
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

}  // namespace

std::string_view deckSide(int64_t deck) {
  if (deck == 1) return "L";
  if (deck == 2) return "R";
  return "";
}

std::string eventJson(const OnAirEvent& event) { return object(event).dump(); }

std::optional<OnAirEvent> eventFromJson(std::string_view json) {
  // No exceptions: a malformed text gives a discarded value.
  Json o = Json::parse(json.begin(), json.end(), nullptr, false);
  if (!o.is_object()) return std::nullopt;
  OnAirEvent e;
  std::string deck;
  auto estimated = o.find("estimated");
  if (estimated != o.end()) {
    if (!estimated->is_boolean()) return std::nullopt;
    e.estimated = estimated->get<bool>();
  }
  bool ok = o.contains("title") && readText(o, "title", e.track.title) &&
            readText(o, "artist", e.track.artist) && readText(o, "album", e.track.album) &&
            readNumber(o, "bpm", e.track.bpm) && readText(o, "key", e.track.key) &&
            readText(o, "deck", deck) && readNumber(o, "audibleAt", e.audibleAt) &&
            readNumber(o, "confirmedAt", e.confirmedAt) && readText(o, "session", e.session) &&
            readText(o, "file", e.track.file) && readInteger(o, "assetId", e.track.assetId);
  if (!ok) return std::nullopt;
  e.deck = deck == "L" ? 1 : deck == "R" ? 2 : 0;
  return e;
}

std::string nowJson(const std::optional<OnAirEvent>& now) {
  if (!now) return R"({"onAir":false})";
  Json fields = object(*now);
  Json o = Json{{"onAir", true}};
  for (auto& [name, value] : fields.items()) o[name] = std::move(value);
  return o.dump();
}

std::string setJson(std::string_view session, const std::vector<OnAirEvent>& events) {
  Json list = Json::array();
  for (const OnAirEvent& e : events) list.push_back(object(e));
  return Json{{"session", text::sanitizeUtf8(session)}, {"events", std::move(list)}}.dump();
}

}  // namespace vantrel::onair
