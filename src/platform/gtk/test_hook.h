#pragma once

// A test hook into the live page, enabled only when $VANTREL_TEST_HOOK names a folder.
//
// - A script installed at document start records every call the native side (or the page)
//   makes on window.Dravio into window.__vantrelCalls: {name, args, t}; the library documents
//   of libraryFromMac and libraryPart are recorded as their top-level keys, array sizes and
//   numbers.
// - Every 100 ms the folder is checked for eval.js: it is evaluated in the web view and the
//   answer written to result.json ({"ok": true, "value": ...} or {"ok": false, "error": ...}),
//   eval.js removed first. Writers should rename a finished file to eval.js; result.json
//   appears by rename too.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/web_page.h"

namespace vantrel {

class TestHook {
 public:
  // Nothing unless $VANTREL_TEST_HOOK is set and not empty.
  static std::optional<std::string> folderFromEnvironment();

  // The recording script (document start, main frame only).
  static void addRecorder(WebKitUserContentManager* manager);

  TestHook(std::string folder, WebKitPage& page);
  ~TestHook();
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

 private:
  static gboolean poll(gpointer self) noexcept;

  std::string folder_;
  WebKitPage& page_;
  guint timer_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace vantrel
