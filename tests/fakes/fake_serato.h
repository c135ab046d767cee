#pragma once

// Serato DJ as the loader drives it, and the desktop around it: the running applications,
// which one is in front, whether the panel is key, raising, and keys addressed to Serato's
// process. Serato itself, its library browser, decks and loading rules, is the deck
// simulator's own display-free model (decksim::Simulator), so the unit tests and the
// simulator window cannot disagree about them. Loads and ejects are written as real history
// rows into the home's master.sqlite (when there is one), so the loader reads them through
// its own reader.
//
// The macOS key codes and flag masks the loader sends become the simulator's keystrokes as the
// X11 key sink maps them: Command and Control both become Control, Option becomes Alt, the
// arrow bits (numeric pad, Fn) mean nothing, and Delete (51) is the key before the caret.
//   Control+F  focus the search field        Command+A  select the search text
//   Delete     clear the selection / a char  Tab        focus the result list, first row
//   Down, Up   move in the result list        Control+Shift+Up  one crate up (0 is All)
//   Shift+Left/Right        load the selected row onto deck 1/2: onto an empty deck or over
//                           a stopped track; over a playing one only with the protection off
//   Shift+Option+Left/Right eject deck 1/2 (refused while it plays)
// A, F, Tab, Delete and the arrows are the codes it knows; any other code reaches Serato as a
// key that does nothing.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/activation.h"
#include "platform/clock.h"
#include "platform/key_sink.h"
#include "platform/workspace.h"
#include "simulator.h"

namespace vantrel::testing {

class FakeSerato final : public Workspace, public Activation, public KeySink {
 public:
  enum class Front { Serato, Self, Other, Nobody };

  // One library track. Songs are told apart by track.id, which is also their asset id in
  // master.sqlite: give each a distinct one.
  struct Song {
    fixture::Track track;
    std::set<int> crates;  // crates besides All (0) that hold it
  };

  static constexpr int32_t kSeratoPid = 4242;
  static constexpr int32_t kSelfPid = 100;
  static constexpr int32_t kOtherPid = 777;
  // Crates 1 to kCrates exist (more when a song names a higher one), listed below All in
  // number order; a crate no song names is empty.
  static constexpr int kCrates = 8;

  // `master` empty: Serato's history cannot be read (nothing is recorded).
  FakeSerato(std::vector<Song> library, std::filesystem::path master)
      : songs_(std::move(library)),
        master_(std::move(master)),
        sim_(libraryOf(songs_), std::make_unique<MasterHistory>(master_)) {}

  // ---- set-up ----
  void setFront(Front f) {
    std::lock_guard lock(mutex_);
    front_ = f;
  }
  void setPanelKey(bool key) {
    std::lock_guard lock(mutex_);
    panelKey_ = key;
  }
  void setRaiseWorks(bool works) {
    std::lock_guard lock(mutex_);
    raiseWorks_ = works;
  }
  void setTrusted(bool trusted) {
    std::lock_guard lock(mutex_);
    trusted_ = trusted;
  }
  void setRunning(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
  }
  // Serato's "protect playing deck" option; on unless told.
  void setProtectPlayingDeck(bool on) {
    std::lock_guard lock(mutex_);
    sim_.setProtectPlayingDeck(on);
  }
  // Selects crate `crate` (0 is All); a crate that does not exist changes nothing.
  void setCrate(int crate) {
    std::lock_guard lock(mutex_);
    if (crate >= 0) sim_.browser().selectCrate(static_cast<std::size_t>(crate));
  }
  // Puts library song `index` on `deck`, stopped at its start or playing from there, whatever
  // the deck held (the deck's open rows end and a history row is written when there is a
  // database): the decks as the DJ left them.
  void putOnDeck(int deck, std::size_t index, bool playing) {
    std::lock_guard lock(mutex_);
    const decksim::LibraryTrack& t = sim_.browser().library().tracks.at(index);
    const int64_t row = MasterHistory(master_).load(deck, t);
    sim_.restore({{deck, row, t.id, t.title, t.artist, t.seconds}}, simTime());
    if (playing) sim_.decks().play(deck, simTime());
  }
  // Starts or stops the track on `deck` where it is (nothing when the deck is empty); from
  // an afterKey hook this happens mid-load.
  void setPlaying(int deck, bool playing) {
    std::lock_guard lock(mutex_);
    if (playing) {
      sim_.decks().play(deck, simTime());
    } else {
      sim_.decks().stop(deck, simTime());
    }
  }
  // Runs after every key event Serato receives (with the model unlocked), e.g. to switch the
  // front application mid-load.
  void afterKey(std::function<void(FakeSerato&)> hook) {
    std::lock_guard lock(mutex_);
    afterKey_ = std::move(hook);
  }

