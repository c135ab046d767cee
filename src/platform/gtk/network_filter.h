#pragma once

// Which web addresses a page can reach, held below the page in WebKit's own loader: a content
// filter (WebKit's content-blocker rules, compiled into a store folder) in the view's user
// content manager. Whatever the page's scripts do, a request the rules block never leaves.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace vantrel {

class NetworkFilter {
 public:
  // `storeFolder`: where WebKit keeps the compiled rules (made when missing). Should it refuse
  // them there, a private folder under the temporary folder serves for this run.
  NetworkFilter(WebKitUserContentManager* content, std::string storeFolder);
  ~NetworkFilter();
  NetworkFilter(const NetworkFilter&) = delete;
  NetworkFilter& operator=(const NetworkFilter&) = delete;

  // Compiles `rules` (a JSON rule list) and puts them in place of the rules before, which hold
  // until then. `done` is called on the main thread, never before apply returns: true once the
  // rules hold for every later request, false when they could not be compiled or a later apply
  // came before they were. Rules equal to those in place are done at once.
  void apply(const std::string& rules, std::function<void(bool)> done = {});

  // $XDG_CACHE_HOME/vantrel/content-filters, with ~/.cache when XDG_CACHE_HOME is unset.
  static std::string defaultStoreFolder();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
