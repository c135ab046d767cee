// The bridge's message protocol against the fakes and real files in a temporary home.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/bridge_harness.h"
#include "serato/files.h"
#include "serato/library.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

class BridgeMessages : public BridgeHarness {};

TEST_F(BridgeMessages, StartsWithTheProtocolsInitialValues) {
  EXPECT_TRUE(bridge->lastInfo.empty());
  EXPECT_EQ(bridge->dbTick, 0);
  EXPECT_TRUE(bridge->dbInfo.empty());
  EXPECT_EQ(bridge->serato.base, home.serato());
  EXPECT_TRUE(bridge->lastPlayed.empty());
  EXPECT_EQ(bridge->timer, nullptr);
  EXPECT_FALSE(bridge->sending);
  EXPECT_FALSE(bridge->polling);
  EXPECT_EQ(bridge->liveDeck, 0);
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 0}, {2, 0}}));
  EXPECT_TRUE(bridge->lastDecks.empty());
  EXPECT_FALSE(bridge->lastPlay.has_value());
  EXPECT_EQ(bridge->lastLoadStart, kDistantPast);
  EXPECT_FALSE(bridge->playAtLoadStart.has_value());
}

TEST_F(BridgeMessages, MalformedOrUnknownMessagesAreIgnoredWithoutAWord) {
  const char* bodies[] = {
      "\"ready\"",
      "[\"ready\"]",
      "{}",
      "{\"type\": 3}",
      "{\"type\": null}",
      "{\"type\": [\"ready\"]}",
      "{\"type\": \"Ready\"}",
      "{\"type\": \"READY\"}",
      "{\"type\": \"reload\"}",
      "{\"Type\": \"ready\"}",
      "not json at all",
      "{\"type\": \"size\"",
      "",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    ::testing::internal::CaptureStdout();
    send(body);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tasks.pending(), 0u);
    EXPECT_EQ(main.pending(), 0u);
    EXPECT_TRUE(panel->modes.empty());
    EXPECT_TRUE(load.requests.empty());
    EXPECT_FALSE(bridge->polling);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(BridgeMessages, LiveSetsTheDeckAndForgetsStreaksAndNowPlaying) {
  struct Case {
    const char* body;
    int64_t deck;
  } cases[] = {
      {R"({"type":"live","deck":"L"})", 1},    {R"({"type":"live","deck":"R"})", 2},
      {R"({"type":"live","deck":""})", 2},     {R"({"type":"live","deck":"l"})", 2},
      {R"({"type":"live","deck":"left"})", 2}, {R"({"type":"live"})", 1},
      {R"({"type":"live","deck":2})", 1},  // not a text: missing, so "L"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    bridge->liveDeck = 7;
    bridge->streak = {{1, 4}, {2, 3}};
    bridge->lastPlayed = "x|y|1";
    send(c.body);
    EXPECT_EQ(bridge->liveDeck, c.deck);
    EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 0}, {2, 0}}));
    EXPECT_EQ(bridge->lastPlayed, "");
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(BridgeMessages, SizeGoesToThePanelWithSlimAsDefault) {
  send(R"({"type":"size","mode":"wide"})");
  send(R"({"type":"size"})");
  send(R"({"type":"size","mode":5})");
  send(R"({"type":"size","mode":"tall","extra":1})");
  EXPECT_EQ(panel->modes, (std::vector<std::string>{"wide", "slim", "slim", "tall"}));
  panel.reset();  // the panel is gone: the message does nothing
  send(R"({"type":"size","mode":"wide"})");
  EXPECT_TRUE(calls().empty());
}

