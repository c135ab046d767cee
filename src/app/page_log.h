#pragma once

// A page view that also appends every script it evaluates to a file, one line each:
// "<seconds since 1970 with milliseconds> <script, newlines as \n, cut at 600 bytes>"; a
// carryOver call without its values.
// Enabled by $VANTREL_PAGE_LOG; the run command and the start-up measurement read it.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/page_view.h"

namespace vantrel {

class PageLog : public PageView {
 public:
  static std::optional<std::string> pathFromEnvironment();

  // Appends to `path`; writes nothing when it cannot be opened.
  PageLog(std::shared_ptr<PageView> inner, const std::string& path);
  ~PageLog() override;
  PageLog(const PageLog&) = delete;
  PageLog& operator=(const PageLog&) = delete;

  void evaluate(const std::string& script) override;

  // The line written for `script` at time `now`.
  static std::string line(double now, const std::string& script);

 private:
  std::shared_ptr<PageView> inner_;
  std::FILE* file_;
};

}  // namespace vantrel
