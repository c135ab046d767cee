#include "serato/diagnostics.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "helpers.h"
#include "serato/query.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;

// A valid SQLite file of at least 512 bytes.
void database(const fs::path& file) { exec(file, "CREATE TABLE t(a)"); }

class Diagnostics : public ::testing::Test {
 protected:
  testing::FakeClock clock_{2'000'000'000.0};
  ScopedClock scoped_{clock_};
  TempHome home_;
  SeratoDB::DatabaseDiscovery discovery_;
};

TEST_F(Diagnostics, FindsDatabases) {
  const fs::path lib = home_.serato();
  database(home_.master());
  database(lib / "noext");
  database(lib / "a" / "b" / "c" / "deep.db");          // 4 levels below the root
  database(lib / "a" / "b" / "c" / "d" / "deeper.db");  // 5 levels
  database(lib / "Crates" / "hidden.db");
  database(lib / "x" / "Subcrates" / "y" / "hidden.sqlite");
  database(lib / "my.SQLite.bak");                      // name contains sqlite
  database(lib / "other.txt");                          // not an accepted extension
  writeFile(lib / "fake.db", encode::Bytes(600, 'x'));  // no header
  writeFile(lib / "small.db", encode::Bytes(511, 0));
  std::string tail(500, '\0');
  writeText(lib / "tiny.db", std::string("SQLite format 3") + tail.substr(0, 496));  // 511 bytes
  // WAL companions are never listed.
  exec(home_.master(), "PRAGMA journal_mode=WAL");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(home_.master().c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (1)", nullptr, nullptr,
               nullptr);
  ASSERT_TRUE(fs::exists(home_.master().string() + "-wal"));
  setModified(lib / "noext", 2'000'000'000.0 - 10);
  setModified(home_.master(), 2'000'000'000.0 - 5);
  setModified(lib / "a" / "b" / "c" / "deep.db", 2'000'000'000.0 - 50);
  setModified(lib / "my.SQLite.bak", 2'000'000'000.0 - 40);

  std::vector<fs::path> expected = {home_.master(), lib / "noext", lib / "my.SQLite.bak",
                                    lib / "a" / "b" / "c" / "deep.db"};
  EXPECT_EQ(SeratoDB::findDatabases(discovery_), expected);
  const std::string text = SeratoDB::diagnostics(discovery_);
  EXPECT_NE(text.find("master.sqlite 0MB (5s ago, WAL "), std::string::npos) << text;
  EXPECT_NE(text.find(" ago): t[1]"), std::string::npos) << text;  // the row only in the log
  sqlite3_close(writer);

  // Cached for 600 seconds of the monotonic clock: a new database shows up only after that,
  // and steps of the system time (an hour on, a day back) neither end nor stretch the wait.
  database(lib / "new.sqlite");
  clock_.set(2'000'000'000.0 + 3600);
  clock_.advance(599);
  EXPECT_EQ(SeratoDB::findDatabases(discovery_).size(), 4u);
  clock_.set(2'000'000'000.0 - 86400);
  clock_.advance(2);
  EXPECT_EQ(SeratoDB::findDatabases(discovery_).size(), 5u);
}

// Only a leading home path becomes "~": a folder further down named like the home stays.
TEST_F(Diagnostics, HomeStrippedAtTheStartOnly) {
  fs::path nested = home_.serato() / home_.path().relative_path() / "hits.sqlite";
  database(nested);
  const std::string text = SeratoDB::diagnostics(discovery_);
  const std::string expected =
      "DB ~/Music/_Serato_/" + home_.path().relative_path().string() + "/hits.sqlite 0MB";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// FIFOs and folders named like databases are neither waited on nor listed.
TEST_F(Diagnostics, FilesThatBlock) {
  const fs::path lib = home_.serato();
  fs::create_directories(lib);
  ASSERT_EQ(mkfifo((lib / "pipe.sqlite").c_str(), 0600), 0);
  fs::create_symlink(lib / "pipe.sqlite", lib / "link.db");
  fs::create_directories(lib / "folder.sqlite");
  database(lib / "real.sqlite");
  auto found = within(20, [this] { return SeratoDB::findDatabases(discovery_); });
  ASSERT_TRUE(found) << "the walk did not return";
  EXPECT_EQ(*found, std::vector<fs::path>{lib / "real.sqlite"});
  for (const char* name : {"pipe.sqlite", "link.db", "folder.sqlite"}) {
    SCOPED_TRACE(name);
    auto header = within(20, [&] { return SeratoDB::isSQLiteFile(lib / name); });
    ASSERT_TRUE(header) << "the header test did not return";
    EXPECT_FALSE(*header);
  }
}

TEST_F(Diagnostics, HeaderTest) {
  database(home_.path() / "ok.sqlite");
  writeText(home_.path() / "short", "SQLite format 3");  // 15 bytes
  writeText(home_.path() / "wrong", "SQLite format 4 and more");
  EXPECT_TRUE(SeratoDB::isSQLiteFile(home_.path() / "ok.sqlite"));
  EXPECT_FALSE(SeratoDB::isSQLiteFile(home_.path() / "short"));
  EXPECT_FALSE(SeratoDB::isSQLiteFile(home_.path() / "wrong"));
  EXPECT_FALSE(SeratoDB::isSQLiteFile(home_.path() / "missing"));
}

TEST_F(Diagnostics, NothingFound) {
  EXPECT_EQ(SeratoDB::diagnostics(discovery_),
            "DATABASE V2 SAVED ? AGO ¶ NO SQLITE DATABASE FOUND IN _SERATO_ OR APPLICATION "
            "SUPPORT/SERATO");
}

TEST_F(Diagnostics, DescribesTablesColumnsAndSamples) {
  writeText(home_.serato() / "database V2", "x");
  setModified(home_.serato() / "database V2", 2'000'000'000.0 - 7200);
  const std::string longValue(50, 'v');
  exec(home_.master(),
       "CREATE TABLE history_entry(id INTEGER PRIMARY KEY, b TEXT, a TEXT);"
       "INSERT INTO history_entry VALUES (1, 'one', 'x'), (2, 'two', 'y'), (3, '" +
           longValue +
           "', 'z');"
           "CREATE TABLE asset(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO asset VALUES (1, "
           "'n');"
           "CREATE TABLE config(k); CREATE TABLE \"we\"\"ird\"(q);"
           "INSERT INTO \"we\"\"ird\" VALUES (1), (2);");
  setModified(home_.master(), 2'000'000'000.0 - 30);
  EXPECT_EQ(SeratoDB::diagnostics(discovery_),
            "DATABASE V2 SAVED 2h AGO ¶ DB ~/Library/Application "
            "Support/Serato/Library/master.sqlite 0MB (30s "
            "ago): asset[1](id,name) config[0] history_entry[3](id,b,a) ‹a=z b=" +
                std::string(40, 'v') + " id=3› ‹a=y b=two id=2› we\"ird[2]");
}

}  // namespace
}  // namespace vantrel
