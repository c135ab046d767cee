#include "serato/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/fake_clock.h"
#include "helpers.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using encode::bigEndian;
using encode::Bytes;
using encode::chunk;
using encode::concat;
using encode::field;
using encode::text;
using Entry = SeratoFiles::SessionEntry;

struct E {
  std::string title;
  int64_t start = 0;
  int64_t deck = 1;
  int played = -1;     // field 50; -1 leaves it out
  int64_t rowId = -1;  // field 1; -1 leaves it out
  int width = 8;       // of the time fields
  int64_t end = 0;
  Bytes mark = {};  // field 50's bytes, in place of `played`, when not empty
};

Bytes adat(const E& e) {
  Bytes fields =
      concat({field(6, text(e.title)), field(7, text("Art " + e.title)),
              field(28, bigEndian(static_cast<uint64_t>(e.start), e.width)),
              field(29, bigEndian(static_cast<uint64_t>(e.end), e.width)),
              field(31, bigEndian(static_cast<uint64_t>(e.deck), 4)),
              field(45, bigEndian(static_cast<uint64_t>(std::max<int64_t>(0, e.end - e.start)),
                                  e.width))});
  if (e.rowId >= 0)
    fields = concat({field(1, bigEndian(static_cast<uint64_t>(e.rowId), 4)), fields});
  if (!e.mark.empty()) {
    fields = concat({fields, field(50, e.mark)});
  } else if (e.played >= 0) {
    fields = concat({fields, field(50, {static_cast<unsigned char>(e.played)})});
  }
  return chunk("oent", chunk("adat", fields));
}

Bytes session(const std::vector<E>& entries) {
  Bytes out = chunk("vrsn", text("1.0/Serato Scratch LIVE Review"));
  for (const auto& e : entries) out = concat({out, adat(e)});
  return out;
}

std::string titles(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += (out.empty() ? "" : ",") + e.title;
  return out;
}

TEST(Session, Decoding) {
  struct Case {
    const char* name;
    Bytes file;
    const char* titles;  // in file order
  };
  const Case cases[] = {
      {"under 8 bytes", {'o', 'e', 'n'}, ""},
      {"entries in file order", session({{"A", 100}, {"B", 300}, {"C", 200}}), "A,B,C"},
      {"untitled entry dropped", session({{"A", 1}, {"", 2}, {"C", 3}}), "A,C"},
      {"same row id: later copy replaces and moves",
       session({{"A", 1, 1, -1, 10}, {"B", 2, 1, -1, 11}, {"A2", 1, 1, -1, 10}}), "B,A2"},
      {"no row id: all kept", session({{"A", 1}, {"A", 1}}), "A,A"},
      {"a chunk past the end stops the walk",
       concat({session({{"A", 1}}), Bytes{'o', 'e', 'n', 't', 0, 0, 9, 9, 0}}), "A"},
      {"a sub-chunk past its chunk ends that chunk",
       concat({chunk("oent", concat({chunk("adat", field(6, text("X"))),
                                     Bytes{'a', 'd', 'a', 't', 0, 0, 0, 50}})),
               session({{"B", 1}})}),
       "X,B"},
      {"a field past the sub-chunk ends the entry's fields",
       chunk("oent",
             chunk("adat", concat({field(6, text("T")), Bytes{0, 0, 0, 7, 0, 0, 0, 40, 0}}))),
       "T"},
      {"other chunks skipped",
       concat({chunk("oren", chunk("adat", field(6, text("no")))),
               chunk("oent", chunk("aaaa", field(6, text("no")))), session({{"Y", 1}})}),
       "Y"},
      {"later field wins; empty text resets",
       chunk("oent", chunk("adat", concat({field(6, text("T")), field(6, {})}))), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titles(serato::decodeSession(c.file)), c.titles);
  }
}

