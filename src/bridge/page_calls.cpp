#include "bridge/page_calls.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include <nlohmann/json.hpp>

#include "onair/event_json.h"
#include "text/json.h"

namespace vantrel::page {
namespace {

using text::jsonQuote;

// The layout describes this document: its columns tile the text between the head and the
// columns' closing brace, a comma between each two, and the document ends at its close.
bool fits(std::string_view doc, const serato::ColumnLayout& layout) {
  const auto& columns = layout.columns;
  if (columns.empty() || columns.front().begin != layout.columnsBegin ||
      columns.back().end != layout.columnsEnd || layout.columnsEnd >= layout.close ||
      layout.close + 1 != doc.size()) {
    return false;
  }
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (columns[k].begin >= columns[k].end) return false;
    if (k > 0 && columns[k].begin != columns[k - 1].end + 1) return false;
  }
  return true;
}

}  // namespace

std::string macInfo(std::string_view line) {
  return "window.Dravio && window.Dravio.macInfo && window.Dravio.macInfo(" + jsonQuote(line) + ")";
}

std::string decks(std::string_view title1, std::string_view artist1, std::string_view title2,
                  std::string_view artist2) {
  return "window.Dravio && window.Dravio.decks && window.Dravio.decks(" + jsonQuote(title1) + ", " +
         jsonQuote(artist1) + ", " + jsonQuote(title2) + ", " + jsonQuote(artist2) + ")";
}

std::string nowPlaying(std::string_view title, std::string_view artist, std::string_view side) {
  return "window.Dravio && window.Dravio.nowPlaying(" + jsonQuote(title) + ", " +
         jsonQuote(artist) + ", " + jsonQuote(side) + ")";
}

LibraryDelivery libraryCalls(std::string_view doc, const serato::ColumnLayout& layout,
                             std::size_t partBytes) {
  LibraryDelivery out;
  auto call = [](std::vector<std::string>& to, std::string_view open,
                 std::initializer_list<std::string_view> pieces) {
    std::string& c = to.emplace_back();
    std::size_t size = open.size() + 1;
    for (auto piece : pieces) size += piece.size();
    c.reserve(size);
    c.append(open);
    for (auto piece : pieces) c.append(piece);
    c.push_back(')');
  };
  // The document is {head "cols":{ columns } grouping}, as the encoder laid it out; anything
  // else, or a document too small for two parts, goes whole. The grouping goes with
  // libraryFromMac.
  if (doc.size() < 2 * partBytes || !fits(doc, layout)) {
    call(out.calls, kLibraryFromMacOpen, {doc});
    return out;
  }
  const std::string_view head = doc.substr(0, layout.columnsBegin);
  std::vector<std::string_view> now, later;
  std::string laterTags;
  for (const auto& c : layout.columns) {
    const std::string_view text = doc.substr(c.begin, c.end - c.begin);
    if (std::find(std::begin(kLaterTags), std::end(kLaterTags), c.tag) == std::end(kLaterTags)) {
      now.push_back(text);
      continue;
    }
    later.push_back(text);
    laterTags += std::string(laterTags.empty() ? "\"" : ",\"") + std::string(c.tag) + "\"";
  }
  // Columns joined, a comma between, in calls of at least partBytes each (the last: the rest).
  auto groups = [&](const std::vector<std::string_view>& list) {
    std::vector<std::string> joined(1);
    for (auto text : list) {
      if (joined.back().size() >= partBytes) joined.emplace_back();
      if (!joined.back().empty()) joined.back() += ',';
      joined.back() += text;
    }
    return joined;
  };
  const auto parts = groups(now);
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    call(out.calls, kLibraryPartOpen, {head, parts[k], "}}"});
  }
  // "}" closing the columns, then the grouping, up to the document's close.
  const std::string_view tail = doc.substr(layout.columnsEnd, layout.close - layout.columnsEnd);
  const std::string laterList = later.empty() ? "" : ",\"later\":[" + laterTags + "]";
  call(out.calls, kLibraryFromMacOpen, {head, parts.back(), tail, laterList, "}"});
  if (!later.empty()) {
    for (const auto& part : groups(later)) call(out.later, kLibraryLaterOpen, {head, part, "}}"});
  }
  return out;
}

std::string libraryAt(std::string_view url, double mtime) {
  return std::string(kLibraryAtOpen) + "{\"url\":" + jsonQuote(url) +
         ",\"mtime\":" + nlohmann::json(mtime).dump() + "})";
}

std::string carryOver(const PageCarry::Values& values) {
  std::string out(kCarryOverOpen);
  out += '{';
  for (const auto& [key, value] : values) {
    if (out.back() != '{') out += ',';
    out += jsonQuote(key) + ':' + jsonQuote(value);
  }
  return out + "})";
}

std::string sqlResult(int64_t id, const std::optional<std::string>& rowsJson) {
  return "window.Dravio && window.Dravio.sqlResult && window.Dravio.sqlResult(" +
         std::to_string(id) + ", " + (rowsJson ? *rowsJson : std::string("null")) + ")";
}

std::string endpoint(std::string_view url, bool applied) {
  return "window.Dravio && window.Dravio.endpoint && window.Dravio.endpoint(" + jsonQuote(url) +
         (applied ? ", true)" : ", false)");
}

std::string loaded(bool ok, std::string_view message, std::string_view side) {
  return std::string("window.Dravio && window.Dravio.loaded(") + (ok ? "true" : "false") + ", " +
         jsonQuote(message) + (side.empty() ? "" : ", " + jsonQuote(side)) + ")";
}

std::string onAir(const std::optional<onair::OnAirEvent>& now,
                  const std::vector<onair::OnAirEvent>& tonight) {
  std::string call = "window.Dravio && window.Dravio.onAir && window.Dravio.onAir({\"now\":";
  call += now ? onair::eventJson(*now) : "null";
  call += ",\"tonight\":[";
  for (std::size_t i = 0; i < tonight.size(); ++i) {
    if (i) call += ',';
    call += onair::eventJson(tonight[i]);
  }
  call += "]})";
  return call;
}

std::string onAirExported(std::string_view path, std::string_view error) {
  return "window.Dravio && window.Dravio.onAirExported && window.Dravio.onAirExported(" +
         jsonQuote(path) + ", " + jsonQuote(error) + ")";
}

std::string onAirSettings(const FeedSettings& settings, bool owner, std::string_view exportFolder,
                          std::string_view error) {
  using nlohmann::json;
  const json s = {{"enabled", settings.enabled},           {"port", settings.port},
                  {"localNetwork", settings.localNetwork}, {"hold", settings.hold},
                  {"blendLimit", settings.blendLimit},     {"folder", settings.folder},
                  {"template", settings.textTemplate},     {"owner", owner},
                  {"exportFolder", exportFolder},          {"error", error}};
  return "window.Dravio && window.Dravio.onAirSettings && window.Dravio.onAirSettings(" +
         s.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
}

std::string onAirStatus(std::string_view text) {
  return "window.Dravio && window.Dravio.onAirStatus && window.Dravio.onAirStatus(" +
         jsonQuote(text) + ")";
}

}  // namespace vantrel::page
