#include "deck_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

namespace decksim {

std::string clockText(double seconds) {
  const long tenths = static_cast<long>(std::floor(std::max(seconds, 0.0) * 10 + 1e-6));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
  return text;
}

Deck* DeckModel::find(int number) {
  if (number < 1 || number > 2) return nullptr;
  return &decks_[static_cast<size_t>(number - 1)];
}

double DeckModel::elapsed(int number, double now) const {
  const Deck& d = deck(number);
  if (!d.loaded) return 0;
  const double t = d.playing ? d.position + (now - d.startedAt) : d.position;
  return std::clamp(t, 0.0, d.length);
}

double DeckModel::heard(int number, double now) const {
  const Deck& d = deck(number);
  if (!d.loaded) return 0;
  return d.heard + (d.playing ? elapsed(number, now) - d.position : 0);
}

void DeckModel::setMarkedPlayed(int number) {
  if (Deck* d = find(number)) d->markedPlayed = true;
}

bool DeckModel::playing(int number, double now) const {
  const Deck& d = deck(number);
  return d.loaded && d.playing && elapsed(number, now) < d.length;
}

std::string DeckModel::elapsedText(int number, double now) const {
  return clockText(elapsed(number, now));
}

std::string DeckModel::remainingText(int number, double now) const {
  // Remaining time counts down: shown as the length minus the elapsed time, rounded up to the
  // tenth so that the two clocks always add up to the length.
  const double left = deck(number).length - elapsed(number, now);
  return "-" + clockText(std::ceil(std::max(left, 0.0) * 10 - 1e-6) / 10);
}

bool DeckModel::load(int number, std::string title, std::string artist, double length, double now) {
  Deck* d = find(number);
  if (!d || !(length > 0) || !std::isfinite(length)) return false;
  (void)now;
  *d = Deck{};
  d->loaded = true;
  d->title = std::move(title);
  d->artist = std::move(artist);
  d->length = length;
  return true;
}

void DeckModel::setOrigin(int number, int64_t assetId, int64_t historyId) {
  if (Deck* d = find(number)) {
    d->assetId = assetId;
    d->historyId = historyId;
  }
}

bool DeckModel::play(int number, double now) {
  Deck* d = find(number);
  if (!d || !d->loaded) return false;
  if (!d->playing) {
    d->playing = true;
    d->startedAt = now;
  }
  return true;
}

bool DeckModel::stop(int number, double now) {
  Deck* d = find(number);
  if (!d || !d->loaded) return false;
  if (d->playing) {
    d->heard = heard(number, now);
    d->position = elapsed(number, now);
    d->playing = false;
  }
  return true;
}

bool DeckModel::eject(int number, double now) {
  Deck* d = find(number);
  if (!d) return false;
  (void)now;
  *d = Deck{};
  return true;
}

bool DeckModel::seek(int number, double seconds, double now) {
  Deck* d = find(number);
  if (!d || !d->loaded || !std::isfinite(seconds)) return false;
  d->heard = heard(number, now);
  d->position = std::clamp(seconds, 0.0, d->length);
  d->startedAt = now;
  return true;
}

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::optional<double> number(const std::string& text) {
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    if (used != text.size()) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::string DeckModel::apply(const std::string& rawLine, double now) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb.empty()) return "error empty command";
  if (verb == "quit") {
    quit_ = true;
    return "ok quit";
  }
  int deckNumber = 0;
  if (!(in >> deckNumber) || deckNumber < 1 || deckNumber > 2) {
    return "error " + verb + ": deck must be 1 or 2";
  }
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  bool done = false;
  if (verb == "load") {
    const auto fields = split(rest, '|');
    const auto seconds = fields.size() == 3 ? number(fields[2]) : std::nullopt;
    if (!seconds) return "error load: expected TITLE|ARTIST|SECONDS";
    done = load(deckNumber, fields[0], fields[1], *seconds, now);
  } else if (verb == "play") {
    done = play(deckNumber, now);
  } else if (verb == "stop") {
    done = stop(deckNumber, now);
  } else if (verb == "eject") {
    done = eject(deckNumber, now);
  } else if (verb == "seek") {
    const auto seconds = number(rest);
    if (!seconds) return "error seek: expected SECONDS";
    done = seek(deckNumber, *seconds, now);
  } else {
    return "error unknown command " + verb;
  }
  if (!done) return "error " + verb + " " + std::to_string(deckNumber) + ": no track on the deck";
  return "ok " + verb + " " + std::to_string(deckNumber);
}

}  // namespace decksim
