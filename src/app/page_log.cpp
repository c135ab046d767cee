#include "app/page_log.h"

#include <chrono>
#include <cstdlib>

#include "bridge/page_calls.h"

namespace vantrel {

std::optional<std::string> PageLog::pathFromEnvironment() {
  const char* path = std::getenv("VANTREL_PAGE_LOG");
  if (!path || !*path) return std::nullopt;
  return std::string(path);
}

PageLog::PageLog(std::shared_ptr<PageView> inner, const std::string& path)
    : inner_(std::move(inner)), file_(std::fopen(path.c_str(), "a")) {}

PageLog::~PageLog() {
  if (file_) std::fclose(file_);
}

std::string PageLog::line(double now, const std::string& script) {
  constexpr size_t kCut = 600;  // a library document runs to megabytes
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.3f ", now);
  std::string out = stamp;
  // The page's carried storage holds the key of its similarity endpoint: not for a log.
  if (script.starts_with(page::kCarryOverOpen))
    return out + std::string(page::kCarryOverOpen) + "…)\n";
  size_t n = 0;
  for (char c : script) {
    if (n++ == kCut) {
      out += "…";
      break;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out + "\n";
}

void PageLog::evaluate(const std::string& script) {
  if (file_) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string text = line(now, script);
    // A line that cannot be written is dropped; the page goes on either way.
    if (std::fwrite(text.data(), 1, text.size(), file_) == text.size()) std::fflush(file_);
  }
  inner_->evaluate(script);
}

}  // namespace vantrel
