#pragma once

// Recording fakes of the page view, the panel and the load hand-off.

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/panel_port.h"
#include "loader/load_port.h"
#include "platform/page_view.h"

namespace vantrel::testing {

// Every script the core evaluated, with the thread it was evaluated on.
class RecordingPageView final : public PageView {
 public:
  void evaluate(const std::string& script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // Returns and forgets what was recorded so far.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    threads_.clear();
    return std::exchange(scripts_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
  std::vector<std::thread::id> threads_;
};

class RecordingPanel final : public PanelPort {
 public:
  void applySize(const std::string& mode) override { modes.push_back(mode); }
  std::vector<std::string> modes;
};

// What a request asked for, without the play state the bridge hands along with it.
struct RecordedLoad {
  std::string title, artist, side;
  bool clean = false;
  bool operator==(const RecordedLoad&) const = default;
};

// Keeps each request and its completion, which the test calls to end it.
class RecordingLoadPort final : public LoadPort {
 public:
  void requestLoad(LoadRequest request, LoadCompletion done) override {
    requests.push_back({request.title, request.artist, request.side, request.clean});
    playAtLoadStart.push_back(request.playAtLoadStart);
    completions.push_back(std::move(done));
  }
  std::vector<RecordedLoad> requests;
  std::vector<std::optional<PlayState>> playAtLoadStart;
  std::vector<LoadCompletion> completions;
};

}  // namespace vantrel::testing
