// The page's "sql" request as the page gets it: the query run on a file below Serato's folder
// and answered with exactly one sqlResult text.

#include <gtest/gtest.h>

#include <string>

#include "bridge/bridge.h"
#include "support/sqlite_file.h"
#include "support/temp_home.h"
#include "support/within.h"

namespace vantrel::testing {
namespace {

const std::string kSqlResult =
    "window.Dravio && window.Dravio.sqlResult && window.Dravio.sqlResult(";

// The page call answering request `id`, as the bridge builds it.
std::string answer(int64_t id, std::string_view file, std::string_view sql, int64_t limit,
                   const SeratoDB::QueryLimits& limits = SeratoDB::kPageLimits) {
  return page::sqlResult(id, Bridge::sqlRows(file, sql, limit, limits));
}

TEST(PageSql, AnswerTexts) {
  TempHome home;
  exec(home.serato() / "lib.sqlite", "CREATE TABLE t(a); INSERT INTO t VALUES ('x\"y')");
  struct Case {
    const char* name;
    int64_t id;
    const char* file;
    const char* sql;
    int64_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"rows", 7, "lib.sqlite", "select a from t", 200, kSqlResult + R"(7, [{"a":"x\"y"}]))"},
      {"a leading slash stays inside", 8, "/lib.sqlite", "select a from t", 0,
       kSqlResult + "8, [])"},
      {"no statement", 9, "lib.sqlite", "", 200, kSqlResult + "9, null)"},
      {"out of the folder", 0, "../../../etc/passwd", "select 1", 200, kSqlResult + "0, null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.id, c.file, c.sql, c.limit), c.expected);
  }
  EXPECT_EQ(page::sqlResult(-4, std::nullopt), kSqlResult + "-4, null)");
}