TEST(JsonQuote, GivesAValidStringLiteralThatRoundTrips) {
  struct Case {
    std::string input, expected;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\ttab\r", R"("line\nbreak\ttab\r")"},
      {"AC/DC", R"("AC\/DC")"},
      {"\x01", R"("\u0001")"},
      {"Beyonc\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x8E\xB5",
       "\"Beyonc\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x8E\xB5\""},
      {"</script>", R"("<\/script>")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::string quoted = Bridge::jsonQuote(c.input);
    EXPECT_EQ(quoted, c.expected);
    EXPECT_EQ(json::parse(quoted).get<std::string>(), c.input);
  }
}

TEST(JsonQuote, InvalidUtf8StillGivesAValidLiteral) {
  for (std::string bad :
       {std::string("a\xFF"
                    "b"),
        std::string("\xC3"), std::string("\xED\xA0\x80"), std::string("x\0y", 3)}) {
    SCOPED_TRACE(json(bad).dump(-1, ' ', true, json::error_handler_t::replace));
    std::string quoted = Bridge::jsonQuote(bad);
    json parsed = json::parse(quoted, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << quoted;
    EXPECT_TRUE(parsed.is_string());
  }
  EXPECT_EQ(Bridge::jsonQuote("a\xFF"
                              "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

TEST_F(BridgeMessages, PageCallTextsCarryQuotedArguments) {
  EXPECT_EQ(page::macInfo("A \u00b7 B"),
            "window.Dravio && window.Dravio.macInfo && window.Dravio.macInfo(\"A \u00b7 B\")");
  EXPECT_EQ(
      page::decks("T\"1", "A1", "", "A/2"),
      R"(window.Dravio && window.Dravio.decks && window.Dravio.decks("T\"1", "A1", "", "A\/2"))");
  EXPECT_EQ(page::nowPlaying("Line\nTwo", "Back\\", "L"),
            R"(window.Dravio && window.Dravio.nowPlaying("Line\nTwo", "Back\\", "L"))");
  EXPECT_EQ(page::loaded(true, ""), R"(window.Dravio && window.Dravio.loaded(true, ""))");
  EXPECT_EQ(page::loaded(false, "OPEN SERATO FIRST"),
            R"(window.Dravio && window.Dravio.loaded(false, "OPEN SERATO FIRST"))");
}

TEST_F(BridgeMessages, RunScriptHopsToTheMainQueueAndDropsScriptsForAGoneView) {
  std::thread other([&] { bridge->runScript("one()"); });
  other.join();
  EXPECT_TRUE(page->scripts().empty());  // not evaluated before the main queue runs
  main.runPending();
  EXPECT_EQ(page->scripts(), std::vector<std::string>{"one()"});
  EXPECT_EQ(page->threads(), std::vector<std::thread::id>{std::this_thread::get_id()});

  bridge->runScript("two()");
  auto kept = page;
  page.reset();
  bridge->web.reset();
  main.runPending();
  EXPECT_EQ(kept->scripts(), std::vector<std::string>{"one()"});
}

TEST_F(BridgeMessages, LoadGuardDropsTapsWithinTwentySecondsUntilLoadedRuns) {
  bridge->lastPlay = PlayState{true, false};

  // The first load after launch is always accepted.
  send(R"({"type":"load","title":"Blue Monday","artist":"New Order","side":"L","clean":true})");
  ASSERT_EQ(load.requests.size(), 1u);
  EXPECT_EQ(load.requests[0], (RecordedLoad{"Blue Monday", "New Order", "L", true}));
  EXPECT_EQ(bridge->lastLoadStart, now());
  EXPECT_EQ(bridge->playAtLoadStart, (PlayState{true, false}));
  EXPECT_EQ(load.playAtLoadStart[0], (PlayState{true, false}));  // handed along with it

  // A tap 5 s later, while the first still loads: dropped with the log line, page not told.
  clock_.advance(5);
  bridge->lastPlay = PlayState{false, true};
  ::testing::internal::CaptureStdout();
  send(R"({"type":"load","title":"Other"})");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[Vantrel LOAD] still loading the last song: tap ignored\n");
  EXPECT_EQ(load.requests.size(), 1u);
  EXPECT_EQ(bridge->playAtLoadStart, (PlayState{true, false}));
  EXPECT_TRUE(calls().empty());

  // The loader answers through the completion it was handed: the page hears it and the next
  // tap goes through at once.
  load.completions[0](false, "OPEN SERATO FIRST", "");
  EXPECT_EQ(bridge->lastLoadStart, kDistantPast);
  EXPECT_EQ(calls(), std::vector<std::string>{
                         R"(window.Dravio && window.Dravio.loaded(false, "OPEN SERATO FIRST"))"});
  clock_.advance(1);
  send(R"({"type":"load","title":"Other"})");
  ASSERT_EQ(load.requests.size(), 2u);
  EXPECT_EQ(bridge->playAtLoadStart, (PlayState{false, true}));
  EXPECT_EQ(load.playAtLoadStart[1], (PlayState{false, true}));

  // Without an answer the guard opens again after 20 s.
  clock_.advance(19.5);
  ::testing::internal::CaptureStdout();
  send(R"({"type":"load","title":"Third"})");
  EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
  clock_.advance(0.5);
  send(R"({"type":"load","title":"Third"})");
  EXPECT_EQ(load.requests.size(), 3u);
}

TEST_F(BridgeMessages, LoadFieldsOfTheWrongTypeTakeTheirDefaults) {
  struct Case {
    const char* body;
    RecordedLoad expected;
  } cases[] = {
      {R"({"type":"load"})", {"", "", "R", false}},
      {R"({"type":"load","title":1,"artist":null,"side":false,"clean":"yes"})",
       {"", "", "R", false}},
      {R"({"type":"load","title":"T","artist":"A","side":"X","clean":1})", {"T", "A", "X", false}},
      {R"({"type":"load","title":"T","side":"","clean":true})", {"T", "", "", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    bridge->lastLoadStart = kDistantPast;
    load.requests.clear();
    send(c.body);
    ASSERT_EQ(load.requests.size(), 1u);
    EXPECT_EQ(load.requests[0], c.expected);
  }
}

// ---- "sql" ----

TEST_F(BridgeMessages, SqlIsAnsweredExactlyOnceWithItsIdOnAUserInitiatedQueue) {
  std::string sql = "BEGIN; CREATE TABLE t (a INTEGER, b TEXT);";
  for (int i = 1; i <= 250; ++i) sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", 'x');";
  exec(home.serato() / "probe.sqlite", sql + "COMMIT;");

  struct Case {
    const char* body;
    int64_t id;
    int rows;  // -1: null
  } cases[] = {
      {R"({"type":"sql","id":7,"file":"probe.sqlite","q":"select a from t"})", 7, 200},
      {R"({"type":"sql","id":"7","file":"probe.sqlite","q":"select a from t","limit":3})", 0, 3},
      {R"({"type":"sql","id":2.5,"file":"probe.sqlite","q":"select a from t","limit":3.5})", 0,
       200},
      {R"({"type":"sql","id":1e3,"file":"probe.sqlite","q":"SELECT a FROM t","limit":300})", 1000,
       250},
      {R"({"type":"sql","id":-4,"file":"probe.sqlite","q":"select a from t","limit":0})", -4, 0},
      {R"({"type":"sql","id":9,"file":"probe.sqlite","q":"delete from t"})", 9, -1},
      {R"({"type":"sql","id":10,"file":"missing.sqlite","q":"select 1"})", 10, -1},
      {R"({"type":"sql","id":11,"file":"../../etc/x.sqlite","q":"select 1"})", 11, -1},
      {R"({"type":"sql","id":12})", 12, -1},
      // An answer past the page's byte budget is null, not tens of megabytes.
      {R"({"type":"sql","id":13,"file":"probe.sqlite","q":"select printf('%.*c', 20000000, 'x') as a from t"})",
       13, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    send(c.body);
    main.runPending();
    EXPECT_TRUE(page->scripts().empty());  // the query runs off the main thread
    ASSERT_EQ(tasks.submitted().back(), QoS::UserInitiated);
    auto answers = calls();
    ASSERT_EQ(answers.size(), 1u);
    std::string prefix = kSqlOpen + std::to_string(c.id) + ", ";
    ASSERT_EQ(answers[0].rfind(prefix, 0), 0u) << answers[0];
    ASSERT_EQ(answers[0].back(), ')');
    std::string payload = answers[0].substr(prefix.size(), answers[0].size() - prefix.size() - 1);
    if (c.rows < 0) {
      EXPECT_EQ(payload, "null");
    } else {
      json rows = json::parse(payload);
      ASSERT_TRUE(rows.is_array());
      EXPECT_EQ(rows.size(), static_cast<size_t>(c.rows));
      if (c.rows > 0) {
        EXPECT_EQ(rows[0], (json{{"a", "1"}}));
      }
    }
  }
}

TEST_F(BridgeMessages, PageQueriesKeepToTheirLaneAndAnswerAtOnceWhenItIsFull) {
  const int sent = static_cast<int>(Bridge::kSqlWaiting) + 8;
  for (int id = 1; id <= sent; ++id) {
    send(R"({"type":"sql","id":)" + std::to_string(id) +
         R"(,"file":"none.sqlite","q":"select 1"})");
  }
  // However many the page sends, page queries hold only their own running slots.
  EXPECT_EQ(tasks.pending(), Bridge::kSqlRunning);
  main.runPending();
  std::vector<std::string> atOnce = page->take();
  ASSERT_EQ(atOnce.size(), 8u);  // those beyond the waiting ones
  EXPECT_EQ(atOnce[0], kSqlOpen + std::to_string(Bridge::kSqlWaiting + 1) + ", null)");

  // The library read gets a task of its own beside them.
  send(R"({"type":"library"})");
  EXPECT_EQ(tasks.pending(), Bridge::kSqlRunning + 1);

  std::map<std::string, int> answered;
  for (const auto& call : atOnce) ++answered[call];
  for (const auto& call : calls()) {
    if (call.rfind(kSqlOpen, 0) == 0) ++answered[call];
  }
  ASSERT_EQ(answered.size(), static_cast<size_t>(sent));
  for (int id = 1; id <= sent; ++id) {
    EXPECT_EQ(answered[kSqlOpen + std::to_string(id) + ", null)"], 1) << id;
  }
  // The lane is free again.
  send(R"({"type":"sql","id":99,"file":"none.sqlite","q":"select 1"})");
  EXPECT_EQ(calls(), std::vector<std::string>{kSqlOpen + "99, null)"});
}

// Once the program is ending, a query still gets its one answer, without running, and
// neither a pass nor a library read starts.
TEST_F(BridgeMessages, AfterAStopQueriesAreAnsweredNullAndNothingStarts) {
  exec(home.serato() / "probe.sqlite", "CREATE TABLE t(a); INSERT INTO t VALUES (1)");
  std::stop_source stop;
  auto ending = Bridge::make({main, tasks, workspace, screen, discovery, &load, stop.get_token()});
  ending->web = page;
  ending->handleMessageText(R"({"type":"sql","id":5,"file":"probe.sqlite","q":"select a from t"})");
  stop.request_stop();
  ending->startPassIfIdle();
  ending->libraryRequest(-1);
  EXPECT_FALSE(ending->polling);
  EXPECT_FALSE(ending->sending);
  EXPECT_EQ(tasks.pending(), 1u);  // the query's, queued before the stop
  EXPECT_EQ(calls(), std::vector<std::string>{kSqlOpen + "5, null)"});
}

TEST_F(BridgeMessages, LoneSurrogatesInAMessageBecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string title;  // the "title" as the page's JSON text spells it
    std::string read;   // as the load request receives it
  } cases[] = {
      {"lone high", R"(a\ud800b)",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low", R"(\udfff)", "\xEF\xBF\xBD"},
      {"high at the end", R"(x\uD83C)", "x\xEF\xBF\xBD"},
      {"two highs", R"(\ud800\ud800)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high before a plain escape", R"(\ud800\u0041)",
       "\xEF\xBF\xBD"
       "A"},
      {"a proper pair stays", R"(\ud83c\udfb5)", "\xF0\x9F\x8E\xB5"},
      {"reversed pair", R"(\udfb5\ud83c)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an escaped backslash is not an escape", R"(\\ud800)", "\\ud800"},
      {"truncated escape", R"(\ud80)", ""},  // not JSON at all: ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->lastLoadStart = kDistantPast;
    load.requests.clear();
    send(R"({"type":"load","title":")" + c.title + R"("})");
    if (c.read.empty()) {
      EXPECT_TRUE(load.requests.empty());
      continue;
    }
    ASSERT_EQ(load.requests.size(), 1u);
    EXPECT_EQ(load.requests[0].title, c.read);
  }

  // An "sql" holding one gets its answer.
  send(R"({"type":"sql","id":31,"file":"none.sqlite","q":"select '\ud800'"})");
  EXPECT_EQ(calls(), std::vector<std::string>{kSqlOpen + "31, null)"});
}

// ---- the library request ----

class LibraryRequest : public BridgeHarness {
 protected:
  void SetUp() override {
    writeFile(library(), libraryBytes());
    setModified(library(), now() - 3600.25);
  }
  fs::path library() const { return home.serato() / "database V2"; }
  std::string expectedDelivery() const {
    auto doc = bridge->serato.libraryColumnsJSON();
    EXPECT_TRUE(doc.has_value());
    return "window.Dravio.libraryFromMac(" + (doc ? doc->json : "") + ")";
  }
  const std::string reading = std::string(page::kReadingLibrary);
  const std::string none = std::string(page::kNoLibrary);
  const std::string unfinished = std::string(page::kUnfinishedLibrary);
};

TEST_F(LibraryRequest, LibraryAlwaysReadsAndDeliversTheDocumentVerbatim) {
  EXPECT_EQ(reading,
            "window.Dravio && window.Dravio.status('READING YOUR SERATO LIBRARY\xE2\x80\xA6')");
  EXPECT_EQ(none,
            "window.Dravio && window.Dravio.status('NO LIBRARY FOUND IN MUSIC \xE2\x80\xBA "
            "_SERATO_')");
  EXPECT_EQ(unfinished,
            "window.Dravio && window.Dravio.status('SERATO LIBRARY FILE LOOKS UNFINISHED "
            "\xC2\xB7 OPEN SERATO DJ ONCE TO REWRITE IT')");
  send(R"({"type":"library"})");
  EXPECT_TRUE(bridge->sending);
  main.runPending();
  EXPECT_EQ(page->take(), std::vector<std::string>{reading});
  EXPECT_EQ(tasks.submitted(), std::vector<QoS>{QoS::UserInitiated});

  // A second request while the read runs is ignored: no status, no second read.
  send(R"({"type":"library"})");
  send(R"({"type":"ready","mtime":0})");
  main.runPending();
  EXPECT_EQ(withoutOnAir(page->take()), std::vector<std::string>{std::string(simPatchScript())});
  EXPECT_EQ(tasks.submitted(), (std::vector<QoS>{QoS::UserInitiated, QoS::Utility}));

  ASSERT_TRUE(tasks.runOne());   // the library read
  EXPECT_TRUE(bridge->sending);  // cleared on the main queue only
  main.runPending();
  EXPECT_FALSE(bridge->sending);
  auto delivered = page->take();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], expectedDelivery());
  json doc =
      json::parse(delivered[0].substr(page::kLibraryFromMacOpen.size(),
                                      delivered[0].size() - page::kLibraryFromMacOpen.size() - 1));
  // The library goes in columns: one value per track under each of Serato's tags.
  EXPECT_EQ(doc["n"], 2);
  EXPECT_EQ(doc["cols"]["tsng"][0], "Blue \"Monday\"");

  settle();  // the polling pass "ready" started
  page->take();

  // Nothing changed, but "library" reads again.
  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), (std::vector<std::string>{reading, expectedDelivery()}));
}

// With an outlet the library is put out for the page's worker: the page gets its address in one
// libraryAt call, and the outlet the library in the binary form. An outlet that cannot take it
// leaves the calls as they were; a newer read puts out the newer document.
TEST_F(LibraryRequest, WithAnOutletThePageGetsTheLibrarysAddress) {
  struct Outlet : LibraryOutlet {
    std::vector<std::string> docs;
    bool take = true;
    std::string offer(std::shared_ptr<const std::string> doc) override {
      if (!take) return {};
      docs.push_back(*doc);
      return "library/" + std::to_string(docs.size());
    }
  };
  auto outlet = std::make_shared<Outlet>();
  bridge->setLibraryOutlet(outlet);
  const auto doc = bridge->serato.libraryColumnsBinary();
  ASSERT_TRUE(doc);
  const std::string mtime = json(doc->mtime).dump();

  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         reading, R"(window.Dravio.libraryAt({"url":"library\/1","mtime":)" +
                                      mtime + "})"}));
  ASSERT_EQ(outlet->docs.size(), 1u);
  EXPECT_EQ(outlet->docs[0], doc->json);
  // What the page is told is one call with one literal argument, as the other library calls.
  EXPECT_EQ(page::libraryAt("library/7", 12.5),
            R"(window.Dravio.libraryAt({"url":"library\/7","mtime":12.5}))");

  send(R"({"type":"library"})");
  EXPECT_EQ(calls().back(),
            R"(window.Dravio.libraryAt({"url":"library\/2","mtime":)" + mtime + "})");

  outlet->take = false;
  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), (std::vector<std::string>{reading, expectedDelivery()}));
  EXPECT_EQ(outlet->docs.size(), 2u);
}