  // ---- what happened ----
  // Readable key events in order: "C-f", "M-a", "Delete", "Tab", "Down", "Up", "crate"
  // (consecutive crate steps joined), "load 1", "refused 2" (a load Serato refused), "eject 2",
  // "refused eject 1", "type <text>" (consecutive characters joined), "key CODE/FLAGS" for any
  // other key or modifier combination.
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // What Serato made of each key of events() (the simulator's answer, empty when the key meant
  // nothing there; for a joined entry, its last key), for failure messages.
  std::vector<std::string> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  // The virtual time of each entry of events() (a joined entry: its first event).
  std::vector<double> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // Key events that reached Serato while it was not in front, or with the panel key (they
  // changed nothing).
  int strayKeys() const {
    std::lock_guard lock(mutex_);
    return stray_;
  }
  int raises() const {
    std::lock_guard lock(mutex_);
    return raises_;
  }
  int keyCount() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }
  // How often the loader looked Serato's window up (KeySink::findTarget).
  int findTargetCalls() const {
    std::lock_guard lock(mutex_);
    return findTargets_;
  }
  // The search field's text (UTF-8).
  std::string field() const {
    std::lock_guard lock(mutex_);
    return sim_.browser().searchUtf8();
  }
  int crate() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sim_.browser().crate());
  }
  // Library index of the song on the deck.
  std::optional<std::size_t> onDeck(int deck) const {
    std::lock_guard lock(mutex_);
    const decksim::Deck& d = sim_.decks().deck(deck);
    if (!d.loaded) return std::nullopt;
    for (std::size_t i = 0; i < songs_.size(); ++i) {
      if (songs_[i].track.id == d.assetId) return i;
    }
    return std::nullopt;
  }
  bool playing(int deck) const {
    std::lock_guard lock(mutex_);
    return sim_.decks().playing(deck, simTime());
  }
  bool protectPlayingDeck() const {
    std::lock_guard lock(mutex_);
    return sim_.protectPlayingDeck();
  }
  bool panelKey() const {
    std::lock_guard lock(mutex_);
    return panelKey_;
  }

  // ---- Workspace ----
  std::vector<RunningApp> runningApplications() override {
    std::lock_guard lock(mutex_);
    std::vector<RunningApp> apps{app(Front::Self), app(Front::Other)};
    apps.push_back({555, std::nullopt, "No Bundle"});
    if (running_) apps.push_back(app(Front::Serato));
    return apps;
  }
  std::optional<RunningApp> frontmostApplication() override {
    std::lock_guard lock(mutex_);
    if (front_ == Front::Nobody) return std::nullopt;
    return app(front_);
  }

  // ---- Activation ----
  void raise(const RunningApp& a) override {
    std::lock_guard lock(mutex_);
    ++raises_;
    if (a.pid == kSeratoPid && raiseWorks_) {
      front_ = Front::Serato;
      panelKey_ = false;
    }
  }
  bool trustedForKeyEvents() override {
    std::lock_guard lock(mutex_);
    return trusted_;
  }

  // ---- KeySink ----
  void pressKey(int32_t pid, uint16_t code, uint64_t flags) override {
    {
      std::lock_guard lock(mutex_);
      if (pid != kSeratoPid || !arrived()) return;
      press(code, flags & (flags::kShift | flags::kControl | flags::kOption | flags::kCommand));
    }
    runHook();
  }
  void typeCharacter(int32_t pid, char32_t c) override {
    {
      std::lock_guard lock(mutex_);
      if (pid != kSeratoPid || !arrived()) return;
      if (!typing_) {
        events_.emplace_back("type ");
        outcomes_.emplace_back();
        times_.push_back(clock().now());
      }
      events_.back() += decksim::toUtf8(std::u32string_view(&c, 1));
      typing_ = true;
      decksim::Keystroke k;
      k.key = decksim::Key::Character;
      k.character = c;
      outcomes_.back() = sim_.key(k, simTime());
    }
    runHook();
  }
  void findTarget(int32_t pid) override {
    std::lock_guard lock(mutex_);
    (void)pid;
    ++findTargets_;
  }

 private:
  // Writes the simulator's loads and ejects as Serato does into master.sqlite, at the virtual
  // time; nothing without a database.
  class MasterHistory final : public decksim::HistoryWriter {
   public:
    explicit MasterHistory(std::filesystem::path master) : master_(std::move(master)) {}
    int64_t load(int deck, const decksim::LibraryTrack& track) override {
      if (master_.empty()) return 0;
      const auto t = static_cast<int64_t>(clock().now());
      fixture::endDeck(master_, deck, t, false);
      return fixture::recordLoad(master_, deck, track.id, t);
    }
    void eject(int deck) override {
      if (!master_.empty())
        fixture::endDeck(master_, deck, static_cast<int64_t>(clock().now()), false);
    }
    // The loader's tests never run the simulator's clock far enough to mark a row played.
    void played(int64_t) override {}

   private:
    std::filesystem::path master_;
  };

  static decksim::Library libraryOf(const std::vector<Song>& songs) {
    decksim::Library lib;
    lib.source = "fake";
    int crates = kCrates;
    for (const Song& s : songs) {
      const fixture::Track& f = s.track;
      decksim::LibraryTrack t;
      t.id = f.id;
      t.title = f.title;
      t.artist = f.artist;
      t.album = f.album;
      t.genre = f.genre;
      t.comment = f.comment;
      t.key = f.key;
      t.path = f.path;
      t.fileName = f.fileName;
      t.bpm = f.bpm;
      t.seconds = static_cast<double>(f.lengthMs) / 1000.0;
      t.year = f.year > 0 ? std::to_string(f.year) : std::string();
      decksim::foldTrack(t);
      lib.tracks.push_back(std::move(t));
      if (!s.crates.empty()) crates = std::max(crates, *s.crates.rbegin());
    }
    for (int c = 1; c <= crates; ++c) {
      decksim::Crate crate;
      crate.name = "Crate " + std::to_string(c);
      for (std::size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].crates.count(c)) crate.tracks.push_back(i);
      }
      lib.crates.push_back(std::move(crate));
    }
    return lib;
  }

  RunningApp app(Front f) const {
    switch (f) {
      case Front::Serato:
        return {kSeratoPid, "com.serato.seratodj", "Serato DJ Pro"};
      case Front::Self:
        return {kSelfPid, "org.vantrel.Vantrel", "Vantrel"};
      default:
        return {kOtherPid, "org.example.Editor", "Text Editor"};
    }
  }

  // The simulator's time: the steady clock, so a playing deck runs on in virtual time.
  static double simTime() { return clock().monotonic(); }

  // Counts a key; keys that arrive while Serato is not the focused window change nothing.
  bool arrived() {
    ++keys_;
    if (front_ == Front::Serato && !panelKey_) return true;
    ++stray_;
    return false;
  }

  void runHook() {
    std::function<void(FakeSerato&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = afterKey_;
    }
    if (hook) hook(*this);
  }

  // The keystroke the X11 key sink makes of a macOS key code and modifiers.
  static decksim::Keystroke keystroke(uint16_t code, uint64_t mods) {
    using decksim::Key;
    decksim::Keystroke k;
    k.shift = (mods & flags::kShift) != 0;
    k.control = (mods & (flags::kControl | flags::kCommand)) != 0;
    k.alt = (mods & flags::kOption) != 0;
    switch (code) {
      case keys::kA:
        k.key = Key::Character;
        k.character = k.shift ? U'A' : U'a';
        break;
      case keys::kF:
        k.key = Key::Character;
        k.character = k.shift ? U'F' : U'f';
        break;
      case keys::kTab:
        k.key = Key::Tab;
        break;
      case keys::kDelete:
        k.key = Key::BackSpace;  // the Mac's Delete key erases backwards
        break;
      case keys::kLeft:
        k.key = Key::Left;
        break;
      case keys::kRight:
        k.key = Key::Right;
        break;
      case keys::kDown:
        k.key = Key::Down;
        break;
      case keys::kUp:
        k.key = Key::Up;
        break;
      default:
        k.key = Key::Other;
        break;
    }
    return k;
  }

  // The readable name of a key press, and of what Serato did with a deck key.
  static std::string eventName(uint16_t code, uint64_t mods, const std::string& did) {
    const bool deckKey = code == keys::kLeft || code == keys::kRight;
    const std::string deck = code == keys::kLeft ? "1" : "2";
    const bool refused = did.find(" refused: ") != std::string::npos;
    if (code == keys::kF && mods == flags::kControl) return "C-f";
    if (code == keys::kA && mods == flags::kCommand) return "M-a";
    if (code == keys::kDelete && mods == 0) return "Delete";
    if (code == keys::kTab && mods == 0) return "Tab";
    if (code == keys::kDown && mods == 0) return "Down";
    if (code == keys::kUp && mods == 0) return "Up";
    if (code == keys::kUp && mods == (flags::kControl | flags::kShift)) return "crate";
    if (deckKey && mods == flags::kShift) return (refused ? "refused " : "load ") + deck;
    if (deckKey && mods == (flags::kShift | flags::kOption))
      return (refused ? "refused eject " : "eject ") + deck;
    return "key " + std::to_string(code) + "/" + std::to_string(mods);
  }

  void press(uint16_t code, uint64_t mods) {
    typing_ = false;
    const std::string did = sim_.key(keystroke(code, mods), simTime());
    const std::string name = eventName(code, mods, did);
    if (name == "crate" && !events_.empty() && events_.back() == "crate") {
      outcomes_.back() = did;
      return;
    }
    events_.push_back(name);
    outcomes_.push_back(did);
    times_.push_back(clock().now());
  }

  mutable std::mutex mutex_;
  std::vector<Song> songs_;
  std::filesystem::path master_;
  decksim::Simulator sim_;
  Front front_ = Front::Self;
  bool panelKey_ = true;
  bool raiseWorks_ = true;
  bool trusted_ = true;
  bool running_ = true;
  bool typing_ = false;
  std::function<void(FakeSerato&)> afterKey_;
  std::vector<std::string> events_;
  std::vector<std::string> outcomes_;
  std::vector<double> times_;
  int stray_ = 0, raises_ = 0, keys_ = 0, findTargets_ = 0;
};

}  // namespace vantrel::testing
