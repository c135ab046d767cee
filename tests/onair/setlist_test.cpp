#include "onair/setlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace vantrel::onair {
namespace {

// 2025-12-17 16:46:40 UTC.
constexpr double T = 1765990000;

OnAirEvent event(std::string artist, std::string title, double audibleAt, bool estimated = false,
                 std::string file = "") {
  OnAirEvent e;
  e.track.artist = std::move(artist);
  e.track.title = std::move(title);
  e.track.file = std::move(file);
  e.audibleAt = audibleAt;
  e.confirmedAt = audibleAt + 10;
  e.estimated = estimated;
  e.deck = 1;
  return e;
}

// Local times in UTC, so the CSV's times and --start read the same everywhere.
class SetList : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

struct Case {
  const char* name;
  std::vector<OnAirEvent> events;
  std::optional<double> start;
  std::string expected;
};

void check(SetListFormat format, const std::vector<Case>& cases, const char* audio = nullptr) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetListOptions options;
    options.start = c.start;
    if (audio) options.audioFile = audio;
    EXPECT_EQ(setList(format, c.events, options), c.expected);
  }
}

TEST_F(SetList, Chapters) {
  check(SetListFormat::Chapters,
        {
            {"from the first event, past an hour",
             {event("Lil Jon", "Get Low", T), event("B", "Two", T + 185.9),
              event("C", "Three", T + 3599), event("D", "Four", T + 3725)},
             {},
             "0:00 Lil Jon - Get Low\n3:05 B - Two\n59:59 C - Three\n1:02:05 D - Four\n"},
            {"no artist, a line break, a quote and bad bytes",
             {event("", "Solo", T), event("A\n", "Say \"Hi\"\r\n\xff", T + 60, true)},
             {},
             "0:00 Solo\n1:00 A  - Say \"Hi\"  \xef\xbf\xbd\n"},
            {"a start before the first track: an intro",
             {event("A", "One", T), event("B", "Two", T + 600)},
             T - 90,
             "0:00 Intro\n1:30 A - One\n11:30 B - Two\n"},
            {"a start just before the first track: it takes 0:00",
             {event("A", "One", T), event("B", "Two", T + 600)},
             T - 5,
             "0:00 A - One\n10:05 B - Two\n"},
            {"tracks before the start: the last one is on at 0:00",
             {event("X", "Gone", T - 600), event("Y", "Playing", T - 100),
              event("Z", "Next", T + 200)},
             T,
             "0:00 Y - Playing\n3:20 Z - Next\n"},
            {"a chapter under 10 s gives its place to the next",
             {event("A", "One", T), event("B", "Short", T + 100), event("C", "Three", T + 105)},
             {},
             "0:00 A - One\n1:40 C - Three\n"},
            {"times out of order never go backwards",
             {event("A", "One", T), event("B", "Two", T + 300), event("C", "Three", T + 200)},
             {},
             "0:00 A - One\n5:00 C - Three\n"},
            {"empty", {}, {}, ""},
            {"empty with a start", {}, T, ""},
        });
}

TEST_F(SetList, CueSheet) {
  check(SetListFormat::Cue,
        {
            {"quotes replaced, estimated marked, minutes past 60",
             {event("Lil Jon", "Get \"Low\"", T), event("B,C", "Two\nLines", T + 3725.2, true)},
             {},
             "REM COMMENT \"Vantrel set list\"\n"
             "FILE \"set.mp3\" MP3\n"
             "  TRACK 01 AUDIO\n"
             "    TITLE \"Get 'Low'\"\n"
             "    PERFORMER \"Lil Jon\"\n"
             "    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n"
             "    TITLE \"Two Lines\"\n"
             "    PERFORMER \"B,C\"\n"
             "    REM ESTIMATED\n"
             "    INDEX 01 62:05:15\n"},
            {"from a start",
             {event("A", "One", T + 1.5)},
             T,
             "REM COMMENT \"Vantrel set list\"\n"
             "FILE \"set.mp3\" MP3\n"
             "  TRACK 01 AUDIO\n"
             "    TITLE \"One\"\n"
             "    PERFORMER \"A\"\n"
             "    INDEX 01 00:01:38\n"},
            {"empty", {}, {}, ""},
        },
        "set.mp3");
  SetListOptions wave;
  wave.audioFile = "My \"Set\".WAV";
  EXPECT_EQ(cueSheet({event("A", "One", T)}, wave)
                .rfind("REM COMMENT \"Vantrel set list\"\nFILE \"My 'Set'.WAV\" WAVE\n", 0),
            0u);
}

