// setlist: tonight's on-air events as a set list (chapters, CUE, CSV or M3U). From the on-air
// log in the data folder; without one, from Serato's current history, every event estimated.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "command.h"
#include "onair/event_log.h"
#include "onair/setlist.h"
#include "serato/decks.h"
#include "serato/files.h"
#include "serato/query.h"

namespace vantrel::inspect {
namespace {

namespace fs = std::filesystem;
using onair::OnAirEvent;

constexpr const char* kName = "vantrel-inspect setlist";

double decimal(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v) ? v : 0;
}

// master.sqlite's current history session (that of its newest row) and when its first track
// was loaded; nothing without the database.
struct Session {
  std::string id;
  double firstLoad = 0;
};

std::optional<Session> currentSession() {
  auto rows = SeratoDB::query(SeratoDB::masterDatabase(),
                              "SELECT session_id FROM history_entry ORDER BY id DESC LIMIT 1", 1);
  if (!rows || rows->empty()) return std::nullopt;
  // Through a number: only digits ever reach the statement below.
  Session s{std::to_string(SeratoDB::number(rows->front().get("session_id"))), 0};
  auto first = SeratoDB::query(
      SeratoDB::masterDatabase(),
      "SELECT min(start_time) AS t FROM history_entry WHERE session_id = " + s.id, 1);
  if (first && !first->empty()) s.firstLoad = decimal(first->front().get("t"));
  return s;
}

// Tonight's events in the log. The session is master.sqlite's when there is one, else that of
// the newest event; when neither is known, the newest run of events without a gap of 4 hours.
std::vector<OnAirEvent> fromLog(const std::optional<Session>& session) {
  std::vector<OnAirEvent> log = onair::EventLog(onair::defaultDataFolder()).read();
  if (log.empty()) return log;
  if (session) return onair::tonight(log, session->id, session->firstLoad);
  if (!log.back().session.empty()) {
    return onair::tonight(log, log.back().session, std::numeric_limits<double>::infinity());
  }
  constexpr double kNightGap = 4 * 3600;
  double start = log.back().confirmedAt;
  for (std::size_t i = log.size() - 1; i > 0 && start - log[i - 1].confirmedAt < kNightGap; --i) {
    start = log[i - 1].confirmedAt;
  }
  return onair::tonight(log, "", start);
}

// A history row or entry that was loaded and left the deck without being marked played was a
// preview; every other one counts, its load time standing for when it was heard.
OnAirEvent estimated(onair::Track track, int64_t deck, std::string session) {
  OnAirEvent e;
  e.deck = deck;
  e.audibleAt = e.confirmedAt = static_cast<double>(track.loadedAt);
  e.track = std::move(track);
  e.estimated = true;
  e.session = std::move(session);
  return e;
}

std::vector<OnAirEvent> fromHistory(const std::optional<Session>& session) {
  std::vector<OnAirEvent> out;
  if (session) {
    // SELECT *: the reader copes with a column Serato left out, a named list would not.
    auto rows = SeratoDB::query(SeratoDB::masterDatabase(),
                                "SELECT * FROM history_entry WHERE session_id = " + session->id +
                                    " ORDER BY start_time, id",
                                100000);
    for (const SeratoDB::Row& row : rows ? *rows : SeratoDB::Rows{}) {
      onair::Track t{SeratoDB::title(row),
                     row.get("artist"),
                     row.get("album"),
                     decimal(row.get("bpm")),
                     row.get("key"),
                     SeratoDB::number(row.get("asset_id")),
                     SeratoDB::number(row.get("id")),
                     row.get("file_name"),
                     SeratoDB::number(row.get("start_time"))};
      if (t.title.empty()) continue;
      if (SeratoDB::number(row.get("played")) == 0 && SeratoDB::number(row.get("end_time")) > 0) {
        continue;
      }
      out.push_back(estimated(std::move(t), SeratoDB::number(row.get("deck")), session->id));
    }
    return out;
  }
  auto entries = SeratoFiles::forCurrentUser().newestSessionEntries();
  for (const auto& entry : entries ? *entries : std::vector<SeratoFiles::SessionEntry>{}) {
    if (entry.playedPresent && entry.played == 0 && entry.end > 0) continue;
    onair::Track t;
    t.title = entry.title;
    t.artist = entry.artist;
    t.rowId = entry.rowId;
    t.loadedAt = entry.start;
    out.push_back(estimated(std::move(t), entry.deck, ""));
  }
  std::stable_sort(out.begin(), out.end(), [](const OnAirEvent& a, const OnAirEvent& b) {
    return a.audibleAt < b.audibleAt;
  });
  return out;
}

bool insideSerato(const fs::path& file) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(file, ec).parent_path(), ec);
  for (const fs::path& root : SeratoDB::roots()) {
    const fs::path r = fs::weakly_canonical(root, ec);
    auto [rootEnd, at] = std::mismatch(r.begin(), r.end(), folder.begin(), folder.end());
    if (rootEnd == r.end()) return true;
  }
  return false;
}

