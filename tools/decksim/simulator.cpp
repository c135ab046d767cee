#include "simulator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fixture/fixture.h"

namespace decksim {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- history

HomeHistory::HomeHistory(fs::path home) : home_(std::move(home)) {
  std::error_code ec;
  writes_ = vantrel::fixture::isFixtureHome(home_) &&
            fs::is_regular_file(vantrel::fixture::masterPath(home_), ec);
}

int64_t HomeHistory::load(int deck, const LibraryTrack& track) {
  if (!writes_ || track.id <= 0) return 0;
  try {
    lastError_.clear();
    return vantrel::fixture::loadOntoDeck(home_, deck, track.id,
                                          static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::exception& e) {
    lastError_ = e.what();
    return 0;
  }
}

void HomeHistory::eject(int deck) {
  if (!writes_) return;
  try {
    lastError_.clear();
    vantrel::fixture::ejectDeck(home_, deck, static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::exception& e) {
    lastError_ = e.what();
  }
}

void HomeHistory::played(int64_t historyId) {
  if (!writes_ || historyId <= 0) return;
  try {
    lastError_.clear();
    vantrel::fixture::markPlayed(home_, historyId, static_cast<int64_t>(std::time(nullptr)));
  } catch (const std::exception& e) {
    lastError_ = e.what();
  }
}

// ---------------------------------------------------------------- simulator

Simulator::Simulator(Library library, std::unique_ptr<HistoryWriter> history)
    : browser_(std::move(library)), history_(std::move(history)) {}

void Simulator::restore(const std::vector<OpenLoad>& loads, double now) {
  for (const OpenLoad& l : loads) {
    if (decks_.load(l.deck, l.title, l.artist, l.seconds > 0 ? l.seconds : 300, now)) {
      decks_.setOrigin(l.deck, l.assetId, l.historyId);
    }
  }
}

std::string Simulator::load(int deck, const LibraryTrack& track, double now) {
  const std::string n = std::to_string(deck);
  const bool playing = decks_.playing(deck, now);
  if (playing && protectPlayingDeck_) return "load " + n + " refused: deck " + n + " is playing";
  // Serato loads over a stopped track (and over a playing one with the protection off): the
  // new track replaces it, stopped at its start, and the old one's history row ends.
  const Deck& old = decks_.deck(deck);
  const std::string over =
      old.loaded ? " over " + old.title + (playing ? " (playing)" : "") : std::string();
  // A track whose length is unknown still goes on the deck, with five minutes to run.
  decks_.load(deck, track.title, track.artist, track.seconds > 0 ? track.seconds : 300, now);
  const int64_t row = history_ ? history_->load(deck, track) : 0;
  decks_.setOrigin(deck, track.id, row);
  if (row > 0) {
    return "load " + n + " " + track.title + over + " (history " + std::to_string(row) + ")";
  }
  // Serato's deck takes the track even when its database is busy; say that no row was written.
  const std::string error = history_ ? history_->error() : std::string();
  return "load " + n + " " + track.title + over +
         (error.empty() ? "" : " (history not written: " + error + ")");
}

void Simulator::tick(double now) {
  for (int deck : {1, 2}) {
    const Deck& d = decks_.deck(deck);
    if (!d.loaded || d.markedPlayed || d.historyId <= 0) continue;
    if (decks_.heard(deck, now) < kPlayedAfter) continue;
    // Tried once: a busy database costs the mark, as it costs a load its row.
    if (history_) history_->played(d.historyId);
    decks_.setMarkedPlayed(deck);
  }
}

std::string Simulator::loadSelected(int deck, double now) {
  const LibraryTrack* track = browser_.selectedTrack();
  if (!track) return "load " + std::to_string(deck) + " refused: no row selected";
  return load(deck, *track, now);
}

std::string Simulator::loadAsset(int deck, int64_t assetId, double now) {
  for (const LibraryTrack& t : browser_.library().tracks) {
    if (t.id == assetId) return load(deck, t, now);
  }
  return "load " + std::to_string(deck) + " refused: no track " + std::to_string(assetId);
}

std::string Simulator::eject(int deck, double now) {
  if (decks_.playing(deck, now)) {
    const std::string n = std::to_string(deck);
    return "eject " + n + " refused: deck " + n + " is playing";
  }
  return unload(deck, now);
}

std::string Simulator::unload(int deck, double now) {
  const bool held = decks_.deck(deck).loaded;
  decks_.eject(deck, now);
  if (held && history_) history_->eject(deck);
  const std::string error = held && history_ ? history_->error() : std::string();
  return "eject " + std::to_string(deck) +
         (error.empty() ? "" : " (history not written: " + error + ")");
}

std::string Simulator::key(const Keystroke& k, double now) {
  const bool arrow = k.key == Key::Left || k.key == Key::Right;
  const int deck = k.key == Key::Left ? 1 : 2;
  if (k.control && k.shift && !k.alt && (k.key == Key::Up || k.key == Key::Down)) {
    if (k.key == Key::Up) {
      browser_.crateUp();
    } else {
      browser_.crateDown();
    }
    return "crate " + browser_.crateName(browser_.crate());
  }
  if (arrow && k.shift && k.alt && !k.control) return eject(deck, now);
  if (arrow && k.shift && !k.alt && !k.control) return loadSelected(deck, now);
  if (k.key == Key::Character && k.control && !k.alt) {
    const char32_t c =
        k.character < 0x80 ? static_cast<char32_t>(std::tolower(static_cast<int>(k.character))) : 0;
    if (c == 'f') {
      browser_.focusSearch();
      return "focus search";
    }
    if (c == 'a' && browser_.focus() == Browser::Focus::Search) {
      browser_.selectAllSearch();
      return "select all";
    }
    return {};
  }
  if (k.control || k.alt) return {};
  switch (k.key) {
    case Key::Tab:
      if (browser_.focus() != Browser::Focus::Search) return {};
      browser_.focusTracks();
      return "focus tracks";
    case Key::Down:
      browser_.down();
      return "row " + std::to_string(browser_.selectedRow());
    case Key::Up:
      browser_.up();
      return "row " + std::to_string(browser_.selectedRow());
    default:
      break;
  }
  if (browser_.focus() != Browser::Focus::Search) return {};
  switch (k.key) {
    case Key::Character:
      browser_.type(k.character);
      return "search " + browser_.searchUtf8();
    case Key::BackSpace:
      browser_.backspace();
      return "search " + browser_.searchUtf8();
    case Key::Delete:
      browser_.deleteForward();
      return "search " + browser_.searchUtf8();
    case Key::Left:
      browser_.caretLeft();
      return "caret";
    case Key::Right:
      browser_.caretRight();
      return "caret";
    case Key::Home:
      browser_.caretHome();
      return "caret";
    case Key::End:
      browser_.caretEnd();
      return "caret";
    default:
      return {};
  }
}

namespace {

bool deckNumber(std::string_view text, int& deck) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), deck);
  return ec == std::errc() && end == text.data() + text.size() && (deck == 1 || deck == 2);
}

}  // namespace

