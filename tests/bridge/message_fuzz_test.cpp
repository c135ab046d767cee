// Thousands of random, mutated and hostile page messages through the bridge's entry point: an
// ignored message changes nothing and reaches nothing, and every "sql" gets exactly one answer
// carrying its id. Seeded, so a failure repeats.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bridge/bridge_harness.h"

namespace vantrel::testing {
namespace {

class MessageFuzz : public BridgeHarness {
 protected:
  void SetUp() override {
    exec(home.serato() / "probe.sqlite",
         "CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x'), (2, 'y');");
  }

  std::mt19937_64 rng{20261217};

  size_t below(size_t n) { return static_cast<size_t>(rng() % n); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <typename T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  // A JSON string literal as a page's JSON text could spell it: escapes, lone and paired
  // surrogates, NUL, other scripts, path and SQL fragments.
  std::string text() {
    static const std::vector<std::string> pieces = {"a",
                                                    "Z",
                                                    " ",
                                                    "\\\"",
                                                    "\\\\",
                                                    "\\n",
                                                    "\\u0000",
                                                    "\\ud800",
                                                    "\\udfff",
                                                    "\\uDBFF",
                                                    "\\ud83c\\udfb5",
                                                    "\xC3\xA9",
                                                    "\xF0\x9F\x98\x80",
                                                    "'",
                                                    "/",
                                                    "..",
                                                    "%",
                                                    "select",
                                                    ";",
                                                    "--",
                                                    "*",
                                                    "\\u2028",
                                                    "</script>",
                                                    "sql",
                                                    "L",
                                                    "big",
                                                    "\\/"};
    std::string s = "\"";
    for (size_t n = below(8); n-- > 0;) s += pick(pieces);
    return s + "\"";
  }

  // Any JSON value; objects and arrays nest a little.
  std::string value(int depth = 0) {
    static const std::vector<std::string> scalars = {"0",
                                                     "-1",
                                                     "7",
                                                     "2.5",
                                                     "1e3",
                                                     "-0.0",
                                                     "9223372036854775807",
                                                     "9223372036854775808",
                                                     "true",
                                                     "false",
                                                     "null",
                                                     "1e308",
                                                     "-9223372036854775808",
                                                     "0.1e-7"};
    switch (depth < 2 ? below(5) : below(2)) {
      case 0:
        return pick(scalars);
      case 1:
        return text();
      case 2: {
        std::string s = "[";
        for (size_t n = below(4); n-- > 0;) s += value(depth + 1) + (n ? "," : "");
        return s + "]";
      }
      default: {
        std::string s = "{";
        for (size_t n = below(4); n-- > 0;) {
          s += text() + ":" + value(depth + 1) + (n ? "," : "");
        }
        return s + "}";
      }
    }
  }

  // An object of random members, never a "type".
  std::string members(size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
      std::string key = text();
      if (key == "\"type\"") key = "\"typ\"";
      s += "," + key + ":" + value();
    }
    return s;
  }

  // A message that must be ignored.
  std::string ignored() {
    static const std::vector<std::string> types = {
        "\"Ready\"",   "\"SQL\"",  "\"sql \"",        "\" sql\"",
        "\"sq\"",      "\"sqll\"", "\"load\\u0000\"", "\"sql\\ud800\"",
        "\"size\\n\"", "\"\"",     "\"reload\"",      "\"LIBRARY\"",
        "3",           "null",     "[\"sql\"]",       "{\"type\":\"sql\"}",
        "true"};
    switch (below(5)) {
      case 0: {  // not an object
        std::string v;
        do v = value();
        while (v.front() == '{');
        return v;
      }
      case 1:  // no type
        return "{\"id\":1" + members(below(4)) + "}";
      case 2:  // a type that is not one of the six texts
        return "{\"type\":" + pick(types) + members(below(4)) + "}";
      case 3: {  // a valid message cut short or followed by more text
        std::string m = R"({"type":"sql","id":5,"file":"probe.sqlite","q":"select a from t"})";
        if (chance(50)) return m.substr(0, 1 + below(m.size() - 1));
        return m + pick(std::vector<std::string>{"x", "}", ",", "{}", "\"", "\x01"});
      }
      default: {  // bytes
        std::string s;
        for (size_t n = 1 + below(40); n-- > 0;) s += static_cast<char>(rng());
        if (s.front() == '{' || s.front() == '[' || s.front() == '"') s.front() = '#';
        return s;
      }
    }
  }

