#pragma once

// The page's own address space, vantrel://page/: the page's files from its folder, and the
// library documents put out for it (LibraryOutlet), held in memory. Served only to the one web
// view named, and only these: a file is a plain name of the page's folder (no folder part, no
// link followed, no hidden file) ending in .html, .js or .css; a library is the one put out
// last. Anything else is answered with an error. Loaded this way the page has an origin of its
// own (vantrel://page), which a worker and a fetch need and a file URL does not give.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/library_outlet.h"

namespace vantrel {

class PageScheme : public LibraryOutlet {
 public:
  static constexpr const char* kScheme = "vantrel";
  static constexpr const char* kOrigin = "vantrel://page/";

  // Registers the scheme on `context`, serving files from `pageFolder`. The one made last on a
  // context serves; the scheme stays registered there after it is gone, and then answers every
  // request with an error.
  PageScheme(WebKitWebContext* context, const std::string& pageFolder);
  ~PageScheme() override;
  PageScheme(const PageScheme&) = delete;
  PageScheme& operator=(const PageScheme&) = delete;

  // The one view served (main thread); requests from any other view are refused.
  void serve(WebKitWebView* view);
  // The address of a file of the page: kOrigin + name.
  static std::string uri(const std::string& name) { return kOrigin + name; }

  // The address is "library/<serial>"; the page gets `doc` deflated (raw deflate, RFC 1951).
  std::string offer(std::shared_ptr<const std::string> doc) override;
  // `bytes` as one raw deflate stream, made in pieces on a few threads; null should zlib fail.
  static std::shared_ptr<const std::string> deflated(std::string_view bytes);

  struct State;

 private:
  std::shared_ptr<State> state_;
  WebKitWebContext* context_;  // weak
};

}  // namespace vantrel
