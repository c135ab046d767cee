#pragma once

// A model of Serato DJ's library browser as the loader drives it, and of the desktop around
// it: the running applications, which one is in front, whether the panel is key, raising, and
// keys addressed to Serato's process. Loads and ejects are written as real history rows into
// the home's master.sqlite (when there is one), so the loader reads them through its own
// reader.
//
// Keys (macOS codes and flag masks, as the loader sends them):
//   Control+F  focus the search field        Command+A  select the search text
//   Delete     clear the selection / a char  Tab        focus the result list, first row
//   Down, Up   move in the result list        Control+Shift+Up  one crate up (0 is All)
//   Shift+Left/Right        load the selected row onto deck 1/2 (refused while it plays, and
//                           over a stopped track too when told, as the deck simulator does)
//   Shift+Option+Left/Right eject deck 1/2 (refused while it plays)

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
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

namespace vantrel::testing {

class FakeSerato final : public Workspace, public Activation, public KeySink {
 public:
  enum class Front { Serato, Self, Other, Nobody };

  struct Song {
    fixture::Track track;
    std::set<int> crates;  // crates besides All (0) that hold it
  };

  static constexpr int32_t kSeratoPid = 4242;
  static constexpr int32_t kSelfPid = 100;
  static constexpr int32_t kOtherPid = 777;

  // `master` empty: Serato's history cannot be read (nothing is recorded).
  FakeSerato(std::vector<Song> library, std::filesystem::path master)
      : library_(std::move(library)), master_(std::move(master)) {
    refresh();
  }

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
  void setRefuseOverStopped(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseOverStopped_ = refuse;
  }
  void setCrate(int crate) {
    std::lock_guard lock(mutex_);
    crate_ = crate;
    refresh();
  }
  // Puts library song `index` on `deck` (a history row when there is a database).
  void putOnDeck(int deck, std::size_t index, bool playing) {
    std::lock_guard lock(mutex_);
    if (!master_.empty()) fixture::recordLoad(master_, deck, library_[index].track.id, now());
    deck_[deck] = index;
    playing_[deck] = playing;
  }
  // Runs after every key event Serato receives (with the model unlocked), e.g. to switch the
  // front application mid-load.
  void afterKey(std::function<void(FakeSerato&)> hook) {
    std::lock_guard lock(mutex_);
    afterKey_ = std::move(hook);
  }

  // ---- what happened ----
  // Readable key events in order: "C-f", "M-a", "Delete", "Tab", "Down", "Up", "crate",
  // "load 1", "eject 2", "refused 2", "type <text>" (consecutive characters joined).
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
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
  std::string field() const {
    std::lock_guard lock(mutex_);
    return field_;
  }
  int crate() const {
    std::lock_guard lock(mutex_);
    return crate_;
  }
  // Library index of the song on the deck.
  std::optional<std::size_t> onDeck(int deck) const {
    std::lock_guard lock(mutex_);
    return deck_[deck];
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
      press(code, flags & 0x1E0000);  // the modifier masks; arrows also carry pad/Fn
    }
    runHook();
  }
  void typeCharacter(int32_t pid, char32_t c) override {
    {
      std::lock_guard lock(mutex_);
      if (pid != kSeratoPid || !arrived()) return;
      std::string utf8 = encode(c);
      if (events_.empty() || events_.back().rfind("type ", 0) != 0 || !typing_) {
        events_.push_back("type ");
        times_.push_back(clock().now());
      }
      events_.back() += utf8;
      typing_ = true;
      if (fieldFocused_) {
        if (selected_) field_.clear();
        selected_ = false;
        field_ += utf8;
        refresh();
      }
    }
    runHook();
  }

 private:
  static constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000,
                            kCommand = 0x100000;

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

  int64_t now() const { return static_cast<int64_t>(clock().now()); }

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

  void press(uint16_t code, uint64_t mods) {
    typing_ = false;
    const std::size_t before = events_.size();
    react(code, mods);
    if (events_.size() > before) times_.push_back(clock().now());
  }