  // An "sql" with hostile fields; `id` receives the id its answer must carry.
  std::string sql(int64_t& id) {
    struct IdForm {
      std::string json;
      int64_t id;
    };
    static const std::vector<IdForm> ids = {
        {"0", 0},
        {"17", 17},
        {"-4", -4},
        {"1e3", 1000},
        {"2.5", 0},
        {"-0.0", 0},
        {"\"7\"", 0},
        {"null", 0},
        {"true", 0},
        {"[3]", 0},
        {"{\"id\":3}", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {"1e300", 0},
        {"\"\\ud800\"", 0},
    };
    static const std::vector<std::string> files = {
        "\"probe.sqlite\"",     "\"none.sqlite\"", "\"\"",
        "\"../../etc/passwd\"", "\"/etc/hosts\"",  "\"probe.sqlite\\u0000x\"",
        "\"\\ud800\"",          "\"History\"",     "3"};
    static const std::vector<std::string> queries = {
        "\"select a, b from t\"",
        "\"SELECT * FROM t WHERE b = '\\ud800'\"",
        "\"select 1; drop table t\"",
        "\"delete from t\"",
        "\"attach 'x' as y\"",
        "\"pragma table_info(t)\"",
        "\"select load_extension('x')\"",
        "\"select hex(fts3_tokenizer('simple'))\"",
        "\"\"",
        "\"select\"",
        "null",
    };
    if (chance(85)) {
      const IdForm& form = pick(ids);
      id = form.id;
      std::string m = "{\"type\":\"sql\",\"id\":" + form.json;
      if (chance(90)) m += ",\"file\":" + (chance(20) ? text() : pick(files));
      if (chance(90)) m += ",\"q\":" + (chance(20) ? text() : pick(queries));
      if (chance(50))
        m += ",\"limit\":" +
             pick(std::vector<std::string>{"0", "1", "-5", "2.5", "\"3\"", "100000"});
      return m + members(below(3)) + "}";
    }
    id = 0;  // no id at all, the type last
    return "{\"q\":\"select 1\"" + members(below(3)) + ",\"type\":\"sql\"}";
  }

  // A message of another known type, with odd fields.
  std::string other() {
    static const std::vector<std::string> types = {"\"size\"", "\"live\"", "\"load\"",
                                                   "\"library\"", "\"ready\""};
    std::string m = "{\"type\":" + pick(types);
    for (const char* key : {"\"mode\"", "\"deck\"", "\"title\"", "\"side\"", "\"mtime\""}) {
      if (chance(40)) m += std::string(",") + key + ":" + value();
    }
    return m + "}";
  }

  // What an ignored message must leave alone.
  struct Seen {
    size_t tasks, main, scripts, modes, loads;
    bool polling, sending;
    int64_t liveDeck;
    bool operator==(const Seen&) const = default;
  };
  Seen seen() {
    return {tasks.pending(),      main.pending(),  page->scripts().size(), panel->modes.size(),
            load.requests.size(), bridge->polling, bridge->sending,        bridge->liveDeck};
  }

  // The ids of the sqlResult calls among `scripts`, appended to `answered`.
  void collect(const std::vector<std::string>& scripts, std::map<int64_t, int>& answered) {
    for (const auto& s : scripts) {
      if (s.rfind(kSqlOpen, 0) != 0) continue;
      const size_t comma = s.find(',', kSqlOpen.size());
      ++answered[std::stoll(s.substr(kSqlOpen.size(), comma - kSqlOpen.size()))];
      if (s.compare(comma, 7, ", null)") != 0) ++withRows;
    }
  }
  int withRows = 0;  // answers that carried rows: the queries did run
};

TEST_F(MessageFuzz, IgnoredMessagesReachNothingAndEverySqlIsAnsweredOnce) {
  std::map<int64_t, int> expected, answered;
  int ignoredCount = 0, sqlCount = 0;
  ::testing::internal::CaptureStdout();  // refused "load" taps log a line each
  for (int n = 0; n < 4000; ++n) {
    const size_t kind = below(10);
    if (kind < 4) {
      const std::string m = ignored();
      const Seen before = seen();
      send(m);
      ASSERT_EQ(seen(), before) << "message " << n << ": " << m;
      ++ignoredCount;
    } else if (kind < 8) {
      int64_t id = 0;
      send(sql(id));
      ++expected[id];
      ++sqlCount;
    } else {
      send(other());
    }
    // The page's queries sometimes pile up past the lane, sometimes drain as they come.
    if (chance(5)) collect(calls(), answered);
  }
  collect(calls(), answered);
  ::testing::internal::GetCapturedStdout();
  EXPECT_GT(ignoredCount, 1000);
  EXPECT_GT(sqlCount, 1000);
  EXPECT_EQ(answered, expected);
  EXPECT_GT(withRows, 50);
}

TEST_F(MessageFuzz, MutatedMessagesNeverGetTwoAnswers) {
  const std::vector<std::string> valid = {
      R"({"type":"sql","id":12,"file":"probe.sqlite","q":"select a from t","limit":1})",
      R"({"type":"live","deck":"L"})",
      R"({"type":"size","mode":"big"})",
      R"({"type":"load","title":"A","artist":"B","side":"L","clean":true})",
      R"({"type":"library"})",
  };
  ::testing::internal::CaptureStdout();
  for (int n = 0; n < 1500; ++n) {
    std::string m = pick(valid);
    for (size_t edits = 1 + below(3); edits-- > 0;) {
      const size_t at = below(m.size());
      switch (below(3)) {
        case 0:
          m[at] = static_cast<char>(rng());
          break;
        case 1:
          m.erase(at, 1);
          break;
        default:
          m.insert(at, 1, pick(std::vector<char>{'"', '\\', '{', '}', ',', ':', '1', 'u'}));
      }
      if (m.empty()) m = "{";
    }
    send(m);
    std::map<int64_t, int> answered;
    collect(calls(), answered);
    int total = 0;
    for (const auto& [id, count] : answered) total += count;
    ASSERT_LE(total, 1) << m;
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace vantrel::testing