// A big document goes as parts that together make it again: libraryPart calls, each with the
// document's head and at least partBytes of columns (but the last), then libraryFromMac with
// the rest, the grouping and the list of the columns that come later (file names, lengths and
// flags, in libraryLater calls). Too small for two parts, or columns not where the document has
// them: one call, nothing later.
TEST(LibraryCalls, PartsMakeTheSameDocumentAndAnythingOddGoesWhole) {
  std::string doc;
  serato::ColumnLayout layout;
  serato::decodeLibraryColumns(libraryBytes(), 1234.5, doc, &layout);
  const auto& columns = layout.columns;
  ASSERT_EQ(columns.size(), 4u);  // tsng, tart, pfil, utpc
  const auto whole = nlohmann::ordered_json::parse(doc);
  const std::string one = "window.Dravio.libraryFromMac(" + doc + ")";
  auto argument = [](const std::string& call, std::string_view open) {
    EXPECT_TRUE(call.starts_with(open) && call.ends_with(")")) << call;
    return nlohmann::ordered_json::parse(call.substr(open.size(), call.size() - open.size() - 1));
  };
  const std::size_t firstTwo = columns[1].end - columns[0].begin;
  struct Case {
    std::size_t partBytes;
    std::size_t calls;
  };
  for (auto [partBytes, calls] : {Case{1, 3}, Case{firstTwo, 2}, Case{doc.size() / 2 + 1, 1}}) {
    const auto made = page::libraryCalls(doc, layout, partBytes);
    ASSERT_EQ(made.calls.size(), calls) << partBytes;
    if (calls == 1) {
      EXPECT_EQ(made.calls[0], one);
      EXPECT_TRUE(made.later.empty());
      continue;
    }
    auto cols = nlohmann::ordered_json::object();
    std::vector<std::string> order;
    auto take = [&](const nlohmann::ordered_json& arg) {
      for (const char* key : {"mtime", "sawPlays", "n"}) EXPECT_EQ(arg[key], whole[key]) << key;
      for (auto& [tag, values] : arg["cols"].items()) {
        EXPECT_FALSE(cols.contains(tag)) << tag;
        cols[tag] = values;
        order.push_back(tag);
      }
    };
    for (std::size_t k = 0; k < made.calls.size(); ++k) {
      const bool last = k + 1 == made.calls.size();
      auto arg = argument(made.calls[k], last ? page::kLibraryFromMacOpen : page::kLibraryPartOpen);
      take(arg);
      // The songs' grouping and the list of later columns come once, with libraryFromMac.
      EXPECT_EQ(arg.contains("groups"), last);
      if (last) {
        EXPECT_EQ(arg["groups"], whole["groups"]);
        EXPECT_EQ(arg["later"], nlohmann::ordered_json::array({"pfil"}));
      }
    }
    ASSERT_EQ(made.later.size(), 1u);
    take(argument(made.later[0], page::kLibraryLaterOpen));
    EXPECT_EQ(order, (std::vector<std::string>{"tsng", "tart", "utpc", "pfil"}));
    for (auto& [tag, values] : whole["cols"].items()) EXPECT_EQ(cols[tag], values) << tag;
    EXPECT_EQ(cols.size(), whole["cols"].size());
  }
  // Layouts that are not the document's own: no columns, one cut short, out of order, and
  // another document's (here, one whose grouping ends a byte further on).
  auto none = layout;
  none.columns.clear();
  auto cut = layout;
  cut.columns[1].end -= 1;
  auto swapped = layout;
  std::swap(swapped.columns[0], swapped.columns[1]);
  auto other = layout;
  other.close += 1;
  for (const auto& odd : {none, cut, swapped, other}) {
    const auto made = page::libraryCalls(doc, odd, 1);
    EXPECT_EQ(made.calls, std::vector<std::string>{one});
    EXPECT_TRUE(made.later.empty());
  }
}

