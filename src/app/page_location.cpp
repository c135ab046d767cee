#include "app/page_location.h"

#include <filesystem>
#include <system_error>

namespace vantrel {

std::optional<std::string> findPage(const std::string& programDir,
                                    bool (*exists)(const std::string& path)) {
  if (programDir.empty()) return std::nullopt;
  for (const char* relative : {"/page/index.html", "/../share/vantrel/page/index.html"}) {
    const std::string candidate =
        std::filesystem::path(programDir + relative).lexically_normal().string();
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string programFolder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

}  // namespace vantrel
