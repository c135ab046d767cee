#include "serato/query.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "helpers.h"
#include "serato/database.h"

namespace vantrel {
namespace {

using namespace vantrel::testing;
using SeratoDB::query;
using SeratoDB::rowsJSON;

std::string run(const fs::path& file, std::string_view sql, int64_t limit = 200) {
  auto rows = query(file, sql, limit);
  return rows ? rowsJSON(*rows) : "null";
}

TEST(Query, StatementsAndValues) {
  TempHome home;
  fs::path db = home.serato() / "test.sqlite";
  exec(db,
       "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n);"
       "INSERT INTO t VALUES (1, 1.5, 'x', x'000102030405060708090a0b', NULL);"
       "INSERT INTO t VALUES (2, -2.0, '', x'', NULL);"
       "INSERT INTO t VALUES (3, 0.1, 'é', NULL, NULL);");
  struct Case {
    const char* name;
    const char* sql;
    int64_t limit;
    const char* expected;
  };
  const Case cases[] = {
      {"lower case with leading blanks and line breaks", " \n\t select 1 as a \r\n", 200,
       R"([{"a":"1"}])"},
      {"unicode white space trimmed", "\u00A0select 1 as a\u2028", 200, R"([{"a":"1"}])"},
      {"table info in any case", "pragma TABLE_info(t)", 1,
       R"([{"cid":"0","name":"i","type":"INTEGER","notnull":"0","dflt_value":"","pk":"0"}])"},
      {"other pragma", "PRAGMA user_version", 200, "null"},
      {"with", "WITH x AS (SELECT 1) SELECT * FROM x", 200, "null"},
      {"explain", "EXPLAIN SELECT 1", 200, "null"},
      {"empty", "  \n ", 200, "null"},
      {"insert", "INSERT INTO t VALUES (9,9,9,9,9)", 200, "null"},
      {"same column name twice", "select 1 as a, 2 as a", 200, R"([{"a":"2"}])"},
      {"value conversions", "SELECT * FROM t ORDER BY i", 200,
       R"([{"i":"1","r":"1.5","s":"x","b":"<blob 12>","n":""},)"
       R"({"i":"2","r":"-2.0","s":"","b":"<blob 0>","n":""},)"
       R"({"i":"3","r":"0.1","s":"é","b":"","n":""}])"},
      {"invalid UTF-8 replaced", "SELECT CAST(x'41ff42' AS TEXT) AS v", 200,
       "[{\"v\":\"A\xEF\xBF\xBD"
       "B\"}]"},
      {"limit cuts", "SELECT i FROM t ORDER BY i", 2, R"([{"i":"1"},{"i":"2"}])"},
      {"limit 0", "SELECT i FROM t", 0, "[]"},
      {"negative limit", "SELECT i FROM t", -5, "[]"},
      {"no rows", "SELECT i FROM t WHERE i > 10", 200, "[]"},
      {"unknown table", "SELECT * FROM nope", 200, "null"},
      {"syntax error", "SELECT FROM", 200, "null"},
      {"only the first statement", "select count(*) as c from t; delete from t", 200,
       R"([{"c":"3"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(db, c.sql, c.limit), c.expected);
  }
  EXPECT_EQ(run(db, "select count(*) as c from t"), R"([{"c":"3"}])");  // nothing was deleted
}

// The rows by position (the index's read) hold what query's rows hold, in column order, under
// the same checks and limits; a name given twice is two values.
TEST(Query, ValuesByPosition) {
  TempHome home;
  fs::path db = home.serato() / "test.sqlite";
  exec(db,
       "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n);"
       "INSERT INTO t VALUES (1, 1.5, 'x', x'000102030405060708090a0b', NULL);"
       "INSERT INTO t VALUES (2, -2.0, '', x'', NULL);"
       "INSERT INTO t VALUES (3, 0.1, CAST(x'41ff42' AS TEXT), NULL, NULL);");
  auto positional = [&db](std::string_view sql, int64_t limit, SeratoDB::QueryLimits limits) {
    std::string out = "[";
    const bool read = SeratoDB::eachValues(
        db, sql, limit, limits, [&out](std::span<const std::string_view> values) {
          out += out.size() > 1 ? ",[" : "[";
          for (std::size_t i = 0; i < values.size(); ++i) {
            out += (i ? ",\"" : "\"") + std::string(values[i]) + "\"";
          }
          out += "]";
        });
    return read ? out + "]" : std::string("null");
  };
  struct Case {
    const char* name;
    const char* sql;
    int64_t limit;
    SeratoDB::QueryLimits limits;
    const char* expected;
  };
  const Case cases[] = {
      {"value conversions", "SELECT * FROM t ORDER BY i", 200, SeratoDB::kReaderLimits,
       "[[\"1\",\"1.5\",\"x\",\"<blob 12>\",\"\"],[\"2\",\"-2.0\",\"\",\"<blob 0>\",\"\"],"
       "[\"3\",\"0.1\",\"A\xEF\xBF\xBD"
       "B\",\"\",\"\"]]"},
      {"same column name twice", "select 1 as a, 2 as a", 200, SeratoDB::kReaderLimits,
       R"([["1","2"]])"},
      {"limit cuts", "SELECT i FROM t ORDER BY i", 2, SeratoDB::kReaderLimits, R"([["1"],["2"]])"},
      {"limit 0", "SELECT i FROM t", 0, SeratoDB::kReaderLimits, "[]"},
      {"no rows", "SELECT i FROM t WHERE i > 10", 200, SeratoDB::kReaderLimits, "[]"},
      {"unknown table", "SELECT * FROM nope", 200, SeratoDB::kReaderLimits, "null"},
      {"insert", "INSERT INTO t VALUES (9,9,9,9,9)", 200, SeratoDB::kReaderLimits, "null"},
      // [{"v":"n"},{"v":"xx..."}] with 995 x: 1,015 bytes as JSON.
      {"answer within its budget",
       "SELECT 'n' AS v UNION ALL SELECT printf('%.*c', 995, 'x')",
       200,
       {5, 1015},
       nullptr},
      {"answer over its budget",
       "SELECT 'n' AS v UNION ALL SELECT printf('%.*c', 995, 'x')",
       200,
       {5, 1014},
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.expected) {
      EXPECT_EQ(positional(c.sql, c.limit, c.limits), c.expected);
    } else {
      EXPECT_EQ(positional(c.sql, c.limit, c.limits),
                "[[\"n\"],[\"" + std::string(995, 'x') + "\"]]");
    }
    // The same budget test as the row objects'.
    EXPECT_EQ(positional(c.sql, c.limit, c.limits) == "null",
              !SeratoDB::query(db, c.sql, c.limit, c.limits).has_value());
  }
  EXPECT_EQ(positional("SELECT i FROM t", 10, SeratoDB::kReaderLimits).size(), 19u);
  EXPECT_EQ(run(db, "SELECT count(*) AS c FROM t"), R"([{"c":"3"}])");  // nothing was written
}

TEST(Query, FileMustLieInsideTheRoots) {
  TempHome home;
  const std::string select = "SELECT 1 AS a";
  exec(home.serato() / "lib.sqlite", "CREATE TABLE t(a)");
  exec(home.master(), "CREATE TABLE t(a)");
  exec(home.path() / "Music" / "_Serato_Backup" / "x.sqlite", "CREATE TABLE t(a)");
  exec(home.path() / "outside.sqlite", "CREATE TABLE t(a)");
  exec(home.path() / "elsewhere" / "real.sqlite", "CREATE TABLE t(a)");
  // A link inside the library folder that leads outside both roots.
  fs::create_symlink(home.path() / "outside.sqlite", home.serato() / "link.sqlite");
  fs::create_directory_symlink(home.path() / "elsewhere", home.serato() / "linkdir");
  // A link that stays inside the roots.
  fs::create_symlink(home.master(), home.serato() / "master-link.sqlite");

  struct Case {
    const char* name;
    fs::path file;
    bool allowed;
  };
  const Case cases[] = {
      {"library folder", home.serato() / "lib.sqlite", true},
      {"support folder", home.master(), true},
      {"dot-dot from library into support",
       home.serato() / ".." / ".." / "Library" / "Application Support" / "Serato" / "Library" /
           "master.sqlite",
       true},
      {"dot-dot out of both roots", home.serato() / ".." / ".." / "outside.sqlite", false},
      {"sibling that only begins like a root",
       home.path() / "Music" / "_Serato_Backup" / "x.sqlite", false},
      {"outside", home.path() / "outside.sqlite", false},
      {"file link leading outside", home.serato() / "link.sqlite", false},
      {"folder link leading outside", home.serato() / "linkdir" / "real.sqlite", false},
      {"link staying inside", home.serato() / "master-link.sqlite", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.file, select), c.allowed ? R"([{"a":"1"}])" : "null");
  }
}

TEST(Query, RootThatIsALinkStillWorks) {
  TempHome home;
  fs::path drive = home.path() / "drive" / "_Serato_";
  exec(drive / "lib.sqlite", "CREATE TABLE t(a); INSERT INTO t VALUES ('x')");
  fs::create_directories(home.path() / "Music");
  fs::create_directory_symlink(drive, home.serato());
  EXPECT_EQ(run(home.serato() / "lib.sqlite", "SELECT a FROM t"), R"([{"a":"x"}])");
}

TEST(Query, PathsThatNeedEncodingInTheUri) {
  TempHome home;
  fs::path db = home.serato() / "Crates & Co #1?" / "é x%20.sqlite";
  exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES ('ok')");
  EXPECT_EQ(run(db, "SELECT a FROM t"), R"([{"a":"ok"}])");
}

TEST(Query, MissingFileIsNotCreated) {
  TempHome home;
  fs::create_directories(home.serato());
  EXPECT_EQ(run(home.serato() / "missing.sqlite", "SELECT 1"), "null");
  EXPECT_FALSE(fs::exists(home.serato() / "missing.sqlite"));
}

// A connection of the test's own, standing in for Serato: kept open while the reader reads.
using Writer = std::shared_ptr<sqlite3>;

Writer openWriter(const fs::path& db, const std::string& sql) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(db.c_str(), &raw) != SQLITE_OK) throw std::runtime_error("open writer");
  Writer w(raw, [](sqlite3* c) { sqlite3_close_v2(c); });
  char* error = nullptr;
  if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "";
    sqlite3_free(error);
    throw std::runtime_error("writer: " + message);
  }
  return w;
}