// The later columns of a big library go when the page asks for them with the library's time:
// once, and not for another time.
TEST_F(LibraryRequest, TheLaterColumnsGoOnceThePageAsksForThem) {
  encode::Bytes big = encode::chunk("vrsn", encode::text("2.0/Serato Scratch LIVE Database"));
  for (int k = 0; k < 60000; ++k) {
    const std::string n = std::to_string(k);
    auto t = encode::chunk(
        "otrk",
        encode::concat({encode::chunk("tsng", encode::text("Song " + n)),
                        encode::chunk("tart", encode::text("Artist " + n)),
                        encode::chunk("pfil", encode::text("Music/Artist " + n + " - Song " + n +
                                                           " (Clean).mp3"))}));
    big.insert(big.end(), t.begin(), t.end());
  }
  writeFile(library(), big);
  const auto doc = bridge->serato.libraryColumnsJSON();
  ASSERT_TRUE(doc.has_value());
  const auto delivery = page::libraryCalls(doc->json, doc->layout);
  ASSERT_EQ(delivery.later.size(), 1u);  // the file names

  send(R"({"type":"library"})");
  main.runPending();
  ASSERT_TRUE(tasks.runOne());
  main.runPending();
  auto sent = page->take();
  sent.erase(sent.begin());  // the reading status
  EXPECT_EQ(sent, delivery.calls);

  for (double other : {doc->mtime + 1, -1.0}) {
    send(json{{"type", "libraryLater"}, {"mtime", other}}.dump());
    EXPECT_TRUE(page->take().empty());
  }
  send(json{{"type", "libraryLater"}, {"mtime", doc->mtime}}.dump());
  EXPECT_EQ(page->take(), delivery.later);
  send(json{{"type", "libraryLater"}, {"mtime", doc->mtime}}.dump());
  EXPECT_TRUE(page->take().empty());
}

