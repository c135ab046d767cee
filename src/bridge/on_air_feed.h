#pragma once

// The on-air feed as the program runs it: the polling loop's readings go into the model on every
// pass; each new event is appended to tonight's log and told to the page; while the DJ has the
// feed on, the web server and the text files follow it too.
//
// Threads: everything here belongs to the main thread. The log's appends, the text files and
// the set-list exports run one after another, in the order asked, on a background lane of their
// own, so a slow disk never holds up the main loop and no two writes to one file overlap.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onair/model.h"
#include "onair/on_air.h"
#include "platform/feed_server.h"
#include "platform/feed_settings.h"
#include "platform/queues.h"
#include "platform/text_files.h"

namespace vantrel {

// The facilities the feed works through. The server and the settings must outlive the feed's
// connection to them (OnAirFeed::connect until disconnect); the writer is shared with the lane.
struct OnAirPorts {
  FeedServer* server = nullptr;           // none: nothing is served
  std::shared_ptr<TextFileWriter> files;  // none: no text files or exports
  FeedSettingsPort* settings = nullptr;   // none: the defaults, never kept
  std::filesystem::path dataFolder;       // tonight's log; empty: no log
  std::filesystem::path overlayFolder;    // the DJ's own overlay pages
};

class OnAirFeed : public std::enable_shared_from_this<OnAirFeed> {
 public:
  // `toPage` evaluates a page call (the bridge's runScript); `programStart` bounds "tonight"
  // while Serato's history session is unknown.
  static std::shared_ptr<OnAirFeed> make(MainQueue& main, TaskQueues& tasks,
                                         std::function<void(std::string)> toPage,
                                         double programStart);

  // Takes the settings kept (each checked), reads tonight's log and puts the feed in force.
  void connect(OnAirPorts ports);
  // Stops serving and lets go of the server and the settings (before they go).
  void disconnect();

  // One polling pass.
  void observe(const onair::Observation& pass);
  // The DJ tapped `deck` (1 or 2) live in the page.
  void tapLive(int64_t deck, double at);
  // A fresh page: it is told what is on air, tonight's events, the settings and the status.
  void pageReady();

  // The page's "onAirSettings": checked as a whole; kept and put in force when good. The page is
  // answered with onAirSettings(settings in force, error) either way.
  void change(const FeedSettings& wanted);
  // The page's "onAirExport": tonight's set list in `format` (chapters, cue, csv, m3u) written
  // into the text files' folder, else ~/Documents/Vantrel; answered with onAirExported.
  void exportSet(const std::string& format);

  const onair::Model& model() const { return model_; }
  const FeedSettings& settings() const { return settings_; }
  const std::vector<onair::OnAirEvent>& tonight() const { return tonight_; }
  // The panel's words for the feed: "" while it is off, "ON AIR FEED · 2 LISTENERS", or what
  // stops it ("ON AIR FEED: PORT 17380 IS IN USE").
  std::string statusText() const;

  // Where the set lists go when no text folder is set.
  static std::filesystem::path exportFolder(const FeedSettings& settings);

 private:
  OnAirFeed(MainQueue& main, TaskQueues& tasks, std::function<void(std::string)> toPage,
            double programStart);

  // What is on air changed: log, page, server, files.
  void changed();
  void recomputeTonight();
  void applySettings();
  // Server and files while on; `force` writes the files even when their text is unchanged.
  void feedOutputs(bool force);
  void sendOnAir();
  void sendSettings(const std::string& error);
  void sendStatus();
  // Runs `job` on the lane after every job queued before it.
  void onLane(std::function<void()> job);

  MainQueue& main_;
  TaskQueues& tasks_;
  std::function<void(std::string)> toPage_;
  const double programStart_;
  OnAirPorts ports_;
  bool connected_ = false;
  bool owner_ = false;

  onair::Model model_;
  FeedSettings settings_;
  std::string serverError_;  // why the server does not serve; empty when it does (or is off)
  std::string filesError_;   // why the last text files were not written
  int listeners_ = 0;
  std::string lastStatus_;
  std::string lastOnAir_;  // the onAir call last sent (a page knows nothing on air at first)
  std::string lastFiles_;  // the folder and texts last written, so unchanged ones are not

  std::string session_;                       // Serato's current history session; "" unknown
  std::vector<onair::OnAirEvent> logged_;     // the log as read at start, then each new event
  std::vector<onair::OnAirEvent> tonight_;    // tonight's part of it
  std::optional<onair::OnAirEvent> lastNew_;  // the event last appended

  struct Lane;
  std::shared_ptr<Lane> lane_;
};

}  // namespace vantrel
