#include "app/page_settings.h"

#include <glib.h>

#include <optional>
#include <vector>

#include "bridge/endpoint.h"

namespace vantrel {
namespace {

std::string rulesFor(const std::optional<WebOrigin>& origin) {
  std::vector<WebOrigin> allowed;
  if (origin) allowed.push_back(*origin);
  return networkRules(allowed);
}

}  // namespace

void PageSettings::applyStored(std::function<void(bool)> done) {
  const auto url = settings_.similarityEndpoint();
  filter_.apply(rulesFor(url ? endpointOrigin(*url) : std::nullopt), std::move(done));
}

void PageSettings::setSimilarityEndpoint(const std::string& url, std::function<void(bool)> done) {
  const auto origin = endpointOrigin(url);
  if (!url.empty() && !origin) {
    if (done) done(false);
    return;
  }
  // Kept even when the rules cannot be put in force this time: the next start tries again.
  settings_.saveSimilarityEndpoint(url);
  filter_.apply(rulesFor(origin), std::move(done));
}

bool PageSettings::ownerAtThisLogin() const {
  const auto owner = settings_.ownerAccountName();
  return owner && *owner == g_get_user_name();
}

}  // namespace vantrel