TEST(Query, ReadsRowsOnlyInTheWriteAheadLog) {
  TempHome home;
  fs::path db = home.master();
  exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  // A writer keeps the log from being checkpointed away, as while Serato runs, and holds a
  // transaction open whose rows must not be read.
  Writer writer = openWriter(db,
                             "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2);"
                             "BEGIN; INSERT INTO t VALUES (3), (4);");
  ASSERT_TRUE(fs::exists(db.string() + "-wal"));
  ASSERT_TRUE(fs::exists(db.string() + "-shm"));
  const Listing before = listing(home.support());
  EXPECT_EQ(run(db, "SELECT count(*) AS n FROM t"), R"([{"n":"2"}])");
  EXPECT_EQ(listing(home.support()), before);  // the log index is read, never written
}

// Serato's folders hold files that block, vanish or change while the reader looks: every read
// returns within its bounds, and leaves every file as it found it.
TEST(Query, FilesThatBlockOrChange) {
  const std::string kCommitted = R"([{"n":"1"}])";
  struct Case {
    const char* name;
    // Lays out lib.sqlite and its companions; what it returns stays alive during the read.
    std::function<Writer(const fs::path& db)> setup;
    std::string expected;
  };
  auto fifo = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    if (mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  };
  auto table = [](const fs::path& db) {
    exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES (1)");
    return Writer();
  };
  // Rows committed only to a log whose index file is then gone, as after a crash.
  auto orphanedLog = [](const fs::path& db, bool keepIndex) {
    fs::path other = db.parent_path() / "other.sqlite";
    exec(other, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1)");
    Writer w = openWriter(other, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2)");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (!keepIndex && std::string(suffix) == "-shm") continue;
      fs::copy_file(other.string() + suffix, db.string() + suffix);
    }
    w.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(other.string() + suffix);
    return Writer();
  };
  const Case cases[] = {
      {"FIFO at the database", [&](const fs::path& db) { return fifo(db), Writer(); }, "null"},
      {"folder at the database",
       [](const fs::path& db) { return fs::create_directories(db), Writer(); }, "null"},
      {"link to a FIFO",
       [&](const fs::path& db) {
         fifo(db.parent_path() / "pipe");
         fs::create_symlink(db.parent_path() / "pipe", db);
         return Writer();
       },
       "null"},
      // A log or index that is no file is passed over: the database file's committed rows are
      // read, and nothing is opened that could block.
      {"FIFO as the log",
       [&](const fs::path& db) { return table(db), fifo(db.string() + "-wal"), Writer(); },
       kCommitted},
      {"FIFO as the log index",
       [&](const fs::path& db) { return table(db), fifo(db.string() + "-shm"), Writer(); },
       kCommitted},
      {"FIFO as the log and as its index",
       [&](const fs::path& db) {
         table(db);
         fifo(db.string() + "-wal");
         return fifo(db.string() + "-shm"), Writer();
       },
       kCommitted},
      {"FIFO as the log of a database in log mode",
       [&](const fs::path& db) {
         exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1)");
         return fifo(db.string() + "-wal"), Writer();
       },
       kCommitted},
      {"folder as the log index",
       [&](const fs::path& db) {
         table(db);
         return fs::create_directories(db.string() + "-shm"), Writer();
       },
       kCommitted},
      // The log is read through an index in memory, as when the index is missing.
      {"FIFO as the index of a log with rows",
       [&](const fs::path& db) {
         orphanedLog(db, false);
         return fifo(db.string() + "-shm"), Writer();
       },
       R"([{"n":"2"}])"},
      {"FIFO as the log beside a journal",
       [&](const fs::path& db) {
         table(db);
         writeText(db.string() + "-journal", "");
         return fifo(db.string() + "-wal"), Writer();
       },
       "null"},
      {"FIFO as the journal",
       [&](const fs::path& db) { return table(db), fifo(db.string() + "-journal"), Writer(); },
       "null"},
      {"half-written database",
       [](const fs::path& db) {
         writeText(db, std::string("SQLite format 3\0", 16) + std::string(84, '\x07'));
         return Writer();
       },
       "null"},
      // A read-only open of an empty file deletes the log beside it.
      {"empty database beside a log",
       [](const fs::path& db) {
         writeText(db, "");
         writeText(db.string() + "-wal", std::string(4096, 'x'));
         return Writer();
       },
       "null"},
      // The index is made in memory, never in Serato's folder; the log's rows are read.
      {"log without its index", [&](const fs::path& db) { return orphanedLog(db, false); },
       R"([{"n":"2"}])"},
      // Such a writer keeps its index in its own memory and the database locked.
      {"writer holding the log in exclusive mode",
       [&](const fs::path& db) {
         exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1)");
         return openWriter(db, "PRAGMA locking_mode=EXCLUSIVE; INSERT INTO t VALUES (2)");
       },
       "null"},
      {"log with an index no one holds", [&](const fs::path& db) { return orphanedLog(db, true); },
       R"([{"n":"2"}])"},
      {"writer holding a transaction",
       [&](const fs::path& db) {
         table(db);
         return openWriter(db, "BEGIN; INSERT INTO t VALUES (2)");
       },
       kCommitted},
      // Its pages are already in the file: a locked read waits out the busy timeout and gives
      // nothing rather than rows that were never committed.
      {"writer whose transaction spilled into the file",
       [&](const fs::path& db) {
         table(db);
         exec(db, "CREATE TABLE big(b)");
         return openWriter(db,
                           "PRAGMA cache_size=10; BEGIN; INSERT INTO t VALUES (2);"
                           "INSERT INTO big SELECT randomblob(100) FROM (WITH RECURSIVE c(i) AS "
                           "(SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<20000) SELECT i FROM c)");
       },
       "null"},
      {"hot journal of a writer that died",
       [&](const fs::path& db) {
         table(db);
         exec(db, "CREATE TABLE big(b)");
         fs::path copy = db.parent_path() / "copy";
         Writer w = openWriter(db,
                               "PRAGMA cache_size=10; BEGIN; INSERT INTO t VALUES (2);"
                               "INSERT INTO big SELECT randomblob(100) FROM (WITH RECURSIVE c(i) "
                               "AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<20000) SELECT i "
                               "FROM c)");
         fs::copy_file(db, copy);
         fs::copy_file(db.string() + "-journal", copy.string() + "-journal");
         w.reset();
         fs::rename(copy, db);
         fs::rename(copy.string() + "-journal", db.string() + "-journal");
         return Writer();
       },
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path db = home.serato() / "lib.sqlite";
    fs::create_directories(home.serato());
    Writer writer = c.setup(db);
    const Listing before = listing(home.serato());
    auto result = within(10, [db] { return run(db, "SELECT count(*) AS n FROM t"); });
    ASSERT_TRUE(result) << "the read did not return";
    EXPECT_EQ(*result, c.expected);
    EXPECT_EQ(listing(home.serato()), before);
  }
}

