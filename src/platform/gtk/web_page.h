#pragma once

// The web view as the bridge sees it: a script evaluated in the page. Holds the view weakly,
// so a destroyed view simply drops scripts.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/page_view.h"

namespace vantrel {

class WebKitPage : public PageView {
 public:
  explicit WebKitPage(WebKitWebView* view);
  ~WebKitPage() override;
  WebKitPage(const WebKitPage&) = delete;
  WebKitPage& operator=(const WebKitPage&) = delete;

  void evaluate(const std::string& script) override;

  // Evaluates and hands back the result as JSON text (ok), or the error message (not ok).
  // Called back on the main thread; not at all when the view is gone.
  using Result = std::function<void(bool ok, const std::string& text)>;
  void evaluate(const std::string& script, Result done);

 private:
  WebKitWebView* view_;
};

// Sends every message the page posts to `handler` under `name` (body as JSON text).
void registerMessageHandler(WebKitUserContentManager* manager, const char* name,
                            std::function<void(const std::string& body)> handler);

// Keeps the view on the page at `pageUri`: every navigation to another document (a changed
// location, a form, a frame, a new window) is refused, so no other document ever gets the
// message handler. A link to a web or mail address that the DJ clicks goes to `openOutside`
// instead (by default the desktop's browser). Responses the view cannot show are never
// downloaded. Same-document moves (another fragment) and reloads of the page are allowed.
void keepToPage(WebKitWebView* view, const std::string& pageUri,
                std::function<void(const std::string& uri)> openOutside = {});

// Serves the page's file inputs with a native file chooser over the view's window: several
// files exactly when the input allows it.
void serveFileInputs(WebKitWebView* view);

}  // namespace vantrel
