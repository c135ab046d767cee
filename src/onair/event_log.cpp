#include "onair/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "onair/event_json.h"

namespace vantrel::onair {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Opens the log as a regular file or not at all. The name is looked at first, since opening a
// device can have effects of its own; then the descriptor, since the name may have changed hands
// in between. O_NONBLOCK: a FIFO put there after the look never blocks the open (for writing
// with no reader it fails at once).
int openRegular(const fs::path& file, int flags) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
  int fd = ::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool readAt(int fd, std::string& out, off_t offset, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out.data() + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;  // the file shrank under us
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return true;
}

// The last kReadBytes of the file. When that is not the whole file, the byte before is read too
// and `fromMiddle` set: parseLog then drops the first line, which is whole only when that byte
// is a line end.
bool readTail(int fd, std::string& text, bool& fromMiddle) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  fromMiddle = size > EventLog::kReadBytes;
  const std::size_t from = fromMiddle ? size - EventLog::kReadBytes - 1 : 0;
  return readAt(fd, text, static_cast<off_t>(from), size - from);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Keeps the last kReadBytes of whole lines: written to a new file beside the log and renamed
// over it, so a reader sees the old file or the new one, never a half.
void trim(int fd, const fs::path& file) {
  std::string text;
  bool fromMiddle = false;
  if (!readTail(fd, text, fromMiddle)) return;
  std::size_t start = fromMiddle ? text.find('\n') : std::string::npos;
  std::string_view kept(text);
  if (start != std::string::npos) kept.remove_prefix(start + 1);
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return;
  bool ok = ::fchmod(out, 0600) == 0 && writeAll(out, kept) && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

fs::path defaultDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return fs::path(xdg) / "vantrel";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home) / ".local" / "share" / "vantrel";
  return {};
}

std::vector<OnAirEvent> parseLog(std::string_view text, bool fromMiddle) {
  std::vector<OnAirEvent> events;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (std::exchange(first, false) && fromMiddle) continue;
    if (line.empty() || line.size() > EventLog::kMaxLineBytes) continue;
    if (auto event = eventFromJson(line)) events.push_back(std::move(*event));
  }
  return events;
}

std::vector<OnAirEvent> tonight(const std::vector<OnAirEvent>& events, std::string_view session,
                                double programStart) {
  std::vector<OnAirEvent> out;
  for (const OnAirEvent& e : events) {
    bool sinceStart = e.confirmedAt >= programStart;
    bool keep =
        session.empty() ? sinceStart : e.session == session || (e.session.empty() && sinceStart);
    if (keep) out.push_back(e);
  }
  return out;
}

bool EventLog::append(const OnAirEvent& event) const {
  if (folder_.empty() || !folder_.is_absolute()) return false;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return false;
  const fs::path path = file();
  std::optional<Fd> fd;
  // Read as well: the last byte, and the tail when trimming.
  fd.emplace(openRegular(path, O_RDWR | O_APPEND | O_CREAT));
  if (fd->fd < 0) return false;
  struct stat st {};
  if (::fstat(fd->fd, &st) != 0) return false;
  if (static_cast<std::size_t>(st.st_size) > kTrimBytes) {
    trim(fd->fd, path);
    fd.emplace(openRegular(path, O_RDWR | O_APPEND | O_CREAT));
    if (fd->fd < 0 || ::fstat(fd->fd, &st) != 0) return false;
  }
  std::string line;
  // A crash or a full disk can leave the last line torn; this event starts on a line of its own
  // rather than being lost with it.
  char last = '\n';
  if (st.st_size > 0 && ::pread(fd->fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    line += '\n';
  }
  line += eventJson(event);
  line += '\n';
  // One write: O_APPEND puts it at the end in one piece, and a crash tears at most this line.
  ssize_t w;
  do {
    w = ::write(fd->fd, line.data(), line.size());
  } while (w < 0 && errno == EINTR);
  return w == static_cast<ssize_t>(line.size());
}

std::vector<OnAirEvent> EventLog::read() const {
  if (folder_.empty()) return {};
  Fd fd(openRegular(file(), O_RDONLY));
  if (fd.fd < 0) return {};
  std::string text;
  bool fromMiddle = false;
  if (!readTail(fd.fd, text, fromMiddle)) return {};
  return parseLog(text, fromMiddle);
}

}  // namespace vantrel::onair