// The page's statement runs under a deadline and a budget for its answer; past either the
// page gets null, never a partial answer.
TEST(PageSql, Limits) {
  TempHome home;
  exec(home.serato() / "lib.sqlite",
       "CREATE TABLE t(a); INSERT INTO t SELECT 'row' FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION "
       "ALL SELECT i+1 FROM c WHERE i<100) SELECT i FROM c)");
  const std::string endless =
      "SELECT * FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT "
      "max(x) AS m FROM c)";
  // [{"a":"row"},...]: 11 bytes a row, 2 for the brackets, 1 per comma.
  const std::size_t hundredRows = 100 * 12 + 1;
  struct Case {
    const char* name;
    std::string sql;
    SeratoDB::QueryLimits limits;
    const char* expected;  // payload, or "[100 rows]"
  };
  const Case cases[] = {
      {"endless recursion stops at the deadline", endless, {0.2, 0}, "null"},
      {"a bounded recursion runs",
       "SELECT * FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<3) "
       "SELECT x FROM c)",
       SeratoDB::kPageLimits, R"([{"x":"1"},{"x":"2"},{"x":"3"}])"},
      {"one huge value", "SELECT hex(zeroblob(100000000)) AS v", SeratoDB::kPageLimits, "null"},
      // printf's own answer past the length limit is NULL, not 100 MB.
      {"huge printf values", "SELECT printf('%.*c', 100000000, 'x') AS v FROM t LIMIT 2",
       SeratoDB::kPageLimits, R"([{"v":""},{"v":""}])"},
      {"a value larger than the budget", "SELECT hex(zeroblob(600)) AS v", {5, 1000}, "null"},
      {"answer exactly at the budget", "SELECT a FROM t", {5, hundredRows}, "[100 rows]"},
      {"answer one byte over the budget", "SELECT a FROM t", {5, hundredRows - 1}, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = within(30, [&c] { return answer(3, "lib.sqlite", c.sql, 200, c.limits); });
    ASSERT_TRUE(script) << "no answer";
    std::string payload =
        script->substr(kSqlResult.size() + 3, script->size() - kSqlResult.size() - 4);
    if (std::string(c.expected) == "[100 rows]") {
      EXPECT_EQ(payload.size(), hundredRows);
      EXPECT_EQ(payload.rfind(R"([{"a":"row"},)", 0), 0u);
    } else {
      EXPECT_EQ(payload, c.expected);
    }
  }
}

// The page's own limits: every statement ends within five seconds, every answer within 64 MiB
// of JSON (the deadline itself is shown above with a short one).
TEST(PageSql, PageLimits) {
  EXPECT_EQ(SeratoDB::kPageLimits.seconds, 5.0);
  EXPECT_EQ(SeratoDB::kPageLimits.answerBytes, std::size_t{64} << 20);
}

// Reads only, and only plain value functions: in the statement, and in the views of a planted
// file. What was refused before stays refused.
TEST(PageSql, FunctionsAndStatements) {
  TempHome home;
  fs::path db = home.serato() / "lib.sqlite";
  exec(db,
       "CREATE TABLE t(a); INSERT INTO t VALUES ('x');"
       "CREATE VIEW pointer AS SELECT hex(fts3_tokenizer('simple')) AS p;"
       "CREATE VIEW version AS SELECT sqlite_version() AS v;"
       "CREATE VIEW upper_a AS SELECT upper(a) AS u FROM t;");
  exec(home.path() / "outside.sqlite", "CREATE TABLE t(a)");
  fs::create_symlink(home.path() / "outside.sqlite", home.serato() / "out.sqlite");
  struct Case {
    const char* name;
    std::string file;
    std::string sql;
    const char* expected;
  };
  const Case cases[] = {
      {"tokenizer address", "lib.sqlite", "SELECT hex(fts3_tokenizer('simple')) AS p", "null"},
      {"tokenizer overwrite", "lib.sqlite", "SELECT fts3_tokenizer('simple', x'0000000000000000')",
       "null"},
      {"tokenizer in a planted view", "lib.sqlite", "SELECT * FROM pointer", "null"},
      {"unlisted function in a planted view", "lib.sqlite", "SELECT * FROM version", "null"},
      {"unlisted function", "lib.sqlite", "SELECT sqlite_compileoption_get(0) AS o", "null"},
      {"load_extension", "lib.sqlite", "SELECT load_extension('/tmp/x.so') AS l", "null"},
      {"listed functions", "lib.sqlite",
       "SELECT count(*) AS n, max(a) AS m, upper(a) AS u, length(a) AS l, printf('%d', 7) AS p "
       "FROM t",
       R"([{"n":"1","m":"x","u":"X","l":"1","p":"7"}])"},
      {"listed function in a view", "lib.sqlite", "SELECT * FROM upper_a", R"([{"u":"X"}])"},
      {"table info", "lib.sqlite", "PRAGMA table_info(t)",
       R"([{"cid":"0","name":"a","type":"","notnull":"0","dflt_value":"","pk":"0"}])"},
      {"schema", "lib.sqlite", "SELECT name FROM sqlite_master WHERE type='table'",
       R"([{"name":"t"}])"},
      {"insert", "lib.sqlite", "INSERT INTO t VALUES ('y')", "null"},
      {"writing after a select", "lib.sqlite", "select 1; DELETE FROM t", R"([{"1":"1"}])"},
      {"attach", "lib.sqlite", "ATTACH 'x.sqlite' AS x", "null"},
      {"attach in a select", "lib.sqlite", "SELECT 1 FROM t WHERE (ATTACH 'x' AS y)", "null"},
      {"vacuum into", "lib.sqlite", "VACUUM INTO '/tmp/copy.sqlite'", "null"},
      {"pragma write", "lib.sqlite", "PRAGMA journal_mode=DELETE", "null"},
      {"pragma write after table info", "lib.sqlite", "PRAGMA table_info(t); PRAGMA user_version=5",
       R"([{"cid":"0","name":"a","type":"","notnull":"0","dflt_value":"","pk":"0"}])"},
      {"pragma through a table-valued function", "lib.sqlite",
       "SELECT * FROM pragma_journal_mode('delete')", "null"},
      {"dot-dot out of the roots", "../../outside.sqlite", "SELECT 1", "null"},
      {"absolute path", (home.path() / "outside.sqlite").string(), "SELECT 1", "null"},
      {"link out of the roots", "out.sqlite", "SELECT 1", "null"},
      {"nothing was written", "lib.sqlite", "SELECT count(*) AS n FROM t", R"([{"n":"1"}])"},
      {"pragma values through a function", "lib.sqlite",
       "SELECT user_version AS v FROM pragma_user_version", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(1, c.file, c.sql, 200), kSqlResult + "1, " + c.expected + ")");
  }
}

}  // namespace
}  // namespace vantrel::testing
