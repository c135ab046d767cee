// vantrel-inspect setlist, run as a process on a temporary home and data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "fixture/encode.h"
#include "fixture/fixture.h"
#include "onair/event_json.h"
#include "onair/event_log.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"
#include "support/within.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using namespace vantrel::encode;

constexpr int64_t T = 1765990000;  // 2025-12-17 16:46:40 UTC

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs vantrel-inspect setlist with `home` as the home and `home`/data as $XDG_DATA_HOME, in UTC.
Result setlist(const fs::path& home, const std::string& args) {
  const fs::path err = home / "stderr.txt";
  std::string command = "TZ=UTC XDG_DATA_HOME='" + (home / "data").string() + "' '" +
                        VANTREL_INSPECT + "' --home '" + home.string() + "' setlist " + args +
                        " 2>'" + err.string() + "'";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, readAll(err)};
}

onair::OnAirEvent logged(std::string title, int64_t at, std::string session) {
  onair::OnAirEvent e;
  e.track.title = std::move(title);
  e.track.artist = "DJ";
  e.deck = 1;
  e.audibleAt = static_cast<double>(at);
  e.confirmedAt = static_cast<double>(at + 10);
  e.session = std::move(session);
  return e;
}

// master.sqlite with two history sessions; 12 is the current one.
void writeMaster(const TempHome& home) {
  exec(home.master(),
       fixture::masterTableSql("history_entry") +
           "INSERT INTO history_entry (id, session_id, deck, start_time, end_time, played, name, "
           "artist, album, bpm, key, asset_id, file_name) VALUES "
           "(1, 11, '1', " +
           std::to_string(T - 86400) +
           ", 0, 1, 'Last night', 'X', '', 0, '', 1, '/m/x.mp3'),"
           "(2, 12, '1', " +
           std::to_string(T) + ", " + std::to_string(T + 200) +
           ", 1, 'Opener', 'A', 'Al', 120.5, '8A', 2, '/m/a.mp3'),"
           "(3, 12, '2', " +
           std::to_string(T + 150) + ", " + std::to_string(T + 160) +
           ", 0, 'Previewed', 'P', '', 0, '', 3, '/m/p.mp3'),"
           "(4, 12, '2', " +
           std::to_string(T + 190) + ", -1, 0, 'On now', '=cmd', '', 0, '', 4, '/m/b.mp3');");
}

TEST(InspectSetlist, FromTheLogForTheCurrentSession) {
  TempHome home;
  writeMaster(home);
  onair::EventLog log(home.path() / "data" / "vantrel");
  for (const auto& e : {logged("Yesterday", T - 86400, "11"), logged("Opener", T + 5, "12"),
                        logged("Second", T + 3605, "12")}) {
    ASSERT_TRUE(log.append(e));
  }
  Result r = setlist(home.path(), "--format chapters");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0:00 DJ - Opener\n1:00:00 DJ - Second\n");

  r = setlist(home.path(), "--format chapters --start 16:45");
  EXPECT_EQ(r.out, "0:00 Intro\n1:45 DJ - Opener\n1:01:45 DJ - Second\n");
}

// Without a log: the current session's history rows, a preview (ended, not played) left out,
// every track estimated.
TEST(InspectSetlist, FromSeratosHistoryWithoutALog) {
  TempHome home;
  writeMaster(home);
  Result r = setlist(home.path(), "--format csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Time,Audible at,Artist,Title,Album,BPM,Key,Deck,File,Estimated\r\n"
            "0:00:00,2025-12-17T16:46:40+00:00,A,Opener,Al,120.5,8A,L,/m/a.mp3,yes\r\n"
            "0:03:10,2025-12-17T16:49:50+00:00,'=cmd,On now,,,,R,/m/b.mp3,yes\r\n");

  // No master.sqlite: the newest session file.
  TempHome files;
  writeFile(
      files.sessions() / "2.session",
      concat(
          {chunk("oent", chunk("adat", concat({field(6, text("Early")), field(28, bigEndian(T, 4)),
                                               field(31, bigEndian(2, 4))}))),
           chunk("oent", chunk("adat", concat({field(6, text("Late")), field(7, text("Artist")),
                                               field(28, bigEndian(T + 300, 4))})))}));
  r = setlist(files.path(), "--format m3u");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "#EXTM3U\n# Early (no file)\n# Artist - Late (no file)\n");
  r = setlist(files.path(), "--format cue");
  EXPECT_NE(r.out.find("TITLE \"Late\"\n    PERFORMER \"Artist\"\n    REM ESTIMATED\n    INDEX "
                       "01 05:00:00\n"),
            std::string::npos)
      << r.out;
}

TEST(InspectSetlist, WritesTheFileWhole) {
  TempHome home;
  writeMaster(home);
  const fs::path out = home.path() / "chapters.txt";
  writeText(out, "old text that is longer than the set list, all of which must go\n");
  Result r = setlist(home.path(), "--format chapters --out '" + out.string() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readAll(out), "0:00 A - Opener\n3:10 =cmd - On now\n");
  // Nothing but the file and the earlier folders beside it.
  for (const auto& entry : fs::directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".chapters", 0), std::string::npos);
  }

  // A FIFO or a folder at --out, or a path in Serato's folders: refused at once.
  ASSERT_EQ(mkfifo((home.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(home.path() / "folder");
  for (const fs::path& bad : {home.path() / "fifo", home.path() / "folder",
                              home.serato() / "set.txt", home.support() / "Library" / "x.cue"}) {
    SCOPED_TRACE(bad.string());
    const fs::path h = home.path();
    auto result =
        within(30, [h, bad] { return setlist(h, "--format cue --out '" + bad.string() + "'"); });
    ASSERT_TRUE(result) << "no answer";
    EXPECT_EQ(result->status, 1);
    EXPECT_FALSE(result->err.empty());
  }
  EXPECT_FALSE(fs::exists(home.serato() / "set.txt"));
  EXPECT_FALSE(fs::exists(home.support() / "Library" / "x.cue"));
}

TEST(InspectSetlist, EmptyHomeAndBadCalls) {
  TempHome home;
  Result r = setlist(home.path(), "--format chapters");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no tracks"), std::string::npos);
  EXPECT_EQ(setlist(home.path(), "--format m3u").out, "#EXTM3U\n");

  for (const char* args : {"", "--format", "--format xml", "--format cue --start 25:00",
                           "--format cue --start", "--format cue extra", "--out x.txt"}) {
    SCOPED_TRACE(args);
    r = setlist(home.path(), args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vantrel-inspect setlist: "), std::string::npos);
  }
}

}  // namespace
}  // namespace vantrel