TEST_F(LibraryRequest, ReadyWithTheExactModificationTimeReadsNothing) {
  auto stamp = SeratoFiles::stamp(library());
  ASSERT_TRUE(stamp.has_value());
  const double m = stamp->time();
  send(json{{"type", "ready"}, {"mtime", m}}.dump());
  EXPECT_FALSE(bridge->sending);
  main.runPending();
  EXPECT_EQ(withoutOnAir(page->take()), std::vector<std::string>{std::string(simPatchScript())});
  EXPECT_EQ(tasks.submitted(), std::vector<QoS>{QoS::Utility});  // only the polling pass
  settle();

  // Any other number does read: another time, a number sent as text (read as 0), the rounded
  // time an older page stored (perhaps of a half-written file), and a time without a fraction,
  // which a file system keeping whole seconds cannot tell from another write in that second.
  struct Case {
    const char* name;
    double fileTime;  // 0: as set up
    json known;
  } cases[] = {
      {"another time", 0, m - 1},
      {"as text", 0, std::to_string(m)},
      {"rounded", 0, std::round(m)},
      {"whole seconds on both sides", now() - 7200, now() - 7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fileTime != 0) setModified(library(), c.fileTime);
    page->take();
    send(json{{"type", "ready"}, {"mtime", c.known}}.dump());
    main.runPending();
    EXPECT_EQ(page->take().front(), reading);
    settle();
  }
}

