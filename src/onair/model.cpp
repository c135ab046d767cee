#include "onair/model.h"

#include <algorithm>
#include <cmath>

namespace vantrel::onair {

namespace {

// A setting that is not a number or is negative falls back to its default; an infinite one
// stands (an infinite blend limit: only a stop or a tap ends a blend).
double validOr(double value, double fallback) {
  return std::isnan(value) || value < 0 ? fallback : value;
}

}  // namespace

bool sameTrack(const Track& a, const Track& b) {
  return a.rowId == b.rowId && a.assetId == b.assetId && a.file == b.file && a.title == b.title &&
         a.artist == b.artist;
}

Model::Model(Timing timing) { setTiming(timing); }

void Model::setTiming(const Timing& timing) {
  const Timing defaults;
  timing_.hold = validOr(timing.hold, defaults.hold);
  timing_.blendLimit = validOr(timing.blendLimit, defaults.blendLimit);
}

void Model::reset() {
  now_.reset();
  decks_ = {};
  live_ = 0;
  holdFrom_ = 0;
  liveGuessed_ = false;
  settledBlend_.reset();
  darkSince_.reset();
  fallback_ = false;
}

void Model::shiftClocks(double by) {
  for (Deck& d : decks_) d.since += by;
  holdFrom_ += by;
  if (settledBlend_) *settledBlend_ += by;
  if (darkSince_) *darkSince_ += by;
}

bool Model::onAir(int64_t n, const Track& track) const {
  return now_ && now_->deck == n && sameTrack(now_->track, track);
}

int64_t Model::loadedLast() const {
  int64_t best = 0;
  for (int64_t n = 1; n <= 2; ++n) {
    const std::optional<Track>& track = decks_[static_cast<size_t>(n - 1)].track;
    if (!track) continue;
    if (best == 0) {
      best = n;
      continue;
    }
    const Track& other = *decks_[static_cast<size_t>(best - 1)].track;
    if (std::pair(track->loadedAt, track->rowId) > std::pair(other.loadedAt, other.rowId)) {
      best = n;
    }
  }
  return best;
}

bool Model::observe(const Observation& pass) {
  const double t = pass.at;
  if (!std::isfinite(t)) return false;
  if (lastAt_ && t < *lastAt_) shiftClocks(t - *lastAt_);
  lastAt_ = t;
  session_ = pass.session;
  if (!pass.seratoRunning) {
    const bool changed = now_.has_value();
    reset();
    return changed;
  }
  const bool ended = updateTracks(pass, t);
  if (!pass.play) return historyPass(t) || ended;

  if (fallback_) {
    // The history rows ruled while the screen was dark: what played then is unknown, so every
    // deck holds afresh from this pass.
    for (Deck& d : decks_) d.playing = false;
    live_ = 0;
  }
  darkSince_.reset();
  fallback_ = false;
  for (int64_t n = 1; n <= 2; ++n) {
    Deck& d = deck(n);
    const bool playing = (n == 1 ? pass.play->left : pass.play->right) && d.track;
    if (playing && !d.playing) d.since = t;
    d.playing = playing;
  }
  decideLive(t);
  return confirm(t) || ended;
}

bool Model::updateTracks(const Observation& pass, double t) {
  bool ended = false;
  for (int64_t n = 1; n <= 2; ++n) {
    Deck& d = deck(n);
    const auto it = pass.decks.find(n);
    const Track* next = it == pass.decks.end() ? nullptr : &it->second;
    if (next && d.track && sameTrack(*d.track, *next)) {
      d.track = *next;  // the same row, perhaps with tags filled in since
      continue;
    }
    if (!next && !d.track) continue;
    // The deck's track was ejected or loaded over: nobody can hear it any more.
    if (now_ && now_->deck == n) {
      now_.reset();
      ended = true;
    }
    if (next) {
      d.track = *next;
      d.since = t;  // a deck still playing plays the new track from here
      if (live_ == n) holdFrom_ = t;
    } else {
      d = Deck{};
      if (live_ == n) live_ = 0;
    }
  }
  return ended;
}

bool Model::historyPass(double t) {
  if (!darkSince_) darkSince_ = t;
  if (t - *darkSince_ < timing_.hold) return false;  // the last readings stand
  fallback_ = true;
  const int64_t n = loadedLast();
  if (n == 0 || onAir(n, *deck(n).track)) return false;
  const Track& track = *deck(n).track;
  // Loaded while the screen was dark, or (as far as anyone can tell) heard since it went dark.
  const double audible = std::clamp(static_cast<double>(track.loadedAt), *darkSince_, t);
  now_ = OnAirEvent{track, n, audible, t, true, session_};
  return true;
}

void Model::decideLive(double t) {
  const bool left = deck(1).playing;
  const bool right = deck(2).playing;
  if (!left && !right) {
    live_ = 0;
    return;
  }
  if (left != right) {
    const int64_t n = left ? 1 : 2;
    if (live_ != n) {
      live_ = n;
      holdFrom_ = t;
    }
    liveGuessed_ = false;
    return;
  }
  // A blend. Both decks seen starting together: the one resuming the track on air is live.
  if (live_ == 0 && now_ && deck(now_->deck).playing &&
      onAir(now_->deck, *deck(now_->deck).track)) {
    live_ = now_->deck;
    holdFrom_ = t;
    liveGuessed_ = false;
  }
  const double blendSince = std::max(deck(1).since, deck(2).since);
  if (settledBlend_ != blendSince && t - blendSince >= timing_.blendLimit) {
    live_ = live_ != 0 ? 3 - live_ : loadedLast();
    holdFrom_ = deck(live_).since;
    liveGuessed_ = true;
    settledBlend_ = blendSince;
  }
}

bool Model::confirm(double t) {
  if (live_ == 0) return false;
  const Deck& d = deck(live_);
  if (!d.playing || !d.track || t < holdFrom_ + timing_.hold || onAir(live_, *d.track)) {
    return false;
  }
  now_ = OnAirEvent{*d.track, live_, d.since, t, liveGuessed_, session_};
  return true;
}

std::optional<double> Model::nextDue() const {
  if (!lastAt_) return std::nullopt;
  std::optional<double> due;
  const auto consider = [&](double at) {
    if (std::isfinite(at) && (!due || at < *due)) due = at;
  };
  if (darkSince_) {
    // The readings stand still while the screen is dark; only the fallback can come due.
    if (!fallback_) consider(*darkSince_ + timing_.hold);
    return due;
  }
  if (live_ != 0) {
    const Deck& d = deck(live_);
    if (d.playing && d.track && !onAir(live_, *d.track)) consider(holdFrom_ + timing_.hold);
  }
  if (deck(1).playing && deck(2).playing) {
    const double blendSince = std::max(deck(1).since, deck(2).since);
    if (settledBlend_ != blendSince) consider(blendSince + timing_.blendLimit);
  }
  return due;
}

bool Model::tapLive(int64_t n, double at) {
  if ((n != 1 && n != 2) || !std::isfinite(at) || !lastAt_ || darkSince_) return false;
  const Deck& d = deck(n);
  if (!d.playing || live_ == n) return false;
  // Only a blend leaves a playing deck not live; the tap settles it, so the limit will not.
  live_ = n;
  holdFrom_ = d.since;
  liveGuessed_ = false;
  settledBlend_ = std::max(deck(1).since, deck(2).since);
  return confirm(std::max(at, *lastAt_));
}

}  // namespace vantrel::onair
