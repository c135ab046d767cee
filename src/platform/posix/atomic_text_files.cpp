#include "platform/posix/atomic_text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vantrel {
namespace {

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Writes `text` whole to `fd`.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// One file: "" or why it was not written.
std::string writeOne(int dir, const std::string& name, const std::string& text) {
  if (!plainName(name)) return "A TEXT FILE'S NAME IS NOT A PLAIN NAME";
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    return upper(name) + " IS NOT A REGULAR FILE: LEFT AS IT IS";
  }
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return "CANNOT WRITE IN THE TEXT FILES' FOLDER (" + upper(std::strerror(errno)) + ")";
  // The mode asked for is cut by the umask; the reader may run as another user.
  ::fchmod(fd, 0644);
  const bool written = writeAll(fd, text);
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlinkat(dir, temp.c_str(), 0);
    return "CANNOT WRITE " + upper(name) + " (" + upper(std::strerror(writeErrno)) + ")";
  }
  // Looked at again just before the rename: something else may have taken the name meanwhile.
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    ::unlinkat(dir, temp.c_str(), 0);
    return upper(name) + " IS NOT A REGULAR FILE: LEFT AS IT IS";
  }
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    return "CANNOT REPLACE " + upper(name) + " (" + upper(std::strerror(renameErrno)) + ")";
  }
  return {};
}

}  // namespace

std::string AtomicTextFiles::write(const std::string& folder, const Files& files) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return "CANNOT OPEN THE TEXT FILES' FOLDER (" + upper(std::strerror(errno)) + ")";
  }
  std::string problem;
  for (const auto& [name, text] : files) {
    // One file that cannot be written does not keep the others from being.
    if (auto why = writeOne(dir, name, text); !why.empty() && problem.empty()) problem = why;
  }
  ::close(dir);
  return problem;
}

}  // namespace vantrel
