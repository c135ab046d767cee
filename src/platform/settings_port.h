#pragma once

#include <functional>
#include <string>

namespace vantrel {

// The settings the page hands to the native side ("endpoint" message). Main thread only.
class SettingsPort {
 public:
  virtual ~SettingsPort() = default;
  // Keeps `url` (a checked http or https URL, or empty for none) as the similarity endpoint
  // and makes its origin the only web origin the page can reach. `done` is called on the main
  // thread once that holds (true), or when it could not be put in place (false).
  virtual void setSimilarityEndpoint(const std::string& url, std::function<void(bool)> done) = 0;
};

}  // namespace vantrel
