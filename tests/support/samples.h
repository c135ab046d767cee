#pragma once

// The real Serato files from public repositories, beside the project (../shared/serato-samples),
// that the readers and the fixture writer are checked against. Without them those checks skip,
// except where the environment sets CI (the project's CI run sets CI=true): there a missing
// file fails the test, so that a run never passes by leaving the real files out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vantrel::testing {

inline std::filesystem::path samples() {
  return std::filesystem::path(VANTREL_SOURCE_DIR) / ".." / "shared" / "serato-samples";
}

inline bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

// Whether `relative` (the folder itself when empty) is among the samples; when it is not, a
// failure under CI. For a check the test leaves out and goes on without.
[[nodiscard]] inline bool hasSample(const std::filesystem::path& relative = {}) {
  const std::filesystem::path path = relative.empty() ? samples() : samples() / relative;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return true;
  if (inCi()) ADD_FAILURE() << "no sample file at " << path << " (CI is set)";
  return false;
}

// hasSample, and the test skips when the file is missing outside CI. False when the test has
// failed or skipped: the caller returns.
[[nodiscard]] inline bool requireSamples(const std::filesystem::path& relative = {}) {
  if (hasSample(relative)) return true;
  if (!inCi()) {
    [&] { GTEST_SKIP() << "no sample file at " << samples() / relative; }();
  }
  return false;
}

}  // namespace vantrel::testing
