#pragma once

// The on-air event's one JSON form, shared by the log's lines, GET /now, GET /set, the
// WebSocket frames and the page call:
//   {"title","artist","album","bpm","key","deck":"L"|"R"|"","audibleAt","confirmedAt",
//    "estimated","session","file","assetId"}
// Times are seconds since 1970; bpm is 0 when unknown. Text that is not valid UTF-8 is written
// with U+FFFD in place of the bad bytes, so the output is always valid JSON.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onair/on_air.h"

namespace vantrel::onair {

std::string eventJson(const OnAirEvent& event);

// The event from its JSON object; nothing for anything else (not JSON, not an object, a field of
// the wrong type, no title). Fields the form does not carry (the history row's id and load
// time) stay 0; unknown fields are ignored.
std::optional<OnAirEvent> eventFromJson(std::string_view json);

// GET /now and the WebSocket frame: the event with "onAir":true, or {"onAir":false}.
std::string nowJson(const std::optional<OnAirEvent>& now);

// GET /set: {"session":..,"events":[..]}, events in the order given (oldest first).
std::string setJson(std::string_view session, const std::vector<OnAirEvent>& events);

// "L" for deck 1, "R" for deck 2, "" for any other.
std::string_view deckSide(int64_t deck);

}  // namespace vantrel::onair
