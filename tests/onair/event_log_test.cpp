#include "onair/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "onair/event_json.h"
#include "support/temp_home.h"
#include "support/within.h"

namespace vantrel::onair {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

OnAirEvent event(std::string title, double confirmedAt, std::string session = "") {
  OnAirEvent e;
  e.track.title = std::move(title);
  e.track.artist = "Artist";
  e.deck = 1;
  e.audibleAt = confirmedAt - 5;
  e.confirmedAt = confirmedAt;
  e.session = std::move(session);
  return e;
}

std::vector<std::string> titles(const std::vector<OnAirEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.track.title);
  return out;
}

std::string line(const OnAirEvent& e) { return eventJson(e) + "\n"; }

TEST(EventLogText, SkipsTornAndGarbageLines) {
  const std::string a = line(event("A", 1)), b = line(event("B", 2));
  struct Case {
    const char* name;
    std::string text;
    bool fromMiddle;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"whole lines", a + b, false, {"A", "B"}},
      {"a torn last line", a + b.substr(0, b.size() / 2), false, {"A"}},
      {"the last line without its line end is whole",
       a + b.substr(0, b.size() - 1),
       false,
       {"A", "B"}},
      {"garbage between", a + "garbage\n[1]\n{\"title\":5}\n\n\xff\xfe\n" + b, false, {"A", "B"}},
      {"a line far too long",
       a + "{\"title\":\"" + std::string(70000, 'x') + "\"}\n" + b,
       false,
       {"A", "B"}},
      {"read from the middle: the first line is a tail", a.substr(3) + b, true, {"B"}},
      {"read from the middle at a line end", "\n" + a + b, true, {"A", "B"}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(parseLog(c.text, c.fromMiddle)), c.expected);
  }
}

TEST(EventLogText, Tonight) {
  const std::vector<OnAirEvent> log = {event("old night", 50, "11"), event("no session early", 90),
                                       event("this night", 100, "12"),
                                       event("no session late", 150), event("other", 160, "13")};
  struct Case {
    const char* name;
    std::string session;
    double programStart;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"by session, with the unknown ones since the start",
       "12",
       120,
       {"this night", "no session late"}},
      {"by session, started before everything",
       "12",
       0,
       {"no session early", "this night", "no session late"}},
      {"a session with no events yet", "14", 200, {}},
      {"by program start when the session is unknown",
       "",
       95,
       {"this night", "no session late", "other"}},
      {"nothing since the start", "", 500, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(tonight(log, c.session, c.programStart)), c.expected);
  }
}

TEST(EventLog, DefaultDataFolder) {
  struct Env {
    const char* name;
    std::optional<std::string> old;
    explicit Env(const char* n) : name(n) {
      if (const char* v = std::getenv(n)) old = v;
    }
    ~Env() { old ? setenv(name, old->c_str(), 1) : unsetenv(name); }
    void set(const char* v) { v ? setenv(name, v, 1) : unsetenv(name); }
  } xdg("XDG_DATA_HOME"), home("HOME");
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/data", "/home/dj", "/data/vantrel"},
      {"", "/home/dj", "/home/dj/.local/share/vantrel"},
      {"relative", "/home/dj", "/home/dj/.local/share/vantrel"},
      {nullptr, "/home/other", "/home/other/.local/share/vantrel"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + (c.home ? c.home : "(unset)"));
    xdg.set(c.xdg);
    home.set(c.home);
    EXPECT_EQ(defaultDataFolder(), fs::path(c.expected));
  }
  EventLog nowhere{fs::path()};
  EXPECT_FALSE(nowhere.append(event("A", 1)));
  EXPECT_TRUE(nowhere.read().empty());
}

TEST(EventLog, AppendsAndReadsBack) {
  TempDir dir;
  EventLog log(dir.path() / "data" / "vantrel");
  EXPECT_TRUE(log.read().empty());
  OnAirEvent a = event("A \xff", 100, "12");
  ASSERT_TRUE(log.append(a));
  ASSERT_TRUE(log.append(event("B", 200, "12")));
  auto events = log.read();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].track.title, "A \xef\xbf\xbd");
  EXPECT_EQ(events[0].confirmedAt, 100);
  EXPECT_EQ(titles(log.tonight("12", 0)), (std::vector<std::string>{"A \xef\xbf\xbd", "B"}));
  struct stat st {};
  ASSERT_EQ(::stat(log.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A crash tore the last line: the next event starts on a line of its own and is not lost.
TEST(EventLog, AnEventAfterATornLineIsKept) {
  TempDir dir;
  EventLog log(dir.path());
  const std::string a = line(event("A", 1));
  testing::writeText(log.file(), a + a.substr(0, 20));
  ASSERT_TRUE(log.append(event("B", 2)));
  EXPECT_EQ(titles(log.read()), (std::vector<std::string>{"A", "B"}));
}

// Something other than a regular file at the log's name is neither written through nor waited
// on, and what it points at stays as it was.
TEST(EventLog, RefusesWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& dir)> make;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }},
      {"link to a file",
       [](const fs::path& f, const fs::path& d) {
         testing::writeText(d / "elsewhere", eventJson(event("A", 1)) + "\n");
         fs::create_symlink(d / "elsewhere", f);
       }},
      {"link to nothing",
       [](const fs::path& f, const fs::path& d) { fs::create_symlink(d / "missing", f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EventLog log(dir.path());
    c.make(log.file(), dir.path());
    auto r = testing::within(
        10, [log] { return std::make_pair(log.append(event("B", 2)), log.read().size()); });
    ASSERT_TRUE(r) << "the log blocked";
    EXPECT_FALSE(r->first);
    EXPECT_EQ(r->second, 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    if (fs::exists(dir.path() / "elsewhere")) {
      EXPECT_EQ(fs::file_size(dir.path() / "elsewhere"), line(event("A", 1)).size());
    }
  }
}

// Lines of exactly 256 bytes, so the read's 4 MiB window starts exactly on a line.
std::string paddedLine(int i) {
  OnAirEvent e = event("", 1000 + i);
  const std::size_t bare = line(e).size();
  std::string title = std::to_string(i);
  title.resize(256 - bare, '.');
  e.track.title = title;
  std::string out = line(e);
  EXPECT_EQ(out.size(), 256u);
  return out;
}

void writeLines(const fs::path& file, int from, int to) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  for (int i = from; i < to; ++i) out << paddedLine(i);
}

TEST(EventLog, ABigFileIsReadFromItsTailAndTrimmed) {
  static_assert(EventLog::kReadBytes % 256 == 0);
  const int window = static_cast<int>(EventLog::kReadBytes / 256);
  TempDir dir;
  EventLog log(dir.path());
  // 1.5 windows: the window starts exactly on a line, which is kept.
  const int lines = window + window / 2;
  writeLines(log.file(), 0, lines);
  auto events = log.read();
  ASSERT_EQ(static_cast<int>(events.size()), window);
  EXPECT_EQ(events.front().confirmedAt, 1000 + lines - window);
  EXPECT_EQ(events.back().confirmedAt, 1000 + lines - 1);

  // Past the trim size, an append keeps the last window of whole lines and adds its own.
  const int total = static_cast<int>(EventLog::kTrimBytes / 256) + 10;
  writeLines(log.file(), lines, total);
  ASSERT_TRUE(log.append(event("new", 99999)));
  EXPECT_LE(fs::file_size(log.file()), EventLog::kReadBytes + 256);
  events = log.read();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().track.title, "new");
  EXPECT_EQ(events[events.size() - 2].confirmedAt, 1000 + total - 1);
  EXPECT_EQ(static_cast<int>(events.size()), window);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vantrel::onair
