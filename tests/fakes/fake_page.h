#pragma once

// Recording fakes of the page view, the panel and the load hand-off.

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/load_port.h"
#include "platform/page_view.h"
#include "platform/panel_port.h"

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

struct LoadRequest {
  std::string title, artist, side;
  bool clean = false;
  bool operator==(const LoadRequest&) const = default;
};

class RecordingLoadPort final : public LoadPort {
 public:
  void requestLoad(const std::string& title, const std::string& artist, const std::string& side,
                   bool clean) override {
    requests.push_back({title, artist, side, clean});
  }
  std::vector<LoadRequest> requests;
};

}  // namespace vantrel::testing