TEST(Session, FieldWidthsAndDefaults) {
  auto entries = serato::decodeSession(concat(
      {adat({"Four", 1'376'000'000, 2, 0, 5, 4, 1'376'000'300}),
       adat({"Eight", 1'600'000'000, 1, 1, 6, 8, 0}),
       chunk("oent", chunk("adat", field(6, text("Bare")))),
       chunk("oent", chunk("adat", concat({field(6, text("Odd")), field(28, Bytes(8, 0xFF)),
                                           field(29, Bytes{0, 0, 0, 0, 0, 0, 0, 1, 7})})))}));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].start, 0);  // beyond the signed range: counts as 0
  EXPECT_EQ(entries[3].end, 1);    // 9 bytes: the first 8 are read
  EXPECT_EQ(entries[0].start, 1'376'000'000);
  EXPECT_EQ(entries[0].end, 1'376'000'300);
  EXPECT_EQ(entries[0].playTime, 300);
  EXPECT_EQ(entries[0].deck, 2);
  EXPECT_TRUE(entries[0].playedPresent);
  EXPECT_EQ(entries[0].played, 0);
  EXPECT_EQ(entries[0].rowId, 5);
  EXPECT_EQ(entries[1].start, 1'600'000'000);
  EXPECT_EQ(entries[1].artist, "Art Eight");
  const Entry& bare = entries[2];
  EXPECT_EQ(bare.deck, 0);
  EXPECT_EQ(bare.start, 0);
  EXPECT_EQ(bare.played, 1);
  EXPECT_FALSE(bare.playedPresent);
  EXPECT_FALSE(bare.rowIdPresent);
}

TEST(Session, PlayedAndText) {
  struct Case {
    const char* name;
    std::vector<E> entries;
    std::string played;  // title, or "" for none
    std::string text;
  };
  const std::string forty = "0123456789012345678901234567890123456789";
  const Case cases[] = {
      {"newest first by start",
       {{"A", 100}, {"B", 300}, {"C", 200}},
       "B",
       "HISTORY 7.session · 3 SONGS · SAVED 12S AGO | B D1 START 300 END 0 45=0 50=- | C D1 START "
       "200 END 0 "
       "45=0 50=- | A D1 START 100 END 0 45=0 50=-"},
      {"same start: later in file first",
       {{"A", 100}, {"B", 100}},
       "B",
       "HISTORY 7.session · 2 SONGS · SAVED 12S AGO | B D1 START 100 END 0 45=0 50=- | A D1 START "
       "100 END 0 "
       "45=0 50=-"},
      {"not played is skipped",
       {{"A", 100, 2}, {"B", 300, 1, 0}},
       "A",
       "HISTORY 7.session · 2 SONGS · SAVED 12S AGO | B D1 START 300 END 0 45=0 50=0 | A D2 START "
       "100 END 0 "
       "45=0 50=-"},
      {"a mark with its top bit set is played",
       {{"A", 100, 2}, {"B", 300, 1, -1, -1, 8, 0, Bytes{0x80, 0, 0, 0, 0, 0, 0, 0}}},
       "B",
       "HISTORY 7.session · 2 SONGS · SAVED 12S AGO | B D1 START 300 END 0 45=0 "
       "50=9223372036854775808 | A D2 START 100 END 0 45=0 50=-"},
      {"none played",
       {{"A", 100, 1, 0}},
       "",
       "HISTORY 7.session · 1 SONGS · SAVED 12S AGO | A D1 START 100 END 0 45=0 50=0"},
      {"five digits of the times, 28 characters of the title",
       {{forty, 1'234'567, 1, 1, -1, 8, 1'300'000}},
       forty,
       "HISTORY 7.session · 1 SONGS · SAVED 12S AGO | 0123456789012345678901234567 D1 START 34567 "
       "END 0 45=65433 "
       "50=1"},
      {"none", {}, "", "HISTORY 7.session · 0 SONGS · SAVED 12S AGO"},
      {"duplicates counted once",
       {{"A", 100, 1, 1, 1}, {"A", 100, 1, 1, 1}},
       "A",
       "HISTORY 7.session · 1 SONGS · SAVED 12S AGO | A D1 START 100 END 0 45=0 50=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [played, text] =
        serato::historyResult(serato::decodeSession(session(c.entries)), "7.session", 12);
    EXPECT_EQ(played ? played->title : "", c.played);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Session, NewestFileInTheFolder) {
  testing::FakeClock clock(1'800'000'000.4);
  ScopedClock scoped(clock);
  TempHome home;
  auto files = SeratoFiles::forCurrentUser();
  EXPECT_EQ(files.history().second, "NO HISTORY FOLDER: " + files.historyFolder().string());
  writeText(files.historyFolder() / "notes.txt", "x");
  writeFile(files.historyFolder() / "9.SESSION", session({{"Caps", 1}}));
  EXPECT_EQ(files.history().second, "NO HISTORY SESSION FILE YET");

  writeFile(files.historyFolder() / "2.session", session({{"Older", 50, 2, 1}}));
  writeFile(files.historyFolder() / "1.session", session({{"Newer", 40, 1, 1}}));
  setModified(files.historyFolder() / "2.session", 1'800'000'000.0 - 100);
  setModified(files.historyFolder() / "1.session", 1'800'000'000.0 - 20.4);
  auto [played, text] = files.history();
  ASSERT_TRUE(played);
  EXPECT_EQ(played->title, "Newer");
  EXPECT_EQ(played->artist, "Art Newer");
  EXPECT_EQ(played->deck, 1);
  EXPECT_EQ(played->start, 40);
  EXPECT_EQ(text,
            "HISTORY 1.session · 1 SONGS · SAVED 20S AGO | Newer D1 START 40 END 0 45=0 50=1");

  writeFile(files.historyFolder() / "3.session", {1, 2, 3});
  setModified(files.historyFolder() / "3.session", 1'800'000'000.0);
  auto [none, short_text] = files.history();
  EXPECT_FALSE(none);
  EXPECT_EQ(short_text, "HISTORY 3.session · 0 SONGS · SAVED 0S AGO");

  // Saved 0.3 s ago at .6 of a second: the file time rounds up past the truncated now.
  clock.advance(0.5);
  setModified(files.historyFolder() / "3.session", 1'800'000'000.6);
  EXPECT_EQ(files.history().second, "HISTORY 3.session · 0 SONGS · SAVED 0S AGO");
}

// A FIFO under a reader's file name is not a file to read: never wait for a writer.
TEST(Session, FifoIsNotRead) {
  TempHome home;
  auto files = SeratoFiles::forCurrentUser();
  fs::create_directories(files.historyFolder());
  ASSERT_EQ(mkfifo((files.historyFolder() / "1.session").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(files.libraryFile().c_str(), 0600), 0);
  EXPECT_EQ(files.history().second, "NO HISTORY SESSION FILE YET");
  EXPECT_FALSE(files.libraryJSON());
}

// Only regular files (or links to them) are sessions: anything else under a newer ".session"
// name is passed over, never opened, and the last good session still speaks.
TEST(Session, OddFilesNeverHideAnOlderSession) {
  const std::string kGood =
      "HISTORY 1.session · 1 SONGS · SAVED 100S AGO | Good D1 START 5 END 0 45=0 50=1";
  struct Case {
    const char* name;
    void (*setup)(const fs::path& newer);  // lays out 2.session, newer than 1.session
    std::string expected;
  };
  const Case cases[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, kGood},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, kGood},
      {"link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(mkfifo((p.parent_path() / "pipe").c_str(), 0600), 0);
         fs::create_symlink(p.parent_path() / "pipe", p);
       },
       kGood},
      {"link to nothing",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); }, kGood},
      {"link to a regular file",
       [](const fs::path& p) {
         writeFile(p.parent_path() / "elsewhere", session({{"Linked", 7, 2, 1}}));
         fs::create_symlink(p.parent_path() / "elsewhere", p);
       },
       "HISTORY 2.session · 1 SONGS · SAVED 10S AGO | Linked D2 START 7 END 0 45=0 50=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock(1'800'000'000.4);
    ScopedClock scoped(clock);
    TempHome home;
    auto files = SeratoFiles::forCurrentUser();
    writeFile(files.historyFolder() / "1.session", session({{"Good", 5, 1, 1}}));
    setModified(files.historyFolder() / "1.session", 1'800'000'000.0 - 100);
    const fs::path newer = files.historyFolder() / "2.session";
    c.setup(newer);
    std::error_code ec;
    if (fs::exists(newer, ec)) setModified(newer, 1'800'000'000.0 - 10);
    auto text = within(10, [files] { return files.history().second; });
    ASSERT_TRUE(text) << "the history read did not return";
    EXPECT_EQ(*text, c.expected);
  }
}

// Sparse files of gigabytes under the readers' names are not read, zeros and all.
TEST(Session, HugeFilesAreNotRead) {
  TempHome home;
  auto files = SeratoFiles::forCurrentUser();
  writeFile(files.historyFolder() / "1.session", session({{"Real", 1}}));
  writeFile(files.historyFolder() / "2.session", {});
  fs::resize_file(files.historyFolder() / "2.session", std::uintmax_t{100} << 20);
  setModified(files.historyFolder() / "1.session", 1'700'000'000);
  setModified(files.historyFolder() / "2.session", 1'700'000'100);
  writeFile(files.libraryFile(), {});
  fs::resize_file(files.libraryFile(), std::uintmax_t{3} << 30);
  EXPECT_EQ(files.history().second, "NO HISTORY SESSION FILE YET");
  EXPECT_FALSE(files.libraryJSON());
}

// Distinct row ids per real session file (Serato writes whole sessions twice).
TEST(Session, RealFiles) {
  struct Case {
    const char* file;
    std::size_t entries;  // titled entries after merging copies
    int width;            // of the time fields
  };
  const Case cases[] = {
      {"mookiejones__serato_js/_Serato_/History/Sessions/5198.session", 1640, 8},
      {"mookiejones__serato_js/_Serato_/History/Sessions/1.session", 52, 8},
      {"mookiejones__serato_js/_Serato_/History/Sessions/16622.session", 439, 8},
      {"hailglez2022__252/_Serato_/History/Sessions/14.session", 23, 8},
      {"ign3ous__serato/History/Sessions/2150.session", 16, 4},
      {"ign3ous__serato/History/Sessions/61.session", 4, 4},
  };
  if (!requireSamples()) return;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes bytes = readSample(c.file);
    ASSERT_FALSE(bytes.empty());
    auto entries = serato::decodeSession(bytes);
    EXPECT_EQ(entries.size(), c.entries);
    // Times read as Unix seconds of their era whatever the field width.
    int64_t low = c.width == 4 ? 1'200'000'000 : 1'500'000'000;
    for (const auto& e : entries) {
      EXPECT_GT(e.start, low);
      EXPECT_LT(e.start, 1'700'000'000);
      EXPECT_TRUE(e.deck == 1 || e.deck == 2);
      EXPECT_TRUE(e.rowIdPresent);
    }
  }
}

}  // namespace
}  // namespace vantrel
