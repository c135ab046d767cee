#pragma once

// The on-air feed's settings, as the settings file keeps them and the page's settings sheet
// changes them. Plain data: the core checks every value (onair/feed_settings.h) before any is
// used or kept.

#include <cstdint>
#include <string>

#include "platform/feed_server.h"

namespace vantrel {

struct FeedSettings {
  bool enabled = false;  // serve the feed and write the text files; nothing listens while off
  int64_t port = kFeedDefaultPort;
  bool localNetwork = false;  // listen beyond this machine (the owner only)
  double hold = 10;           // seconds a deck must hold before its track is on air
  double blendLimit = 60;     // seconds two decks may play before the incoming one counts live
  std::string folder;         // where the text files go (absolute); empty: no files
  std::string textTemplate = "{{title}} - {{artist}}";
  bool operator==(const FeedSettings&) const = default;
};

// Where the feed's settings are kept. Main thread only.
class FeedSettingsPort {
 public:
  virtual ~FeedSettingsPort() = default;
  // The kept values, unchecked: a missing or unreadable value is its default.
  virtual FeedSettings feedSettings() const = 0;
  // False when they could not be written.
  virtual bool saveFeedSettings(const FeedSettings& settings) = 0;
  // Whether the login running the program is the owner named in the settings.
  virtual bool ownerAtThisLogin() const = 0;
};

}  // namespace vantrel