// The launch's read serves the first "ready" only while the file is the one it read; any other
// request reads anew.
TEST_F(LibraryRequest, TheLaunchReadServesTheFirstReadyWhileTheFileIsUnchanged) {
  const std::string before = expectedDelivery();
  // The same size and the same time to the nanosecond, other content: the stamp cannot tell, so
  // what is delivered tells which read it came from.
  encode::Bytes other = libraryBytes();
  const encode::Bytes monday = encode::text("Monday");
  auto at = std::search(other.begin(), other.end(), monday.begin(), monday.end());
  ASSERT_NE(at, other.end());
  at[1] = 'S';
  at[3] = 'u';
  const double stamped = now() - 3600.25;
  struct Case {
    const char* name;
    std::string message;
    bool launchReadFirst;  // the launch's task ran before the request
    double rewrittenAt;    // 0: not rewritten; stamped: same stamp; else a new time
    bool launchCall;       // the call delivered is the launch read's
  } cases[] = {
      {"unchanged", R"({"type":"ready","mtime":0})", true, 0, true},
      {"same stamp", R"({"type":"ready","mtime":0})", true, stamped, true},
      {"changed since", R"({"type":"ready","mtime":0})", true, now() - 60.5, false},
      {"a library message", R"({"type":"library"})", true, stamped, false},
      {"the request first", R"({"type":"ready","mtime":0})", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(library(), libraryBytes());
    setModified(library(), stamped);
    bridge->prefetchLibrary();
    if (c.launchReadFirst) {
      ASSERT_TRUE(tasks.runOne());
    }
    if (c.rewrittenAt != 0) {
      writeFile(library(), other);
      setModified(library(), c.rewrittenAt);
    }
    const std::string fresh = expectedDelivery();
    page->take();
    send(c.message);
    if (!c.launchReadFirst) {
      // The request's task runs before the launch's, which then finds the read taken.
      main.runPending();
      while (tasks.runNewest()) main.runPending();
    }
    settle();
    std::vector<std::string> delivered;
    for (const auto& call : page->take()) {
      if (call.starts_with(page::kLibraryFromMacOpen)) delivered.push_back(call);
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], c.launchCall ? before : fresh);
    if (c.rewrittenAt != 0) {
      EXPECT_NE(before, fresh);
    }
  }
}