std::string Simulator::apply(const std::string& rawLine, double now, bool windowActive) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const auto space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (verb == "state") return state(now, windowActive);
  if (verb == "crate") {
    if (!browser_.selectCrate(rest)) return "error crate: no crate named " + rest;
    return "ok crate";
  }
  if (verb == "order") {
    if (!browser_.setOrder(rest))
      return "error order: expected library, title, artist, bpm or ids ID,ID,...";
    return "ok order";
  }
  if (verb == "search") {
    browser_.setSearch(rest);
    return "ok search";
  }
  if (verb == "protect") {
    if (rest != "on" && rest != "off") return "error protect: expected on or off";
    protectPlayingDeck_ = rest == "on";
    return "ok protect " + rest;
  }
  if (verb == "load" || verb == "eject") {
    const auto sp = rest.find(' ');
    int deck = 0;
    const bool numbered = deckNumber(std::string_view(rest).substr(0, sp), deck);
    // "eject N": a stage hand's stop and eject, so a playing deck empties too.
    if (numbered && verb == "eject" && sp == std::string::npos) return "ok " + unload(deck, now);
    // "load N #ID": a library track by its asset id, by the keyboard's rules.
    if (numbered && verb == "load" && sp != std::string::npos && rest[sp + 1] == '#') {
      int64_t id = 0;
      const std::string_view digits = std::string_view(rest).substr(sp + 2);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
      if (ec != std::errc() || end != digits.data() + digits.size()) {
        return "error load: expected #ASSET_ID";
      }
      const std::string what = loadAsset(deck, id, now);
      if (what.find(" refused: ") != std::string::npos) return "error " + what;
      const auto note = what.find(" (history not written: ");
      return "ok load " + std::to_string(deck) +
             (note == std::string::npos ? "" : what.substr(note));
    }
  }
  return decks_.apply(line, now);
}

std::string Simulator::state(double now, bool windowActive) const {
  using nlohmann::json;
  json crates = json::array();
  for (std::size_t k = 0; k < browser_.crateCount(); ++k) crates.push_back(browser_.crateName(k));
  json rows = json::array();
  const auto& tracks = browser_.library().tracks;
  const std::size_t shown = std::min<std::size_t>(browser_.rows().size(), 200);
  for (std::size_t r = 0; r < shown; ++r) {
    const LibraryTrack& t = tracks[browser_.rows()[r]];
    rows.push_back({{"id", t.id}, {"title", t.title}, {"artist", t.artist}});
  }
  json decks = json::array();
  for (int n = 1; n <= 2; ++n) {
    const Deck& d = decks_.deck(n);
    json deck = {{"deck", n}, {"loaded", d.loaded}};
    if (d.loaded) {
      deck["title"] = d.title;
      deck["artist"] = d.artist;
      deck["asset"] = d.assetId;
      deck["history"] = d.historyId;
      deck["playing"] = decks_.playing(n, now);
      deck["elapsed"] = decks_.elapsedText(n, now);
    }
    decks.push_back(std::move(deck));
  }
  const json out = {
      {"active", windowActive},
      {"focus", browser_.focus() == Browser::Focus::Search ? "search" : "tracks"},
      {"search", browser_.searchUtf8()},
      {"searchSelection", {browser_.selectionBegin(), browser_.selectionEnd()}},
      {"crate", browser_.crateName(browser_.crate())},
      {"crateIndex", browser_.crate()},
      {"crates", crates},
      {"order", browser_.order()},
      {"row", browser_.selectedRow()},
      {"count", browser_.rows().size()},
      {"rows", rows},
      {"decks", decks},
      {"library", browser_.library().source},
      {"protectPlayingDeck", protectPlayingDeck_},
  };
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace decksim
