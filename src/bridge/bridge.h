#pragma once

// The one native object the page talks to: its messages in, its page calls out, and the
// polling loop that keeps it told what is on Serato's decks.
//
// Threads: every field except `serato` belongs to the main thread. Messages arrive there;
// background work (the library read, page queries, polling passes) reaches the fields and the
// page only through the main queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bridge/on_air_feed.h"
#include "bridge/page_calls.h"
#include "bridge/panel_port.h"
#include "loader/load_port.h"
#include "onair/on_air.h"
#include "platform/clock.h"
#include "platform/library_outlet.h"
#include "platform/page_carry.h"
#include "platform/page_view.h"
#include "platform/queues.h"
#include "platform/settings_port.h"
#include "platform/workspace.h"
#include "screen/play_state.h"
#include "serato/decks.h"
#include "serato/diagnostics.h"
#include "serato/files.h"
#include "serato/query.h"

namespace vantrel {

// The long-lived services the bridge works through; all outlive the bridge.
struct BridgePorts {
  MainQueue& main;
  TaskQueues& tasks;
  Workspace& workspace;
  ScreenReaderPort& screen;
  // The database discovery cache the folder diagnostics walk through.
  SeratoDB::DatabaseDiscovery& discovery;
  // Where accepted "load" requests go, each with the play state at the tap and a completion
  // that calls loaded(); none until the deck loader is wired in.
  LoadPort* load = nullptr;
  // Requested when the program ends: no pass starts, a running pass ends at its next step and
  // reports nothing, queued page queries are answered null without running.
  std::stop_token stop = {};
  // Further drives or _Serato_ folders the library is read from (SeratoFiles::extraFolders).
  std::vector<std::filesystem::path> libraryFolders = {};
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // Background work holds the bridge strongly until it has hopped back to the main queue, so
  // the bridge is always owned by a shared_ptr.
  static std::shared_ptr<Bridge> make(BridgePorts ports);

  // ---- fields, in the page protocol's order ----
  std::weak_ptr<PageView> web;  // owned by the app shell; a gone view drops scripts
  std::weak_ptr<PanelPort> panel;
  std::string lastInfo;  // info line last sent with macInfo
  int64_t dbTick = 0;    // fallback passes since the last "ready"
  std::string dbInfo;    // last folder diagnostics text
  const SeratoFiles serato;
  std::string lastPlayed;       // now-playing key last sent
  std::shared_ptr<void> timer;  // the watch timer, held for the app shell (startWatching)
  bool sending = false;         // a library read is under way
  bool polling = false;         // a polling pass is under way
  int64_t liveDeck = 0;         // 0 none, 1 left, 2 right
  std::map<int64_t, int64_t> streak{{1, 0}, {2, 0}};
  std::string lastDecks;  // deck key last sent
  std::optional<PlayState> lastPlay;

  // ---- the "load" guard (one bridge per process holds it) ----
  double lastLoadStart = kDistantPast;       // when the last "load" was accepted
  std::optional<PlayState> playAtLoadStart;  // lastPlay then, handed along in the LoadRequest

  // ---- messages ----
  // A message body as the page posted it (the web view's JSON of the posted value). Anything
  // that is not an object with a known text "type" is ignored without a word.
  void handleMessage(const nlohmann::json& body);
  // The same, from the JSON text of the posted value; text that does not parse is ignored.
  void handleMessageText(std::string_view json);

  // Evaluates `script` in the page on the main queue; callable from any thread.
  void runScript(std::string script);
  // A JSON string literal with its quotes, "/" written as "\/" as the web view does. Invalid
  // UTF-8 is written as U+FFFD.
  static std::string jsonQuote(std::string_view text);

  void setLiveDeck(std::string_view deck);
  void applySize(const std::string& mode);
  void setLoadPort(LoadPort* port) { load_ = port; }
  // How the app runs a pass `delay` seconds from now (a one-shot timer; a later request replaces
  // an earlier one). Without it, passes run only on the watch timer's ticks.
  void setPassLater(std::function<void(double delay)> passLater) {
    passLater_ = std::move(passLater);
  }
  // Main thread: a pass now, or right after the one under way (the one under way may have read
  // the decks before the moment the pass is for).
  void passSoon();
  // Where the page's "endpoint" goes; without one, every endpoint is answered as not applied.
  void setSettingsPort(SettingsPort* port) { settings_ = port; }
  // The on-air feed the passes feed (it always runs; its outputs follow its settings).
  OnAirFeed& onAir() { return *onAir_; }
  // Where the page fetches the library from. Set before the first read (prefetchLibrary): with an
  // outlet, the page is told the library's address (page::libraryAt) and its own worker reads it;
  // without one, or when the outlet cannot take it, the library goes as script calls
  // (page::libraryCalls).
  void setLibraryOutlet(std::shared_ptr<LibraryOutlet> outlet) { outlet_ = std::move(outlet); }
  // What the page kept under its former address. On "ready" the bridge reads it (off the main
  // thread) and hands it to the page (page::carryOver), again on each "ready" until the page
  // answers "carriedOver"; then, or when there is nothing to carry, it is marked carried for
  // good. A store that cannot be read is tried again at the next start, not in this run.
  void setPageCarry(std::shared_ptr<PageCarry> carry) { carry_ = std::move(carry); }

  // The page's "endpoint" message: the similarity endpoint the DJ set (empty: none). A URL
  // endpointOrigin refuses is not kept. The page is answered with one endpoint(url, applied)
  // call once its network reaches that endpoint, or at once when it will not.
  void setEndpoint(const std::string& url);

  // How a load request ends (main thread): re-opens the "load" guard and tells the page, with
  // the deck the load used when it got that far.
  void loaded(bool ok, const std::string& message, const std::string& side = {});

