#pragma once

// A test hook into the live page, for the end-to-end tests, the run command's demo and the
// start-up measurement. It runs any script it is handed in the page, with the bridge there and
// past the page's content policy, so it is compiled only into development and test builds
// (CMake option VANTREL_TEST_HOOK); the packaged program has none.
//
// - It takes scripts only from a folder that is the user's own: $VANTREL_TEST_HOOK names a
//   real folder (not a link) owned by the user the program runs as and writable by nobody else
//   (neither group nor others). A missing folder is made, for the user alone. Any other folder
//   is refused with a line on standard error, and the hook stays off. The folder is held open
//   from the check on, so the folder checked is the one read.
// - A script installed at document start records every call the native side (or the page)
//   makes on window.Dravio into window.__vantrelCalls: {name, args, t}; the library documents
//   of libraryFromMac and libraryPart are recorded as their top-level keys, array sizes and
//   numbers; libraryAt, the library's address for the page's worker, as it is (what the worker
//   made of it is the page's S.lib). window.__vantrelBlock keeps the longest gap in a 10 ms timer
//   chain running from document start ({max, gaps: [[end, ms]...]}): how long the page could not
//   answer.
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

// The hook's folder, open for as long as this lives.
class HookFolder {
 public:
  // Opens `path` when it passes the checks above, making it when missing; otherwise nothing,
  // with the reason in `why`.
  static std::optional<HookFolder> open(const std::string& path, std::string& why);

  HookFolder(HookFolder&& other) noexcept;
  HookFolder& operator=(HookFolder&& other) noexcept;
  ~HookFolder();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  HookFolder(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_ = -1;
};

class TestHook {
 public:
  // $VANTREL_TEST_HOOK's folder, open; nothing when it is unset, empty or refused.
  static std::optional<HookFolder> folderFromEnvironment();

  // The recording script (document start, main frame only).
  static void addRecorder(WebKitUserContentManager* manager);

  TestHook(HookFolder folder, WebKitPage& page);
  ~TestHook();
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

 private:
  static gboolean poll(gpointer self) noexcept;

  // Shared with the answers still on their way, which drop out once the hook is gone.
  std::shared_ptr<HookFolder> folder_;
  WebKitPage& page_;
  guint timer_ = 0;
};

}  // namespace vantrel
