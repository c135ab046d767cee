#include "bridge/on_air_feed.h"

#include <time.h>

#include <deque>
#include <mutex>
#include <utility>

#include "bridge/page_calls.h"
#include "onair/event_json.h"
#include "onair/event_log.h"
#include "onair/feed_settings.h"
#include "onair/now_text.h"
#include "onair/setlist.h"
#include "serato/query.h"

namespace vantrel {

struct OnAirFeed::Lane {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool running = false;
};

namespace {

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* extension(onair::SetListFormat format) {
  switch (format) {
    case onair::SetListFormat::Chapters:
      return "txt";
    case onair::SetListFormat::Cue:
      return "cue";
    case onair::SetListFormat::Csv:
      return "csv";
    case onair::SetListFormat::M3u:
      return "m3u";
  }
  return "txt";
}

// "set-2026-12-17-2130": the night's first event in local time, so each night's file has a name
// of its own and a later export of the same night replaces the earlier one.
std::string exportName(double firstAudible, onair::SetListFormat format) {
  const time_t t = time_t(firstAudible);
  struct tm local {};
  char stamp[32];
  std::size_t size = 0;
  if (::localtime_r(&t, &local))
    size = std::strftime(stamp, sizeof stamp, "set-%Y-%m-%d-%H%M", &local);
  return (size ? std::string(stamp, size) : std::string("set")) + "." + extension(format);
}

}  // namespace

std::shared_ptr<OnAirFeed> OnAirFeed::make(MainQueue& main, TaskQueues& tasks,
                                           std::function<void(std::string)> toPage,
                                           double programStart) {
  return std::shared_ptr<OnAirFeed>(new OnAirFeed(main, tasks, std::move(toPage), programStart));
}

OnAirFeed::OnAirFeed(MainQueue& main, TaskQueues& tasks, std::function<void(std::string)> toPage,
                     double programStart)
    : main_(main),
      tasks_(tasks),
      toPage_(std::move(toPage)),
      programStart_(programStart),
      lastOnAir_(page::onAir(std::nullopt, {})),
      lane_(std::make_shared<Lane>()) {}

void OnAirFeed::connect(OnAirPorts ports) {
  ports_ = std::move(ports);
  connected_ = true;
  owner_ = ports_.settings && ports_.settings->ownerAtThisLogin();
  // The file is anyone's to edit: a value that would be refused from the page is not used.
  settings_ = onair::sanitized(ports_.settings ? ports_.settings->feedSettings() : FeedSettings{},
                               owner_, SeratoDB::home());
  if (ports_.server) {
    ports_.server->onListeners([weak = weak_from_this()](int count) {
      if (auto self = weak.lock()) {
        self->listeners_ = count;
        self->sendStatus();
      }
    });
  }
  if (!ports_.dataFolder.empty()) {
    // The first job on the lane: every append comes after it, so what it reads holds none of
    // this run's events.
    onLane([weak = weak_from_this(), folder = ports_.dataFolder, &main = main_] {
      auto events = onair::EventLog(folder).read();
      main.post([weak, events = std::move(events)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        events.insert(events.end(), self->logged_.begin(), self->logged_.end());
        self->logged_ = std::move(events);
        self->recomputeTonight();
        self->sendOnAir();
        self->feedOutputs(false);
      });
    });
  }
  applySettings();
}

void OnAirFeed::disconnect() {
  if (ports_.server) {
    ports_.server->onListeners(nullptr);
    FeedConfig off;
    off.enabled = false;
    ports_.server->apply(off);
  }
  ports_.server = nullptr;
  ports_.settings = nullptr;
  connected_ = false;
}

void OnAirFeed::observe(const onair::Observation& pass) {
  bool tonightMoved = false;
  if (!pass.session.empty() && pass.session != session_) {
    session_ = pass.session;
    recomputeTonight();
    tonightMoved = true;
  }
  if (model_.observe(pass)) {
    changed();
  } else if (tonightMoved) {
    sendOnAir();
    feedOutputs(false);
  }
}

void OnAirFeed::tapLive(int64_t deck, double at) {
  if (model_.tapLive(deck, at)) changed();
}

void OnAirFeed::changed() {
  const auto& now = model_.now();
  if (now && (!lastNew_ || *now != *lastNew_)) {
    lastNew_ = now;
    logged_.push_back(*now);
    recomputeTonight();
    if (!ports_.dataFolder.empty()) {
      onLane([folder = ports_.dataFolder, event = *now] { onair::EventLog(folder).append(event); });
    }
  }
  sendOnAir();
  feedOutputs(false);
}

void OnAirFeed::recomputeTonight() { tonight_ = onair::tonight(logged_, session_, programStart_); }

void OnAirFeed::pageReady() {
  lastOnAir_.clear();  // a fresh page knows nothing yet
  sendOnAir();
  sendSettings("");
  lastStatus_ = "\x01";  // not a status: the fresh page is told whatever it is
  sendStatus();
}

void OnAirFeed::applySettings() {
  model_.setTiming({settings_.hold, settings_.blendLimit});
  serverError_.clear();
  if (ports_.server) {
    FeedConfig config;
    config.enabled = settings_.enabled;
    config.port = uint16_t(settings_.port);
    config.localNetwork = settings_.localNetwork && owner_;
    config.overlayFolder = ports_.overlayFolder.string();
    serverError_ = ports_.server->apply(config);
    listeners_ = ports_.server->listeners();
  }
  filesError_.clear();
  lastFiles_.clear();
  feedOutputs(true);
  sendStatus();
}

void OnAirFeed::change(const FeedSettings& wanted) {
  if (!connected_ || !ports_.settings) {
    sendSettings("THESE SETTINGS CANNOT BE KEPT HERE");
    return;
  }
  // Asked again at each change: the settings file may have a new owner since the start.
  owner_ = ports_.settings->ownerAtThisLogin();
  if (auto why = onair::refusal(wanted, owner_, SeratoDB::home()); !why.empty()) {
    sendSettings(why);
    return;
  }
  settings_ = wanted;
  const bool kept = ports_.settings->saveFeedSettings(settings_);
  applySettings();
  sendSettings(kept ? "" : "THE SETTINGS FILE CANNOT BE WRITTEN: THESE HOLD UNTIL VANTREL ENDS");
}

void OnAirFeed::feedOutputs(bool force) {
  if (!settings_.enabled) return;
  const auto& now = model_.now();
  if (ports_.server)
    ports_.server->publish(onair::nowJson(now), onair::setJson(session_, tonight_));
  if (settings_.folder.empty() || !ports_.files) return;
  const onair::NowText text = onair::nowText(now, settings_.textTemplate);
  std::string key = settings_.folder;
  for (const auto* part : {&text.title, &text.artist, &text.line}) key += '\0' + *part;
  if (!force && key == lastFiles_) return;
  lastFiles_ = std::move(key);
  // Looked at again before each write: a link on the way may have been moved into Serato's
  // folders since the folder was set.
  if (auto why = onair::folderRefusal(settings_.folder, SeratoDB::home()); !why.empty()) {
    filesError_ = why;
    sendStatus();
    return;
  }
  TextFileWriter::Files files = {{std::string(onair::kTitleFile), text.title},
                                 {std::string(onair::kArtistFile), text.artist},
                                 {std::string(onair::kLineFile), text.line}};
  onLane([weak = weak_from_this(), &main = main_, writer = ports_.files, folder = settings_.folder,
          files = std::move(files)] {
    std::string why = writer->write(folder, files);
    main.post([weak, why = std::move(why)] {
      auto self = weak.lock();
      if (!self || self->filesError_ == why) return;
      self->filesError_ = why;
      self->sendStatus();
    });
  });
}

void OnAirFeed::exportSet(const std::string& format) {
  auto answer = [this](const std::string& path, const std::string& error) {
    toPage_(page::onAirExported(path, error));
  };
  const auto kind = onair::setListFormat(format);
  if (!kind) return answer("", "UNKNOWN SET LIST FORMAT");
  if (tonight_.empty()) return answer("", "NOTHING HAS BEEN ON AIR TONIGHT YET");
  if (!ports_.files) return answer("", "SET LISTS CANNOT BE WRITTEN HERE");
  const std::filesystem::path folder = exportFolder(settings_);
  if (auto why = onair::folderRefusal(folder.string(), SeratoDB::home()); !why.empty()) {
    return answer("", why);
  }
  const std::string name = exportName(tonight_.front().audibleAt, *kind);
  std::string text = onair::setList(*kind, tonight_);
  onLane([weak = weak_from_this(), &main = main_, writer = ports_.files, folder, name,
          text = std::move(text)] {
    std::string why = writer->write(folder.string(), {{name, text}});
    main.post([weak, why = std::move(why), path = (folder / name).string()] {
      if (auto self = weak.lock()) self->toPage_(page::onAirExported(why.empty() ? path : "", why));
    });
  });
}

std::filesystem::path OnAirFeed::exportFolder(const FeedSettings& settings) {
  if (!settings.folder.empty()) return settings.folder;
  return SeratoDB::home() / "Documents" / "Vantrel";
}

std::string OnAirFeed::statusText() const {
  if (!settings_.enabled) return {};
  if (!serverError_.empty()) return "ON AIR FEED: " + serverError_;
  std::string text = "ON AIR FEED \u00b7 " + plural(listeners_, "LISTENER", "LISTENERS");
  if (!filesError_.empty()) text += " \u00b7 " + filesError_;
  return text;
}

void OnAirFeed::sendOnAir() {
  std::string call = page::onAir(model_.now(), tonight_);
  if (call == lastOnAir_) return;
  toPage_(lastOnAir_ = std::move(call));
}

void OnAirFeed::sendSettings(const std::string& error) {
  toPage_(page::onAirSettings(settings_, owner_, exportFolder(settings_).string(), error));
}

void OnAirFeed::sendStatus() {
  std::string text = statusText();
  if (text == lastStatus_) return;
  lastStatus_ = text;
  toPage_(page::onAirStatus(text));
}

void OnAirFeed::onLane(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(lane_->mutex);
    lane_->jobs.push_back(std::move(job));
    start = !std::exchange(lane_->running, true);
  }
  if (!start) return;
  // Small writes, waited for by a stream overlay: the interactive lane, which the polling pass
  // and the library reads do not fill.
  tasks_.async(QoS::UserInteractive, [lane = lane_] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(lane->mutex);
        if (lane->jobs.empty()) {
          lane->running = false;
          return;
        }
        next = std::move(lane->jobs.front());
        lane->jobs.pop_front();
      }
      try {
        next();
      } catch (...) {
        // A write that fails by throwing (memory) loses that write only.
      }
    }
  });
}

}  // namespace vantrel
