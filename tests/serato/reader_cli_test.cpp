#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "helpers.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using encode::chunk;
using encode::concat;
using encode::field;
using encode::text;
using nlohmann::json;

struct Result {
  int status;
  std::string out;
};

// Runs vantrel-inspect with --home and the arguments; standard error is dropped.
Result inspect(const fs::path& home, const std::string& args) {
  std::string command = std::string("'") + VANTREL_INSPECT + "' --home '" + home.string() + "' " +
                        args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Inspect, EmptyHome) {
  TempHome home;
  struct Case {
    const char* args;
    const char* out;
  };
  const Case cases[] = {
      {"library", "null\n"},
      {"decks", "null\n"},
      {"history", "{\"played\":null,\"text\":\"NO HISTORY FOLDER: "},
      {"diagnostics", "{\"text\":\"DATABASE V2 SAVED ? AGO ¶ NO SQLITE DATABASE FOUND"},
      {"sql x.sqlite 'select 1'", "null\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = inspect(home.path(), c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
  }
}

TEST(Inspect, ReadsAHome) {
  TempHome home;
  writeFile(home.serato() / "database V2", chunk("otrk", chunk("tsng", text("Song"))));
  writeFile(
      home.serato() / "History" / "Sessions" / "1.session",
      chunk("oent", chunk("adat", concat({field(6, text("Played")), field(31, {0, 0, 0, 2})}))));
  exec(home.master(),
       std::string(kMasterSchema) +
           "INSERT INTO history_entry (id, session_id, deck, start_time, end_time, name, artist, "
           "asset_id, file_name) VALUES (3, 1, '1', 100, -1, 'On deck', 'Art', 9, 'f.mp3');");

  json library = json::parse(inspect(home.path(), "library").out);
  EXPECT_EQ(library["tracks"], json::parse(R"([{"tsng":"Song"}])"));
  // The form the page is sent.
  json columns = json::parse(inspect(home.path(), "library --columns").out);
  EXPECT_EQ(columns["n"], 1);
  EXPECT_EQ(columns["cols"], json::parse(R"({"tsng":["Song"]})"));

  json decks = json::parse(inspect(home.path(), "decks").out);
  EXPECT_EQ(
      decks["onDecks"],
      json::parse(
          R"({"1":{"title":"On deck","artist":"Art","start":100,"id":3,"assetId":9,"file":"f.mp3"}})"));
  EXPECT_EQ(decks["fallbackDeck"], 1);

  json history = json::parse(inspect(home.path(), "history").out);
  EXPECT_EQ(history["played"], json::parse(R"({"title":"Played","artist":"","deck":2,"start":0})"));

  EXPECT_EQ(inspect(home.path(),
                    "sql '../../Library/Application Support/Serato/Library/master.sqlite' "
                    "'select id from history_entry' 5")
                .out,
            "[{\"id\":\"3\"}]\n");
}

// A home with two drives: the library printed is the merged one, in both forms, and the
// diagnostics name the drives.
TEST(Inspect, ReadsTheLibraryOfEveryDrive) {
  TempHome home;
  writeFile(home.serato() / "database V2", chunk("otrk", chunk("tsng", text("Home"))));
  writeFile(home.drives() / "USB" / "_Serato_" / "database V2",
            chunk("otrk", concat({chunk("tsng", text("Stick")), chunk("pfil", text("a.mp3"))})));
  writeFile(home.drives() / "DISK" / "_Serato_" / "database V2",
            chunk("otrk", chunk("tsng", text("Disk"))));

  json library = json::parse(inspect(home.path(), "library").out);
  EXPECT_EQ(library["tracks"],
            json::parse(R"([{"tsng":"Home"},{"tsng":"Disk"},{"tsng":"Stick","pfil":"a.mp3"}])"));
  json columns = json::parse(inspect(home.path(), "library --columns").out);
  EXPECT_EQ(columns["n"], 3);
  EXPECT_EQ(columns["cols"]["tsng"], json::parse(R"(["Home","Disk","Stick"])"));
  EXPECT_EQ(columns["mtime"], library["mtime"]);
  const std::string diagnostics = json::parse(inspect(home.path(), "diagnostics").out)["text"];
  EXPECT_NE(diagnostics.find("LIBRARY DRIVES: " + (home.drives() / "DISK").string()),
            std::string::npos)
      << diagnostics;

  // A damaged drive is left out; an extra folder (as the settings give the program) joins.
  encode::Bytes cut = chunk("otrk", chunk("tsng", text("Bad")));
  cut.resize(cut.size() - 2);
  writeFile(home.drives() / "BAD" / "_Serato_" / "database V2", cut);
  writeFile(home.path() / "gig" / "_Serato_" / "database V2",
            chunk("otrk", chunk("tsng", text("Gig"))));
  const std::string extra = " --extra-folder '" + (home.path() / "gig").string() + "'";
  columns = json::parse(inspect(home.path(), "library --columns" + extra).out);
  EXPECT_EQ(columns["cols"]["tsng"], json::parse(R"(["Home","Disk","Stick","Gig"])"));
  const std::string told = json::parse(inspect(home.path(), "diagnostics" + extra).out)["text"];
  EXPECT_NE(told.find((home.drives() / "BAD").string() + " (DATABASE V2 UNFINISHED, LEFT OUT)"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find((home.path() / "gig").string() + " (DATABASE V2 SAVED"), std::string::npos)
      << told;
  for (const char* bad : {"library --extra-folder", "library --extra-folder gig",
                          "diagnostics --extra-folder /x y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(inspect(home.path(), bad).status, 2);
  }
}

// FIFOs where Serato's files belong: every command answers at once, as for missing files.
TEST(Inspect, FifosAnswerAtOnce) {
  TempHome home;
  for (const fs::path& p :
       {home.master(), home.serato() / "database V2",
        home.serato() / "History" / "Sessions" / "1.session", home.serato() / "lib.sqlite"}) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << p;
  }
  struct Case {
    const char* args;
    const char* out;
  };
  const Case cases[] = {
      {"decks", "null\n"},
      {"library", "null\n"},
      {"history", "{\"played\":null,\"text\":\"NO HISTORY SESSION FILE YET\"}\n"},
      {"sql lib.sqlite 'select 1'", "null\n"},
      {"diagnostics", "{\"text\":\"DATABASE V2 SAVED "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const fs::path h = home.path();
    const std::string args = c.args;
    auto r = within(30, [h, args] { return inspect(h, args); });
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->out.rfind(c.out, 0), 0u) << r->out;
  }
}

// An answer of gigabytes (a cross join of 1,000 rows of 1 KB, a million rows asked for) under a
// memory limit: the page's budget ends the read, the tool answers null; it never aborts.
TEST(Inspect, AHugeAnswerStopsAtThePagesBudget) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory alone needs more address space than the limit";
#endif
  TempHome home;
  exec(home.serato() / "big.sqlite",
       "CREATE TABLE t (v TEXT); WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
       "WHERE x < 1000) INSERT INTO t SELECT printf('%01000d', x) FROM c;");
  const std::string command = "ulimit -v 1000000; '" + std::string(VANTREL_INSPECT) + "' --home '" +
                              home.path().string() +
                              "' sql big.sqlite 'SELECT a.v, b.v AS w FROM t a, t b' 1000000";
  auto r = within(60, [command] {
    FILE* p = popen(("sh -c \"" + command + "\" 2>/dev/null").c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    const int status = pclose(p);
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  });
  ASSERT_TRUE(r) << "no answer";
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "null\n");
}

TEST(Inspect, BadCalls) {
  TempHome home;
  for (const char* args : {"sql", "sql onlyfile", "sql f q 12x", "sql f q 1 extra", "library extra",
                           "library --columns extra", "nosuch"}) {
    SCOPED_TRACE(args);
    Result r = inspect(home.path(), args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vantrel