// Open file descriptors of this process.
std::size_t openFiles() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A row that fails to convert (out of memory) must not leave the connection open.
TEST(Query, ConnectionClosedWhenARowThrows) {
  TempHome home;
  fs::path db = home.serato() / "lib.sqlite";
  exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES (1), (2)");
  const std::size_t before = openFiles();
  for (int i = 0; i < 20; ++i) {
    EXPECT_THROW(SeratoDB::eachRow(db, "SELECT a FROM t", 10, {}, SeratoDB::kReaderLimits,
                                   [](SeratoDB::Row&&) { throw std::bad_alloc(); }),
                 std::bad_alloc);
  }
  EXPECT_EQ(openFiles(), before);
  EXPECT_EQ(run(db, "SELECT count(*) AS n FROM t"), R"([{"n":"2"}])");
}

// One connection serves an operation's statements: each statement's limits are its own, so a
// statement stopped by its deadline or budget leaves the next one on the connection unbounded.
TEST(Query, DatabaseRunsStatementsUnderTheirOwnLimits) {
  TempHome home;
  fs::path file = home.serato() / "lib.sqlite";
  exec(file, "CREATE TABLE t(a); INSERT INTO t VALUES ('row')");
  const std::string endless =
      "SELECT * FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT "
      "max(x) AS m FROM c)";
  const std::string bounded =
      "SELECT * FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE "
      "x<200000) SELECT max(x) AS m FROM c)";
  SeratoDB::Database db(file);
  ASSERT_TRUE(db.isOpen());
  auto answer = [&db](const std::string& sql, SeratoDB::QueryLimits limits) -> std::string {
    auto rows = db.query(sql, 10, limits);
    return rows ? SeratoDB::rowsJSON(*rows) : "null";
  };
  struct Case {
    const char* name;
    std::string sql;
    SeratoDB::QueryLimits limits;
    const char* expected;
  };
  const Case cases[] = {
      {"stopped at its deadline", endless, {0.2, 0}, "null"},
      {"no deadline after one", bounded, {0, 0}, R"([{"m":"200000"}])"},
      {"an answer over its budget", "SELECT printf('%.*c', 995, 'x') AS v", {5, 1000}, "null"},
      // Under a stale length limit the value would come back NULL.
      {"no budget after one",
       "SELECT length(printf('%.*c', 5000, 'x')) AS v",
       {5, 0},
       R"([{"v":"5000"}])"},
      {"no limits at all",
       "SELECT length(printf('%.*c', 5000, 'x')) AS v",
       {0, 0},
       R"([{"v":"5000"}])"},
      {"writes stay refused", "DELETE FROM t", {5, 0}, "null"},
      {"the table is unchanged", "SELECT a FROM t", {5, 0}, R"([{"a":"row"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = within(30, [&] { return answer(c.sql, c.limits); });
    ASSERT_TRUE(got) << "no answer";
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(Query, DatabaseThatMayNotBeOpened) {
  TempHome home;
  fs::path outside = home.path() / "lib.sqlite";
  exec(outside, "CREATE TABLE t(a); INSERT INTO t VALUES (1)");
  fs::path inside = home.serato() / "lib.sqlite";
  exec(inside, "CREATE TABLE t(a); INSERT INTO t VALUES (1)");
  ASSERT_EQ(mkfifo((inside.string() + "-journal").c_str(), 0600), 0);
  for (const fs::path& file : {outside, inside, home.serato() / "missing.sqlite"}) {
    SCOPED_TRACE(file.string());
    auto closed = within(10, [&file] {
      SeratoDB::Database db(file);
      return !db.isOpen() && !db.query("SELECT 1 AS x", 10, SeratoDB::kReaderLimits);
    });
    ASSERT_TRUE(closed) << "the open waited";
    EXPECT_TRUE(*closed);
  }
  EXPECT_FALSE(fs::exists(home.serato() / "missing.sqlite"));
}

}  // namespace
}  // namespace vantrel