  // The library request: `known` is the page's modification time, -1 to read in any case. A
  // library file found incomplete (Serato rewriting it) is not delivered.
  void libraryRequest(double known);
  // The page has drawn the library of this time and asks for its later columns.
  void libraryLater(double mtime);
  // Starts reading the library at launch, while the web view starts, for the page's first
  // "ready": that request then takes the read's call when the file is unchanged since (same size
  // and nanosecond time), and reads again otherwise. Used once; a "library" message reads anew.
  void prefetchLibrary();
  // Main thread, at the end of each polling pass: reads the library again when the last read
  // found it incomplete and the file has changed since. Still unchanged, the file was cut short
  // for good (not caught mid-rewrite): the page is told so (kUnfinishedLibrary), once per read;
  // unless only drives' files are cut short, which are then left out and the rest delivered.
  // After a whole read, reads again when the set of library files has changed: a drive with a
  // _Serato_ folder has come or gone.
  void readIncompleteLibraryAgain();
  // The page's "sql" request, answered with exactly one sqlResult.
  void sqlRequest(int64_t id, std::string file, std::string sql, int64_t limit);
  // Page queries run on a lane of their own: at most kSqlRunning at once on the user-initiated
  // queue, so runaway queries never hold the threads the library read needs; at most
  // kSqlWaiting wait behind them, and a query beyond those is answered null at once.
  static constexpr std::size_t kSqlRunning = 2;
  static constexpr std::size_t kSqlWaiting = 32;
  // What an "sql" request answers with: the rows of `sql` on `file` (taken relative to Serato's
  // library folder, even when it starts with a slash) as JSON, or nothing when the query did not
  // run (refused, failed, stopped at its deadline or over its answer budget).
  static std::optional<std::string> sqlRows(
      std::string_view file, std::string_view sql, int64_t limit,
      const SeratoDB::QueryLimits& limits = SeratoDB::kPageLimits);

  // ---- polling loop ----
  // Main thread: starts one pass unless one is running (the watch timer and "ready").
  void startPassIfIdle();
  // One pass, on a background thread; ends by clearing `polling` on the main queue.
  void pollPass();
  // Main-thread steps of a pass.
  void reportDecks(const std::map<int64_t, SeratoDB::Deck>& onDecks, int64_t fallbackDeck,
                   const std::string& summary, const ScreenReading& screen);
  void reportHistory(const std::optional<Played>& played, const std::string& line);
  // What a pass read, as the on-air model takes it: `at` when it was read, `running` whether a
  // program claims to be Serato.
  static onair::Observation observation(const SeratoDB::DeckReading& reading,
                                        const ScreenReading& screen, bool running, double at);
  static onair::Observation observation(const std::optional<Played>& played, bool running,
                                        double at);
  struct Candidate {
    std::string title;
    std::string artist;
    int64_t deck = 0;
  };
  void publish(const std::optional<Candidate>& candidate, const std::string& line,
               const std::map<int64_t, SeratoDB::Deck>& decks);

 private:
  explicit Bridge(BridgePorts ports);
  void handleLoad(const std::string& title, const std::string& artist, const std::string& side,
                  bool clean);
  // The steps of one pass, up to its last report; returns early once a stop is requested.
  void passSteps(const std::shared_ptr<Bridge>& self);
  bool stopping() const { return stop_.stop_requested(); }
  void ready(double mtime);
  void carryOver();
  void carryRead(std::optional<PageCarry::Values> values);
  void carriedOver();

  struct SqlLane;
  // Runs queued page queries until none is left; one call per running slot.
  static void drainSql(const std::shared_ptr<Bridge>& self);

  MainQueue& main_;
  TaskQueues& tasks_;
  Workspace& workspace_;
  ScreenReaderPort& screen_;
  SeratoDB::DatabaseDiscovery& discovery_;
  LoadPort* load_;
  SettingsPort* settings_ = nullptr;
  std::stop_token stop_;
  std::shared_ptr<SqlLane> sql_;
  std::shared_ptr<OnAirFeed> onAir_;
  std::function<void(double)> passLater_;
  bool passAgain_ = false;  // passSoon asked while a pass was under way
  // Asks for a pass when the on-air model next comes due, so a hold is confirmed when it ends
  // rather than at the next watch tick.
  void passWhenDue();
  std::optional<LibraryStamp>
      incompleteLibrary_;        // the files as the last, incomplete read saw them
  bool incompleteTold_ = false;  // the page has been told of that file
  // The library files the last finished read found (none: no library); nothing before one.
  std::optional<std::vector<std::filesystem::path>> libraryFiles_;
  LeftOutFiles unfinishedDrives_;  // the drives' files the last, incomplete read found cut short
  // Drives' files found cut short twice over (damaged, not being rewritten): left out of the
  // reads while their stamps hold.
  LeftOutFiles leftOut_;
  struct LibraryRead;
  std::shared_ptr<LibraryRead> prefetch_;  // the launch read, until the first request takes it
  std::shared_ptr<LibraryOutlet> outlet_;
  struct Later {
    double mtime = 0;
    std::shared_ptr<const std::vector<std::string>> calls;  // null once sent
  };
  Later later_;  // the later columns of the library delivered last (main thread)
  std::shared_ptr<PageCarry> carry_;
  enum class Carry { Idle, Reading, Waiting, Done };
  Carry carryState_ = Carry::Idle;
  std::shared_ptr<const PageCarry::Values> carryValues_;  // sent, not yet confirmed (Waiting)
};

// The similarity patch script evaluated on every "ready".
std::string_view simPatchScript();

}  // namespace vantrel
