#pragma once

// Temporary folders for tests: a plain one, and one set as $HOME so the readers find the
// Serato files a test writes there; plus the small file writers those tests share.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it when it goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantrel-test") {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A fresh folder set as $HOME while it lives, its "drives" folder the only root of external
// drives ($VANTREL_DRIVE_ROOTS), so no real drive's library joins a test's; the old values (or
// their absence) come back after.
class TempHome {
 public:
  explicit TempHome(std::string_view prefix = "vantrel-home") : dir_(prefix) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (const char* old = std::getenv("VANTREL_DRIVE_ROOTS")) oldDrives_ = old;
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("VANTREL_DRIVE_ROOTS", drives().c_str(), 1);
  }
  ~TempHome() {
    restore("HOME", old_);
    restore("VANTREL_DRIVE_ROOTS", oldDrives_);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return dir_.path(); }
  fs::path serato() const { return path() / "Music" / "_Serato_"; }
  fs::path sessions() const { return serato() / "History" / "Sessions"; }
  fs::path support() const { return path() / "Library" / "Application Support" / "Serato"; }
  fs::path master() const { return support() / "Library" / "master.sqlite"; }
  // Where a test's external drives go: each folder in it is a drive's root.
  fs::path drives() const { return path() / "drives"; }

 private:
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

  TempDir dir_;
  std::optional<std::string> old_, oldDrives_;
};

// Writes the bytes (creating the folder), replacing any old file.
inline void writeFile(const fs::path& file, const std::vector<uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + file.string());
}

inline void writeText(const fs::path& file, std::string_view text) {
  writeFile(file, std::vector<uint8_t>(text.begin(), text.end()));
}

// Sets the access and modification times, fractions of a second included.
inline void setModified(const fs::path& file, double secondsSince1970) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
  times[0].tv_nsec = times[1].tv_nsec =
      static_cast<long>((secondsSince1970 - static_cast<double>(times[0].tv_sec)) * 1e9);
  if (utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
    throw std::runtime_error("utimensat " + file.string());
  }
}

}  // namespace vantrel::testing