TEST_F(SetList, Csv) {
  const std::string header = "Time,Audible at,Artist,Title,Album,BPM,Key,Deck,File,Estimated\r\n";
  OnAirEvent full = event("Lil Jon", "Get Low", T, false, "/music/get low.mp3");
  full.track.album = "Kings, of \"Crunk\"";
  full.track.bpm = 101.5;
  full.track.key = "8A";
  check(
      SetListFormat::Csv,
      {
          {"quoting by RFC 4180",
           {full, event("A", "Two\nLines", T + 3725, true)},
           {},
           header + "0:00:00,2025-12-17T16:46:40+00:00,Lil Jon,Get Low,\"Kings, of \"\"Crunk\"\"\","
                    "101.5,8A,L,/music/get low.mp3,no\r\n"
                    "1:02:05,2025-12-17T17:48:45+00:00,A,\"Two\nLines\",,,,L,,yes\r\n"},
          {"formulas",
           {event("=HYPERLINK(\"http://x\",\"y\")", "+1", T), event("@SUM(A1)", "-M-", T + 20),
            event("\tTab", "-", T + 40)},
           {},
           header +
               "0:00:00,2025-12-17T16:46:40+00:00,\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",'+1,"
               ",,,L,,no\r\n"
               "0:00:20,2025-12-17T16:47:00+00:00,'@SUM(A1),'-M-,,,,L,,no\r\n"
               "0:00:40,2025-12-17T16:47:20+00:00,'\tTab,'-,,,,L,,no\r\n"},
          {"from a start",
           {event("A", "Before", T - 30), event("B", "After", T + 30)},
           T,
           header + "0:00:00,2025-12-17T16:46:10+00:00,A,Before,,,,L,,no\r\n" +
               "0:00:30,2025-12-17T16:47:10+00:00,B,After,,,,L,,no\r\n"},
          {"empty", {}, {}, header},
      });
}

TEST_F(SetList, M3u) {
  check(SetListFormat::M3u,
        {
            {"durations to the next track, estimated and missing files as comments",
             {event("A", "One", T, false, "/m/one.mp3"),
              event("B", "Two", T + 200.6, true, "/m/two.flac"), event("C", "No file", T + 300),
              event("D", "Last", T + 3900, false, "/m/d, e.mp3")},
             {},
             "#EXTM3U\n"
             "#EXTINF:201,A - One\n/m/one.mp3\n"
             "# estimated\n#EXTINF:99,B - Two\n/m/two.flac\n"
             "# C - No file (no file)\n"
             "#EXTINF:-1,D - Last\n/m/d, e.mp3\n"},
            {"a path with a line break is left out",
             {event("A", "One", T, false, "/m/a\n#EXTINF:0,x\n/etc/passwd")},
             {},
             "#EXTM3U\n# A - One (no file)\n"},
            {"empty", {}, {}, "#EXTM3U\n"},
        });
}

TEST_F(SetList, FormatNames) {
  EXPECT_EQ(setListFormat("chapters"), SetListFormat::Chapters);
  EXPECT_EQ(setListFormat("cue"), SetListFormat::Cue);
  EXPECT_EQ(setListFormat("csv"), SetListFormat::Csv);
  EXPECT_EQ(setListFormat("m3u"), SetListFormat::M3u);
  EXPECT_FALSE(setListFormat("CSV"));
  EXPECT_FALSE(setListFormat(""));
}

TEST_F(SetList, StartNear) {
  const double day = 1765929600;  // 2025-12-17 00:00 UTC
  struct StartCase {
    const char* hhmm;
    double near;
    std::optional<double> expected;
  };
  const StartCase cases[] = {
      {"21:30", T, day + 21 * 3600 + 1800},
      {"16:00", T, day + 16 * 3600},
      {"9:05", T, day + 9 * 3600 + 300},
      {"00:00", T, day + 86400},
      // A start before midnight for a set that began after it.
      {"23:50", day + 86400 + 600, day + 23 * 3600 + 3000},
      {"24:00", T, std::nullopt},
      {"12:60", T, std::nullopt},
      {"9:5", T, std::nullopt},
      {"123:00", T, std::nullopt},
      {"ab:cd", T, std::nullopt},
      {"", T, std::nullopt},
      {"21:30", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.hhmm);
    EXPECT_EQ(startNear(c.hhmm, c.near), c.expected);
  }
}

}  // namespace
}  // namespace vantrel::onair