  // What one key press does to the browser and the decks.
  void react(uint16_t code, uint64_t mods) {
    const bool deckKey = code == 123 || code == 124;
    const int deck = code == 123 ? 1 : 2;
    if (code == 3 && mods == kControl) {
      events_.push_back("C-f");
      fieldFocused_ = true;
    } else if (code == 0 && mods == kCommand) {
      events_.push_back("M-a");
      if (fieldFocused_) selected_ = true;
    } else if (code == 51 && mods == 0) {
      events_.push_back("Delete");
      if (fieldFocused_) {
        if (selected_) {
          field_.clear();
        } else if (!field_.empty()) {
          field_.pop_back();
        }
        selected_ = false;
        refresh();
      }
    } else if (code == 48 && mods == 0) {
      events_.push_back("Tab");
      fieldFocused_ = false;
      selected_ = false;
      row_ = 0;
    } else if (code == 125 && mods == 0) {
      events_.push_back("Down");
      if (!results_.empty()) row_ = std::min(row_ + 1, results_.size() - 1);
    } else if (code == 126 && mods == 0) {
      events_.push_back("Up");
      if (row_ > 0) --row_;
    } else if (code == 126 && mods == (kControl | kShift)) {
      if (events_.empty() || events_.back().rfind("crate", 0) != 0) events_.push_back("crate");
      crate_ = std::max(crate_ - 1, 0);
      refresh();
    } else if (deckKey && mods == kShift) {
      if (playing_[deck] || results_.empty() || (refuseOverStopped_ && deck_[deck])) {
        events_.push_back("refused " + std::to_string(deck));
        return;
      }
      events_.push_back("load " + std::to_string(deck));
      const std::size_t song = results_[row_];
      if (!master_.empty()) {
        if (deck_[deck]) fixture::endDeck(master_, deck, now(), false);
        fixture::recordLoad(master_, deck, library_[song].track.id, now());
      }
      deck_[deck] = song;
    } else if (deckKey && mods == (kShift | kOption)) {
      if (playing_[deck]) {
        events_.push_back("refused eject " + std::to_string(deck));
        return;
      }
      events_.push_back("eject " + std::to_string(deck));
      if (deck_[deck] && !master_.empty()) fixture::endDeck(master_, deck, now(), false);
      deck_[deck].reset();
    } else {
      events_.push_back("key " + std::to_string(code) + "/" + std::to_string(mods));
    }
  }

  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // The rows of the selected crate whose texts hold every typed word.
  void refresh() {
    std::vector<std::string> words;
    std::string w;
    for (char c : lower(field_) + " ") {
      if (c == ' ') {
        if (!w.empty()) words.push_back(w);
        w.clear();
      } else {
        w += c;
      }
    }
    results_.clear();
    for (std::size_t i = 0; i < library_.size(); ++i) {
      const auto& s = library_[i];
      if (crate_ != 0 && !s.crates.count(crate_)) continue;
      const std::string hay =
          lower(s.track.title + " " + s.track.artist + " " + s.track.album + " " + s.track.genre);
      bool all = true;
      for (const auto& word : words) all = all && hay.find(word) != std::string::npos;
      if (all) results_.push_back(i);
    }
    row_ = 0;
  }

  static std::string encode(char32_t c) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  }

  mutable std::mutex mutex_;
  std::vector<Song> library_;
  std::filesystem::path master_;
  Front front_ = Front::Self;
  bool panelKey_ = true;
  bool raiseWorks_ = true;
  bool trusted_ = true;
  bool running_ = true;
  bool refuseOverStopped_ = false;
  std::string field_;
  bool fieldFocused_ = false;
  bool selected_ = false;
  bool typing_ = false;
  int crate_ = 0;
  std::vector<std::size_t> results_;
  std::size_t row_ = 0;
  std::optional<std::size_t> deck_[3];
  bool playing_[3] = {false, false, false};
  std::function<void(FakeSerato&)> afterKey_;
  std::vector<std::string> events_;
  std::vector<double> times_;
  int stray_ = 0, raises_ = 0, keys_ = 0;
};

}  // namespace vantrel::testing