TEST_F(LibraryRequest, AnIncompleteLibraryIsNotDeliveredAndIsReadAgainOnceChanged) {
  // Serato rewrites the file: a read finds it cut off inside a track.
  encode::Bytes whole = libraryBytes();
  writeFile(library(), encode::Bytes(whole.begin(), whole.end() - 5));
  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), std::vector<std::string>{reading});  // no library, and no "not found"
  EXPECT_FALSE(bridge->sending);

  // Unchanged, it is not read again: a file cut off for good would be read every pass. The
  // page is told why no library comes, once.
  auto got = pass();
  EXPECT_EQ(std::count(got.begin(), got.end(), reading), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), unfinished), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), none), 0);
  got = pass();
  EXPECT_EQ(std::count(got.begin(), got.end(), unfinished), 0);
  // A new request says "reading" over it: the next pass tells it again.
  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), std::vector<std::string>{reading});
  got = pass();
  EXPECT_EQ(std::count(got.begin(), got.end(), unfinished), 1);

  // Once the rewrite has ended, the next pass reads and delivers it.
  writeFile(library(), whole);
  setModified(library(), now() - 10.5);
  got = pass();
  EXPECT_EQ(std::count(got.begin(), got.end(), reading), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), expectedDelivery()), 1);
  EXPECT_TRUE(pass().empty());  // and only once
}

// A USB drive's file cut short for good (damaged) is left out after the second look; the
// home's tracks still come. Rewritten whole, it joins again when the page asks.
TEST_F(LibraryRequest, ADamagedDrivesFileIsLeftOutNotTheLibrary) {
  const fs::path usb = home.drives() / "USB" / "_Serato_" / "database V2";
  encode::Bytes whole = libraryBytes();
  writeFile(usb, encode::Bytes(whole.begin(), whole.end() - 5));
  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), std::vector<std::string>{reading});  // not yet: it may be mid-rewrite
  auto got = pass();
  const auto homeOnly = bridge->serato.libraryColumnsJSON(
      bridge->serato.unfinishedDriveFiles(*bridge->serato.libraryStamp()));
  ASSERT_TRUE(homeOnly);
  EXPECT_EQ(json::parse(homeOnly->json)["n"], 2);
  EXPECT_EQ(std::count(got.begin(), got.end(), unfinished), 0);
  EXPECT_EQ(
      std::count(got.begin(), got.end(), "window.Dravio.libraryFromMac(" + homeOnly->json + ")"),
      1);
  EXPECT_TRUE(pass().empty());  // and only once

  writeFile(usb, whole);
  send(R"({"type":"library"})");
  got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json::parse(got[1].substr(page::kLibraryFromMacOpen.size(),
                                      got[1].size() - page::kLibraryFromMacOpen.size() - 1))["n"],
            4);
}

