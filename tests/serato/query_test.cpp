#include "serato/query.h"

#include <gtest/gtest.h>

#include "helpers.h"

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

TEST(Query, ReadsRowsOnlyInTheWriteAheadLog) {
  TempHome home;
  fs::path db = home.master();
  exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(a); INSERT INTO t VALUES (1);");
  // Keep a writer open so the log is not checkpointed away, as while Serato runs.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  sqlite3_exec(writer, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2);", nullptr, nullptr,
               nullptr);
  ASSERT_TRUE(fs::exists(db.string() + "-wal"));
  EXPECT_EQ(run(db, "SELECT count(*) AS n FROM t"), R"([{"n":"2"}])");
  sqlite3_close(writer);
}

TEST(Query, PageScript) {
  TempHome home;
  exec(home.serato() / "lib.sqlite", "CREATE TABLE t(a); INSERT INTO t VALUES ('x\"y')");
  const std::string prefix = "window.Dravio && window.Dravio.sqlResult && window.Dravio.sqlResult(";
  EXPECT_EQ(SeratoDB::pageSqlScript(7, "lib.sqlite", "select a from t", 200),
            prefix + R"(7, [{"a":"x\"y"}]))");
  EXPECT_EQ(SeratoDB::pageSqlScript(8, "/lib.sqlite", "select a from t", 0), prefix + "8, [])");
  EXPECT_EQ(SeratoDB::pageSqlScript(9, "lib.sqlite", "", 200), prefix + "9, null)");
  EXPECT_EQ(SeratoDB::pageSqlScript(0, "../../../etc/passwd", "select 1", 200),
            prefix + "0, null)");
}

}  // namespace
}  // namespace vantrel