// Writes `text` to `file` through a new file in the same folder renamed over it, so the file is
// always whole. Only a regular file is replaced.
bool writeAtomically(const fs::path& file, const std::string& text) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    std::cerr << kName << ": " << file.string() << " is not a regular file\n";
    return false;
  }
  if (insideSerato(file)) {
    std::cerr << kName << ": will not write into Serato's folders (" << file.string() << ")\n";
    return false;
  }
  fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    std::cerr << kName << ": cannot write in " << folder.string() << ": " << std::strerror(errno)
              << "\n";
    return false;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), file.c_str()) == 0) return true;
  std::cerr << kName << ": cannot write " << file.string() << ": " << std::strerror(errno) << "\n";
  ::unlink(temp.c_str());
  return false;
}

int setlist(const std::vector<std::string>& args) {
  std::optional<onair::SetListFormat> format;
  std::optional<std::string> start;
  std::optional<std::string> out;
  onair::SetListOptions options;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (option != "--format" && option != "--start" && option != "--out" && option != "--audio") {
      std::cerr << kName << ": unknown argument '" << option << "'\n";
      return 2;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      std::cerr << kName << ": " << option << " needs a value\n";
      return 2;
    }
    const std::string& value = args[i + 1];
    if (option == "--format") {
      format = onair::setListFormat(value);
      if (!format) {
        std::cerr << kName << ": --format is chapters, cue, csv or m3u, not '" << value << "'\n";
        return 2;
      }
    } else if (option == "--start") {
      if (!onair::startNear(value, 0)) {
        std::cerr << kName << ": --start is a time of day as HH:MM, not '" << value << "'\n";
        return 2;
      }
      start = value;
    } else if (option == "--out") {
      out = value;
    } else {
      options.audioFile = value;
    }
  }
  if (!format) {
    std::cerr << kName << ": --format is needed (chapters, cue, csv or m3u)\n";
    return 2;
  }

  const std::optional<Session> session = currentSession();
  std::vector<OnAirEvent> events = fromLog(session);
  if (events.empty()) events = fromHistory(session);
  if (start && !events.empty()) options.start = onair::startNear(*start, events.front().audibleAt);

  const std::string text = onair::setList(*format, events, options);
  if (events.empty()) std::cerr << kName << ": no tracks on air tonight\n";
  if (!out) {
    std::cout << text << std::flush;
    return 0;
  }
  if (!writeAtomically(*out, text)) return 1;
  std::cerr << kName << ": " << events.size() << " tracks written to " << *out << "\n";
  return 0;
}

const Register kSetlist("setlist",
                        "setlist --format chapters|cue|csv|m3u [--start HH:MM] [--out FILE] "
                        "[--audio FILE]",
                        setlist);

}  // namespace
}  // namespace vantrel::inspect
