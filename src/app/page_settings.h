#pragma once

// The settings the page hands to the native side, kept in the settings file and put in force
// in the page's network: the similarity endpoint's origin is the one web origin the page can
// reach, and with none set the page reaches no web address at all. The on-air feed's settings
// are kept in the same file.

#include <functional>
#include <string>

#include "platform/feed_settings.h"
#include "platform/gtk/network_filter.h"
#include "platform/gtk/settings_file.h"
#include "platform/settings_port.h"

namespace vantrel {

class PageSettings : public SettingsPort, public FeedSettingsPort {
 public:
  // Both outlive this.
  PageSettings(const SettingsFile& settings, NetworkFilter& filter)
      : settings_(settings), filter_(filter) {}

  // Puts the endpoint the settings file holds in force (one that is not a proper endpoint
  // counts as none); `done` once that holds. At start-up, before the page loads.
  void applyStored(std::function<void(bool)> done);

  void setSimilarityEndpoint(const std::string& url, std::function<void(bool)> done) override;

  FeedSettings feedSettings() const override { return settings_.feedSettings(); }
  bool saveFeedSettings(const FeedSettings& settings) override {
    return settings_.saveFeedSettings(settings);
  }
  // The login name against the settings' ownerAccountName, as the page's owner flag is set.
  bool ownerAtThisLogin() const override;

 private:
  const SettingsFile& settings_;
  NetworkFilter& filter_;
};

}  // namespace vantrel