// A start with a library file cut short for good: the page hears why none comes, and nothing
// else about the library after "reading".
TEST_F(LibraryRequest, AStartWithAnUnfinishedLibrarySaysSo) {
  encode::Bytes whole = libraryBytes();
  writeFile(library(), encode::Bytes(whole.begin(), whole.end() - 5));
  bridge->prefetchLibrary();
  send(R"({"type":"ready","mtime":0})");
  auto got = calls();
  for (const auto& call : pass()) got.push_back(call);
  std::vector<std::string> library;
  for (const auto& call : got) {
    if (call.find("Dravio.status") != std::string::npos ||
        call.starts_with(page::kLibraryFromMacOpen)) {
      library.push_back(call);
    }
  }
  EXPECT_EQ(library, (std::vector<std::string>{reading, unfinished}));
}

TEST_F(LibraryRequest, AMissingLibraryGetsTheNotFoundStatus) {
  fs::remove(library());
  send(R"({"type":"library"})");
  EXPECT_EQ(calls(), (std::vector<std::string>{reading, none}));
  EXPECT_FALSE(bridge->sending);

  // The status is an ordinary page call: it reaches the page after calls queued before it.
  send(R"({"type":"library"})");
  main.runPending();
  EXPECT_EQ(page->take(), std::vector<std::string>{reading});
  ASSERT_TRUE(tasks.runOne());  // the read ends; its answer waits on the main queue
  bridge->runScript("queued()");
  main.runPending();
  EXPECT_EQ(page->take(), (std::vector<std::string>{"queued()", none}));
  EXPECT_FALSE(bridge->sending);

  // And "ready" with 0 asks again (there is no time to match).
  send(R"({"type":"ready"})");
  auto got = calls();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], reading);
  EXPECT_EQ(got[1], std::string(simPatchScript()));
  EXPECT_NE(std::find(got.begin(), got.end(), none), got.end());
}

// ---- "ready" ----

TEST_F(BridgeMessages, ReadyRunsItsStepsInOrderAndStartsOnePass) {
  bridge->lastPlayed = "T|A|1";
  bridge->lastInfo = "old line";
  bridge->lastDecks = "T|A~";
  bridge->dbTick = 4;
  bridge->liveDeck = 2;
  bridge->streak = {{1, 0}, {2, 3}};
  bridge->lastPlay = PlayState{false, true};

  send(R"({"type":"ready","mtime":12})");  // no library file: reads, then finds none
  EXPECT_TRUE(bridge->sending);
  EXPECT_TRUE(bridge->polling);
  EXPECT_EQ(bridge->lastPlayed, "");
  EXPECT_EQ(bridge->lastInfo, "");
  EXPECT_EQ(bridge->dbTick, 0);
  EXPECT_EQ(bridge->lastDecks, "");  // the reloaded page shows empty decks until told
  // Kept across a page reload.
  EXPECT_EQ(bridge->liveDeck, 2);
  EXPECT_EQ(bridge->streak, (std::map<int64_t, int64_t>{{1, 0}, {2, 3}}));
  EXPECT_EQ(bridge->lastPlay, (PlayState{false, true}));
  EXPECT_EQ(tasks.submitted(), (std::vector<QoS>{QoS::UserInitiated, QoS::Utility}));
  main.runPending();
  const auto told = page->take();
  EXPECT_EQ(withoutOnAir(told), (std::vector<std::string>{std::string(page::kReadingLibrary),
                                                          std::string(simPatchScript())}));
  // The fresh page is told that nothing is on air yet.
  EXPECT_NE(std::find(told.begin(), told.end(), page::onAir(std::nullopt, {})), told.end());

  // A second "ready" while the pass runs: the patch script again, but no second pass.
  send(R"({"type":"ready","mtime":12})");
  EXPECT_EQ(tasks.submitted().size(), 2u);
  main.runPending();
  EXPECT_EQ(withoutOnAir(page->take()), std::vector<std::string>{std::string(simPatchScript())});

  settle();
  EXPECT_FALSE(bridge->polling);
  EXPECT_FALSE(bridge->sending);
  // The pass ran; the next "ready" starts another.
  send(R"({"type":"ready","mtime":12})");
  EXPECT_EQ(tasks.submitted().back(), QoS::Utility);
  EXPECT_TRUE(bridge->polling);
}

TEST(SimPatch, TheEmbeddedScriptIsTheResourceFile) {
  std::ifstream in(VANTREL_SOURCE_DIR "/src/bridge/sim_patch.js", std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(simPatchScript(), file);
}

}  // namespace
}  // namespace vantrel::testing
