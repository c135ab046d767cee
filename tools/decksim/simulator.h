#pragma once

// The substitute Serato as a whole, without a display: the two decks, the library browser,
// Serato's keyboard interface and its loading rules, and the history rows a load or an eject
// writes. main.cpp turns X11 key events into Keystroke values and standard input lines into
// apply() calls; tests do the same without a window.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browser.h"
#include "deck_model.h"
#include "library.h"

namespace decksim {

enum class Key { Character, BackSpace, Delete, Tab, Up, Down, Left, Right, Home, End, Other };

struct Keystroke {
  Key key = Key::Other;
  char32_t character = 0;  // for Key::Character
  bool shift = false;
  bool control = false;
  bool alt = false;
};

// Where loads and ejects are recorded.
class HistoryWriter {
 public:
  virtual ~HistoryWriter() = default;
  // `track` goes onto `deck`, replacing whatever it holds: the rows still open on `deck` end
  // and a new open row is written for `track`; its id, 0 when nothing was written.
  virtual int64_t load(int deck, const LibraryTrack& track) = 0;
  // Ends the rows still open on `deck`.
  virtual void eject(int deck) = 0;
  // Sets Serato's played mark on row `historyId`: its track has played for a while.
  virtual void played(int64_t historyId) = 0;
  // Why the last write failed, empty when it did not.
  virtual std::string error() const { return {}; }
};

// Writes through the fixture library (master.sqlite and the session file in step), and only
// into a home the fixture writer made: a real DJ's home given by mistake is never written.
class HomeHistory final : public HistoryWriter {
 public:
  explicit HomeHistory(std::filesystem::path home);
  bool writes() const { return writes_; }
  int64_t load(int deck, const LibraryTrack& track) override;
  void eject(int deck) override;
  void played(int64_t historyId) override;
  std::string error() const override { return lastError_; }

 private:
  std::filesystem::path home_;
  bool writes_ = false;
  std::string lastError_;
};

class Simulator {
 public:
  Simulator(Library library, std::unique_ptr<HistoryWriter> history);

  DeckModel& decks() { return decks_; }
  const DeckModel& decks() const { return decks_; }
  Browser& browser() { return browser_; }
  const Browser& browser() const { return browser_; }

  // Puts what the home's history leaves on the decks there, stopped at 0:00.0, as the rows
  // that are already open (nothing is written).
  void restore(const std::vector<OpenLoad>& loads, double now);

  // One key press; returns what it did ("focus search", "load 1 refused: deck 1 is playing",
  // ...), empty when the key means nothing here.
  std::string key(const Keystroke& press, double now);

  // Serato's "protect playing deck" option (on at start): while on, a load onto a playing deck
  // is refused; while off, the new track replaces the playing one.
  void setProtectPlayingDeck(bool on) { protectPlayingDeck_ = on; }
  bool protectPlayingDeck() const { return protectPlayingDeck_; }

  // Loads the selected row onto `deck` by Serato's rules: onto an empty deck or over a stopped
  // track it goes there, stopped at 0:00.0, the replaced track's open history row is ended and
  // a new row is written; onto a playing deck the same while protectPlayingDeck() is off, else
  // it is refused and nothing changes.
  std::string loadSelected(int deck, double now);
  std::string loadAsset(int deck, int64_t assetId, double now);
  // The eject keys: empties `deck` and ends its open history row (nothing is written for an
  // empty deck); a playing deck is refused, whatever protectPlayingDeck() says.
  std::string eject(int deck, double now);

  // Sets the played mark, as Serato does, on the row of a track that has now played for
  // kPlayedAfter seconds since it was loaded; called every few tenths of a second.
  void tick(double now);
  static constexpr double kPlayedAfter = 30;

  // One command line (see README.md); the answer line.
  std::string apply(const std::string& line, double now, bool windowActive = false);
  bool quitRequested() const { return decks_.quitRequested(); }

  // The `state` answer: one JSON line.
  std::string state(double now, bool windowActive) const;

 private:
  std::string load(int deck, const LibraryTrack& track, double now);
  // Empties `deck`, playing or not (the eject keys and the `eject N` command).
  std::string unload(int deck, double now);

  DeckModel decks_;
  Browser browser_;
  std::unique_ptr<HistoryWriter> history_;
  bool protectPlayingDeck_ = true;
};

}  // namespace decksim
