// The page in WebKitGTK: messages, page calls, text safety, storage across a restart, the patch,
// the owner view, and a screenshot of the DJ view.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge/bridge.h"
#include "fixture/encode.h"
#include "fixture/fixture.h"
#include "page_host.h"
#include "platform/panel_geometry.h"
#include "serato/library.h"

namespace vantrel::pagetest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPage = std::string(VANTREL_SOURCE_DIR) + "/page/index.html";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json track(const std::string& title, const std::string& artist, const std::string& bpm,
           const std::string& key, const std::string& year, const std::string& genre,
           int plays = 0) {
  json t = {{"tsng", title},
            {"tart", artist},
            {"tbpm", bpm},
            {"tkey", key},
            {"ttyr", year},
            {"tgen", genre},
            {"pfil", artist + " - " + title + ".mp3"},
            {"tlen", "03:45.10"},
            {"tadd", "1700000000"},
            {"uadd", 1700000000}};
  if (plays) t["utpc"] = plays;
  return t;
}

json library() {
  json tracks = json::array({
      track("Work It (Clean)", "Missy Elliott", "101.00", "Am", "2002", "Hip Hop", 14),
      track("Work It (Dirty)", "Missy Elliott", "101.00", "Am", "2002", "Hip Hop", 9),
      track("Hot In Herre (Clean)", "Nelly", "107.00", "Ebm", "2002", "Hip Hop", 22),
      track("Get Ur Freak On (Clean Intro)", "Missy Elliott", "88.00", "8A", "2001", "Hip Hop", 5),
      track("In Da Club (Clean)", "50 Cent", "90.00", "Cm", "2003", "Hip Hop", 31),
      track("Yeah! (Clean)", "Usher ft Lil Jon & Ludacris", "105.00", "Gm", "2004", "Hip Hop", 40),
      track("Ms. Jackson (Clean)", "OutKast", "100.00", "Em", "2000", "Hip Hop", 18),
      track("Hey Ya!", "OutKast", "159.00", "G", "2003", "Hip Hop", 25),
      track("Gold Digger (Clean)", "Kanye West ft Jamie Foxx", "93.00", "Ebm", "2005", "Hip Hop",
            12),
      track("<b>Bold</b> <img src=x onerror=\"window.__pwned=1\">", "Tag & Co <i>", "100.00", "9A",
            "2003", "Hip Hop", 3),
      track("Lose Control (Clean)", "Missy Elliott ft Ciara & Fat Man Scoop", "125.00", "Fm",
            "2005", "Hip Hop", 7),
      track("Crazy In Love", "Beyonce ft Jay-Z", "99.00", "8A", "2003", "R&B", 33),
      track("Promiscuous (Clean)", "Nelly Furtado ft Timbaland", "114.00", "Bbm", "2006", "Pop", 8),
      track("Pon De Replay", "Rihanna", "99.00", "9B", "2005", "Dancehall", 6),
  });
  return {{"mtime", 1734567890}, {"sawPlays", true}, {"tracks", tracks}};
}

// Every page a test opens must close without a script error having reached its console.
struct CheckErrors {
  void operator()(PageHost* h) const {
    h->pump(50);
    for (const auto& e : h->errors) ADD_FAILURE() << "script error in the page: " << e;
    delete h;
  }
};
using Page = std::unique_ptr<PageHost, CheckErrors>;

class PageWebKit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vantrel-page-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Page open(bool owner = false, int width = 900, int height = 600) {
    PageHost::Options o;
    o.dataDir = dir_.string();
    o.owner = owner;
    o.width = width;
    o.height = height;
    Page host(new PageHost(o));
    EXPECT_TRUE(host->load(kPage));
    EXPECT_TRUE(host->waitForMessage("ready", 10000));
    return host;
  }

  static void sendLibrary(PageHost& h, const json& doc) {
    h.eval("window.Dravio && window.Dravio.libraryFromMac(" + doc.dump() + "); 1");
  }

  fs::path dir_;
};

TEST_F(PageWebKit, TakesLibraryDecksNowPlayingAndPostsExactLoad) {
  auto h = open();
  json ready = json::parse(h->messages.at(h->findMessage("ready")));
  EXPECT_EQ(ready, json({{"type", "ready"}, {"mtime", 0}}));

  sendLibrary(*h, library());
  h->eval("window.Dravio.decks(" + jsonString("Work It (Clean)") + "," +
          jsonString("Missy Elliott") + "," + jsonString("") + "," + jsonString("") + "); 1");
  h->eval("window.Dravio.nowPlaying(" + jsonString("Work It (Clean)") + "," +
          jsonString("Missy Elliott") + ",\"L\"); 1");
  h->pump(100);

  EXPECT_EQ(h->eval("document.querySelector('#deckL .t').textContent"),
            jsonString("Work It (Clean)"));
  EXPECT_EQ(h->eval("document.querySelector('#deckL').classList.contains('live')"), "true");
  EXPECT_EQ(h->eval("document.getElementById('nowT').textContent"), jsonString("Work It (Clean)"));
  int rows = std::stoi(h->eval("document.querySelectorAll('#list .row:not([hidden])').length"));
  EXPECT_GT(rows, 2);

  // The history query goes out with exactly the keys of an "sql" message.
  int sqlAt = h->findMessage("sql");
  ASSERT_GE(sqlAt, 0);
  json sql = json::parse(h->messages[sqlAt]);
  EXPECT_EQ(sql.size(), 5u);
  for (const char* k : {"type", "id", "file", "q", "limit"}) EXPECT_TRUE(sql.contains(k)) << k;
  EXPECT_EQ(sql["file"], "../../Library/Application Support/Serato/Library/master.sqlite");

  // Which row holds a song, and a real click on its L button.
  std::string where = h->eval(R"JS(
    (function () {
      var rows = Array.from(document.querySelectorAll('#list .row:not([hidden])'))
        .filter(function (r) { return r.__item && r.__item.c; });
      var r = rows[0], b = r.querySelector('button.ld.L').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2, title: r.__item.c[0], artist: r.__item.c[1] };
    })())JS");
  json w = json::parse(where);
  size_t before = h->messages.size();
  h->click(w["x"].get<double>(), w["y"].get<double>());
  ASSERT_TRUE(h->waitForMessage("load", 3000, before));
  json load = json::parse(h->messages[h->findMessage("load", before)]);
  EXPECT_EQ(load, json({{"type", "load"},
                        {"title", w["title"]},
                        {"artist", w["artist"]},
                        {"side", "L"},
                        {"clean", false}}));

  // Every load answer is shown as it came.
  h->eval("window.Dravio.loaded(false, " + jsonString("NO FREE DECK: BOTH DECKS ARE PLAYING") +
          "); 1");
  EXPECT_EQ(h->eval("document.getElementById('answer').textContent"),
            jsonString("✗ NO FREE DECK: BOTH DECKS ARE PLAYING"));
  EXPECT_EQ(h->eval("document.getElementById('answer').hidden"), "false");

  // Clean only, onto deck R: the same keys, with the switch and the side.
  h->eval("window.Dravio.loaded(true, 'LOADED'); document.getElementById('cleanBtn').click(); 1");
  where = h->eval(R"JS(
    (function () {
      var r = Array.from(document.querySelectorAll('#list .row:not([hidden])'))
        .filter(function (r) { return r.__item && r.__item.c; })[0];
      var b = r.querySelector('button.ld.R').getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2, title: r.__item.c[0], artist: r.__item.c[1] };
    })())JS");
  w = json::parse(where);
  before = h->messages.size();
  h->click(w["x"].get<double>(), w["y"].get<double>());
  ASSERT_TRUE(h->waitForMessage("load", 3000, before));
  EXPECT_EQ(json::parse(h->messages[h->findMessage("load", before)]), json({{"type", "load"},
                                                                            {"title", w["title"]},
                                                                            {"artist", w["artist"]},
                                                                            {"side", "R"},
                                                                            {"clean", true}}));
  EXPECT_EQ(w["title"].get<std::string>().find("Dirty"), std::string::npos);
  // The loader took the free deck L: the answer names the song and the deck it landed on.
  h->eval("window.Dravio.loaded(true, '', 'L'); 1");
  std::string title = w["title"].get<std::string>();
  std::transform(title.begin(), title.end(), title.begin(), ::toupper);
  EXPECT_EQ(h->eval("document.getElementById('answer').textContent"),
            jsonString("✓ " + title + " ON DECK L"));

  // Serato's history answers the page's query: the song played after this one says so.
  h->eval("window.Dravio.sqlResult(" + std::to_string(sql["id"].get<int>()) + R"JS(, [
    {"id":"1","session_id":"3","start_time":"100","name":"Work It (Dirty)","artist":"Missy Elliott","file_name":""},
    {"id":"2","session_id":"3","start_time":"200","name":"Pon De Replay","artist":"Rihanna","file_name":""},
    {"id":"3","session_id":"4","start_time":"300","name":"Hey Ya!","artist":"OutKast","file_name":""}]); 1)JS");
  std::string label = h->eval(
      "Array.from(document.querySelectorAll('#list .row:not([hidden])')).filter(r => r.__item && "
      "r.__item.c && r.__item.c[0] === 'Pon De Replay').map(r => r.querySelector('.why')"
      ".textContent)[0]");
  EXPECT_EQ(label, jsonString("YOU PLAYED IT NEXT"));

  // Tapping deck R tells the native side which deck is live.
  before = h->messages.size();
  h->eval("document.getElementById('deckR').click(); 1");
  ASSERT_TRUE(h->waitForMessage("live", 2000, before));
  EXPECT_EQ(json::parse(h->messages[h->findMessage("live", before)]),
            json({{"type", "live"}, {"deck", "R"}}));
}

// The library goes as the bridge sends it: taken when the page is there, nothing run when not.
TEST_F(PageWebKit, LibraryCallAsTheBridgeSendsIt) {
  auto h = open();
  const std::string call = std::string(page::kLibraryFromMacOpen) + library().dump() + ")";
  h->eval(call);
  EXPECT_EQ(h->lastError, "");
  EXPECT_EQ(h->eval("S.entries.length"), "13");
  EXPECT_EQ(h->eval("S.mtime"), "1734567890");
  h->eval("window.__page = window.Dravio; window.Dravio = undefined; S.mtime = 0; 1");
  h->eval(call);
  EXPECT_NE(h->lastError, "");  // the member access fails before the document is looked at
  EXPECT_EQ(h->eval("S.mtime"), "0");
  h->pump(50);
  EXPECT_EQ(h->errors.size(), 1u);  // that failure, which the bridge ignores
  h->errors.clear();
  h->eval("window.Dravio = window.__page; 1");
}

TEST_F(PageWebKit, MarkupInLibraryTextsShowsAsText) {
  auto h = open();
  sendLibrary(*h, library());
  std::string title = "<b>Bold</b> <img src=x onerror=\"window.__pwned=1\">";
  h->eval(
      "document.getElementById('q').value = 'bold'; "
      "document.getElementById('q').dispatchEvent(new Event('input')); 1");
  ASSERT_TRUE(h->waitFor(
      [&] { return h->eval("document.querySelectorAll('#list .row .t').length") != "0"; }, 3000));
  h->pump(100);
  EXPECT_EQ(h->eval("document.querySelector('#list .row:not([hidden]) .t').textContent"),
            jsonString(title));
  EXPECT_EQ(h->eval("document.querySelectorAll('#list b, #list img, #list i').length"), "0");
  // Serato's texts in the deck cards, the info line and the status line are text too.
  h->eval("window.Dravio.decks(" + jsonString(title) +
          ", '<i>x</i>', '', ''); "
          "window.Dravio.macInfo('<b>INFO</b>'); window.Dravio.status('<b>S</b>'); 1");
  EXPECT_EQ(h->eval("document.querySelector('#deckL .t').textContent"), jsonString(title));
  EXPECT_EQ(h->eval("document.getElementById('info').textContent"), jsonString("<b>INFO</b>"));
  EXPECT_EQ(h->eval("document.querySelectorAll('b, i, img').length"), "0");
  h->pump(200);
  EXPECT_EQ(h->eval("typeof window.__pwned"), jsonString("undefined"));
}

// The search index is made after the first draw; a search before it is ready finds the same songs.
TEST_F(PageWebKit, SearchBeforeItsIndexFindsTheSameSongs) {
  auto h = open();
  const std::string search =
      "(function () { S.query = 'missy'; setView('results');"
      " return [document.getElementById('listHead').textContent,"
      "  Array.from(document.querySelectorAll('#list .row:not([hidden]) .t'), function (n) {"
      "    return n.textContent; }).sort().join('|')]; })()";
  auto run = [&](const std::string& before) {
    return json::parse(
        json::parse(h->eval(before + "JSON.stringify(" + search + ")")).get<std::string>());
  };
  json early = run("window.Dravio.libraryFromMac(" + library().dump() + "); ");
  EXPECT_NE(early[0].get<std::string>().find("INDEXING"), std::string::npos) << early[0];
  ASSERT_TRUE(h->waitFor([&] { return h->eval("UI.indexing") == "false"; }, 5000));
  EXPECT_EQ(h->eval("document.getElementById('listHead').textContent.indexOf('INDEXING')"), "-1");
  json late = run("");
  EXPECT_EQ(late[0].get<std::string>().find("INDEXING"), std::string::npos) << late[0];
  EXPECT_EQ(early[1], late[1]);
  EXPECT_EQ(late[1], "Get Ur Freak On (Clean Intro)|Lose Control (Clean)|Work It (Dirty)");
}

// A search row shows the version that holds the words, at the song's own tempo.
TEST_F(PageWebKit, SearchRowsShowTheMatchingVersionAtItsOwnTempo) {
  auto h = open();
  sendLibrary(*h, library());
  h->eval("window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L'); 1");
  auto rows = [&](const std::string& q) {
    h->eval("S.query = " + jsonString(q) + "; setView('results'); 1");
    return json::parse(json::parse(h->eval(R"JS(JSON.stringify(
      Array.from(document.querySelectorAll('#list .row:not([hidden])'), function (r) {
        return [r.querySelector('.t').textContent, Array.from(r.querySelector('.chip.bpm').children,
          function (c) { return c.hidden ? '' : c.textContent; }).filter(Boolean).join(' / ')];
      })))JS"))
                           .get<std::string>());
  };
  EXPECT_EQ(rows("work it dirty"), json::array({json::array({"Work It (Dirty)", "101"})}));
  EXPECT_EQ(rows("work it clean"), json::array({json::array({"Work It (Clean)", "101"})}));
  // 159 BPM mixes into 101 at half time: the tempo it plays at and the distance, then its own.
  EXPECT_EQ(rows("hey ya"), json::array({json::array({"Hey Ya!", "79.5 −21.5 / 159 HALVED"})}));
}

// A big library comes as columns sent ahead (libraryPart) and the libraryFromMac call that
// completes them, as the bridge makes them from the reader's columns: the page holds the same
// songs as from one call, and a part left from another library is not mixed in.
TEST_F(PageWebKit, ALibraryInPartsIsTheSameLibraryAsInOneCall) {
  using namespace encode;
  Bytes file = chunk("vrsn", text("2.0/Serato Scratch LIVE Database"));
  const json lib = library();
  for (const auto& t : lib["tracks"]) {
    Bytes fields;
    for (const char* tag :
         {"tsng", "tart", "tgen", "tbpm", "tkey", "ttyr", "tadd", "pfil", "tlen"}) {
      Bytes f = chunk(tag, text(t[tag].get<std::string>()));
      fields.insert(fields.end(), f.begin(), f.end());
    }
    for (const char* tag : {"utpc", "uadd"}) {
      if (!t.contains(tag)) continue;
      Bytes f = chunk(tag, bigEndian(t[tag].get<uint64_t>(), 4));
      fields.insert(fields.end(), f.begin(), f.end());
    }
    Bytes track = chunk("otrk", fields);
    file.insert(file.end(), track.begin(), track.end());
  }
  // A track known only by its file: its name shows once the file names come.
  Bytes untitled = chunk("otrk", concat({chunk("tart", text("Nelly")),
                                         chunk("pfil", text("Music/Nelly - Dilemma.mp3"))}));
  file.insert(file.end(), untitled.begin(), untitled.end());
  std::string doc;
  serato::ColumnLayout layout;
  serato::decodeLibraryColumns(file, 1734567890, doc, &layout);
  const auto& columns = layout.columns;
  ASSERT_FALSE(columns.empty()) << doc;
  const auto whole = page::libraryCalls(doc, layout);
  const auto parts = page::libraryCalls(doc, layout, 1);
  ASSERT_EQ(whole.calls.size(), 1u);
  ASSERT_TRUE(whole.later.empty());
  ASSERT_EQ(parts.calls.size() + parts.later.size(), columns.size());
  ASSERT_EQ(parts.later.size(), 2u);  // file names, lengths

  const std::string songs =
      "JSON.stringify(S.entries.map(function (e) { return [e.gk, e.b, e.k, e.y, e.g, e.total,"
      " e.copies.map(function (c) { return c.slice(0, 3); })]; }).sort())";
  const std::string columnsNow =
      "JSON.stringify(Object.keys(S.lib.cols).sort().map(function (t)"
      " { return [t, S.lib.cols[t]]; }))";
  auto h = open();
  h->eval(whole.calls[0] + "; 1");
  ASSERT_TRUE(h->waitFor([&] { return h->eval("UI.saved") == "true"; }, 10000));
  const std::string fromOne = h->eval(songs);
  EXPECT_NE(fromOne.find("Work It (Dirty)"), std::string::npos);
  EXPECT_NE(fromOne.find("Nelly - Dilemma"), std::string::npos);

  auto again = open();
  // Columns of another library (another time), then the parts of this one.
  again->eval("window.Dravio.libraryPart({mtime: 5, n: 14, cols: {tsng: " +
              json(std::vector<std::string>(14, "Stray")).dump() + "}}); 1");
  const size_t from = again->messages.size();
  for (const auto& call : parts.calls) again->eval(call + "; 1");
  EXPECT_EQ(again->eval("UI.libParts"), "null");
  // Drawn without the later columns, then asks for them by the library's time; stored only
  // once they are in.
  ASSERT_TRUE(again->waitForMessage("libraryLater", 5000, from));
  EXPECT_EQ(json::parse(again->messages[again->findMessage("libraryLater", from)]),
            json({{"type", "libraryLater"}, {"mtime", 1734567890}}));
  EXPECT_EQ(again->eval("S.lib.cols.pfil === undefined && UI.saved !== true"), "true");
  // The untitled version already shows by its file's name, which came with the grouping.
  EXPECT_EQ(again->eval(songs), fromOne);
  for (const auto& call : parts.later) again->eval(call + "; 1");
  EXPECT_EQ(again->eval(songs), fromOne);
  EXPECT_EQ(again->eval(columnsNow), h->eval(columnsNow));
  ASSERT_TRUE(again->waitFor([&] { return again->eval("UI.saved") == "true"; }, 10000));
}

TEST_F(PageWebKit, RestartAsksForTheLibraryAndTheStoredOneStandsIn) {
  json doc = library();
  doc["mtime"] = 1734567890.25;
  auto h = open();
  // The document may also come as JSON text; text that is not JSON changes nothing.
  h->eval("window.Dravio.libraryFromMac('{not json'); 1");
  EXPECT_EQ(h->eval("S.entries.length"), "0");
  h->eval("window.Dravio.libraryFromMac(" + jsonString(doc.dump()) + "); 1");
  ASSERT_TRUE(h->waitFor([&] { return h->eval("UI.saved") == "true"; }, 10000));

  auto reload = [&] {
    size_t before = h->messages.size();
    EXPECT_TRUE(h->reload());
    EXPECT_TRUE(h->waitForMessage("ready", 10000, before));
    // The page holds no library until one comes: the native side's, which it asks for.
    EXPECT_EQ(json::parse(h->messages[h->findMessage("ready", before)]),
              json({{"type", "ready"}, {"mtime", 0}}));
    EXPECT_EQ(h->eval("S.entries.length"), "0");
  };
  auto shown = [&] {
    return h->waitFor([&] { return h->eval("S.entries.length") == "13"; }, 10000) &&
           h->eval("document.getElementById('status').textContent").find("13 SONGS") !=
               std::string::npos;
  };
  // The native side found no library: the stored one is drawn.
  reload();
  EXPECT_EQ(h->eval("window.Dravio.status('NO LIBRARY FOUND IN MUSIC \u203a _SERATO_');"
                    " UI.storeAsked === true"),
            "true");
  EXPECT_TRUE(shown());
  // The native side's file is cut short: the stored one is drawn, and says what it holds.
  reload();
  EXPECT_EQ(h->eval(std::string(page::kUnfinishedLibrary) + "; UI.storeAsked === true"), "true");
  EXPECT_TRUE(shown());
  // The native side sent nothing (a file being rewritten): the stored one after a wait.
  reload();
  EXPECT_TRUE(shown());
  // The native side sent its library: the store is neither read nor written again.
  reload();
  h->eval(
      "window.__writes = 0; var write = saveLibrary;"
      "saveLibrary = function (l) { window.__writes++; return write(l); }; 1");
  h->eval(std::string(page::kLibraryFromMacOpen) + doc.dump() + ")");
  EXPECT_TRUE(shown());
  h->pump(3500);
  EXPECT_EQ(h->eval("[UI.storeAsked === true, UI.saved, window.__writes]"), "[false,true,0]");
}

// The worker's store: the binary form in pieces with a head written last. A store missing its
// head or a piece, or with a piece cut short, is no library; the older single value still is.
TEST_F(PageWebKit, StoredPiecesRoundTripAndHalvesAreRefused) {
  const auto db = fixture::databaseV2(fixture::makeTracks(300));
  std::string bin;
  serato::encodeLibraryBinary(db, 1734567890.5, bin);
  ASSERT_GT(bin.size(), 3u * 4096);
  std::string hex;
  static const char* kDigits = "0123456789abcdef";
  for (unsigned char c : bin) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  auto h = open();
  h->eval("window.__bin = new Uint8Array('" + hex +
          "'.match(/../g).map(function (x) { return parseInt(x, 16); })).buffer;"
          "window.__cols = JSON.stringify(storedBinary(__bin).cols);"
          "localStorage.setItem(LIB_STORED_KEY, '1734567890.5'); 1");
  // What the store reads back: the track count and whether the columns are the ones written.
  const std::string prelude =
      "const db = await openLibDb();"
      "const change = (fill) => new Promise((ok, no) => { const tx = db.transaction('kv',"
      " 'readwrite'); fill(tx.objectStore('kv')); tx.oncomplete = ok; tx.onerror = no; });"
      "const read = async () => { const lib = await loadStoredLibrary();"
      " return lib ? [lib.n, JSON.stringify(lib.cols) === __cols] : null; };";
  const std::string wholeRead = "[300,true]";

  struct Case {
    const char* name;
    const char* damage;  // run on the store after the pieces are written whole
    bool whole;          // read back as the library, or refused
  };
  const Case cases[] = {
      {"pieces as written", "", true},
      {"a piece missing", "kv.delete(['libraryPart', 1])", false},
      {"the last piece missing",
       "kv.delete(['libraryPart', Math.ceil(__bin.byteLength / 4096) - 1])", false},
      {"a piece cut short", "kv.put(new ArrayBuffer(10), ['libraryPart', 0])", false},
      {"a piece too long", "kv.put(new ArrayBuffer(4097), ['libraryPart', 0])", false},
      {"a piece not bytes", "kv.put('text', ['libraryPart', 2])", false},
      {"the head missing", "kv.delete('libraryHead')", false},
      {"a head of another kind", "kv.put({v: 3, parts: 'x'}, 'libraryHead')", false},
      {"a head with a piece too many",
       "kv.put({v: 3, parts: new Array(Math.ceil(__bin.byteLength / 4096) + 1).fill(4096)},"
       " 'libraryHead')",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = h->callAsync(
        prelude + "await writeStoredBinary(__bin, 1734567890.5, 4096);" +
        (*c.damage ? std::string("await change((kv) => { ") + c.damage + "; });" : "") +
        "const out = await read(); db.close(); return out;");
    if (c.whole) {
      EXPECT_EQ(got, wholeRead);
    } else {
      EXPECT_EQ(got, "null");
    }
  }

  // The store as older pages left it: the binary form as one value, read as it is; the next
  // write in pieces takes its place, and the page's own text write takes the pieces' place.
  EXPECT_EQ(
      h->callAsync(prelude + "await change((kv) => { kv.clear(); kv.put(__bin, 'library'); });"
                             "const out = await read(); db.close(); return out;"),
      wholeRead);
  EXPECT_EQ(h->callAsync(prelude +
                         "await writeStoredBinary(__bin, 1734567890.5, 4096);"
                         "const keys = await new Promise((ok) => { const r = db.transaction('kv')"
                         ".objectStore('kv').getAllKeys(); r.onsuccess = () => ok(r.result); });"
                         "db.close(); return keys.some((k) => k === 'library');"),
            "false");
  // The page's own store of a library it was sent as text takes the pieces' place.
  sendLibrary(*h, library());
  ASSERT_TRUE(h->waitFor([&] { return h->eval("UI.saved") == "true"; }, 10000));
  EXPECT_EQ(h->callAsync(prelude +
                         "const lib = await loadStoredLibrary();"
                         "const left = await new Promise((ok) => { const r = db.transaction('kv')"
                         ".objectStore('kv').count(); r.onsuccess = () => ok(r.result); });"
                         "db.close(); return [lib && lib.n, left];"),
            "[14,1]");
}

TEST_F(PageWebKit, PatchInstallsOnceAndRanksWithSimilarity) {
  auto h = open();
  sendLibrary(*h, library());
  h->eval("window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L'); 1");
  // Every global the patch reads is there, with its kind, before the patch arrives.
  EXPECT_EQ(h->eval(R"JS(
    ['keepList', 'simOf', 'pool', 'pick', 'sg', 'tempo', 'keyMatch', 'playScore', 'isNew', 'fmtBpm',
     'allArtists', 'coreTitle', 'simFor', 'keyOrder', 'ageDays', 'hashStr', 'aiCan', 'simLocal',
     'simSaveLocal', 'simArrived', 'drawDj', 'drawResults']
      .filter(n => typeof window[n] !== 'function')
      .concat(['S', 'SIM', 'CAP', 'djCache'].filter(n => typeof window[n] !== 'object'))
      .concat([typeof IN_KEY, typeof WIDE_BPM, typeof AI_URL, typeof AI_ANON, typeof simPrompt]))JS"),
            R"(["number","number","string","string","undefined"])");
  std::string patch = readFile(std::string(VANTREL_SOURCE_DIR) + "/src/bridge/sim_patch.js");
  h->eval(patch + "\n;1");
  EXPECT_EQ(h->eval("window.__vtKeep30"), "1");
  EXPECT_EQ(h->eval("typeof simPrompt"), jsonString("function"));
  // A stored answer for the song playing: the similar song is labelled with the scene.
  h->eval(R"JS(
    SIM.cache[S.now] = simIndex({ gk: S.now, g: [findKey('Crazy In Love', 'Beyonce ft Jay-Z')],
      a: [], s: [], sc: '2000s club rap', at: 1, v: 3 });
    simArrived(S.now); 1)JS");
  std::string why = h->eval(
      "Array.from(document.querySelectorAll('#list .row:not([hidden])')).filter(r => r.__item && "
      "r.__item.c && r.__item.c[0] === 'Crazy In Love').map(r => r.querySelector('.why')"
      ".textContent)[0]");
  EXPECT_EQ(why, jsonString("2000S CLUB RAP"));
  // Asking for a similarity that does not come shows on the line of the song playing and leaves
  // the next list as it is, not ranked again; any other change ranks it again.
  h->eval(R"JS(
    delete SIM.cache[S.now]; redraw();
    window.__ranks = 0; window.__keep = keepList;
    keepList = function () { __ranks++; return __keep.apply(this, arguments); };
    window.__rows = document.querySelectorAll('#list .row:not([hidden])').length;
    wantSim(S.now);
    window.__asking = document.getElementById('nowSim').textContent; 1)JS");
  EXPECT_EQ(h->eval("__asking"), jsonString("FINDING SIMILAR SONGS…"));
  h->pump(50);
  EXPECT_EQ(h->eval("document.getElementById('nowSim').textContent"), jsonString(""));
  EXPECT_EQ(
      h->eval("[__ranks, document.querySelectorAll('#list .row:not([hidden])').length === __rows]"),
      "[0,true]");
  h->eval("setRange(3); 1");
  EXPECT_EQ(h->eval("__ranks"), "1");
  h->eval("keepList = __keep; setRange(6); 1");
  // A second evaluation changes nothing.
  h->eval("window.__probe = keepList; 1");
  h->eval(patch + "\n;1");
  EXPECT_EQ(h->eval("window.__probe === keepList"), "true");
}

TEST_F(PageWebKit, OwnerViewOnlyForTheOwner) {
  {
    auto h = open(false);
    EXPECT_EQ(h->eval("!!document.getElementById('ownerBtn')"), "false");
    EXPECT_EQ(h->eval("!!document.getElementById('sqlQ')"), "false");
  }
  auto h = open(true);
  EXPECT_EQ(h->eval("document.getElementById('ownerBtn').hidden"), "false");
  h->eval(
      "document.getElementById('ownerBtn').click(); "
      "document.getElementById('sqlQ').value = 'SELECT 1 AS \"<b>a</b>\"'; "
      "document.getElementById('sqlRun').click(); 1");
  int at = h->findMessage("sql");
  ASSERT_GE(at, 0);
  json m = json::parse(h->messages[h->messages.size() - 1]);
  ASSERT_EQ(m["type"], "sql");
  h->eval("window.Dravio.sqlResult(" + std::to_string(m["id"].get<int>()) +
          ", [{\"<b>a</b>\": \"<i>1</i>\"}]); 1");
  EXPECT_EQ(h->eval("document.querySelector('#sqlOut td').textContent"), jsonString("<i>1</i>"));
  EXPECT_EQ(h->eval("document.querySelectorAll('#sqlOut b, #sqlOut i').length"), "0");
  // Anything but a read is refused before it is sent.
  size_t before = h->messages.size();
  h->eval(
      "document.getElementById('sqlQ').value = 'DELETE FROM asset'; "
      "document.getElementById('sqlRun').click(); 1");
  EXPECT_EQ(h->messages.size(), before);
}

TEST_F(PageWebKit, SizeLibraryAndSimilaritySettings) {
  auto h = open();
  size_t before = h->messages.size();
  h->eval("document.getElementById('sizeBtn').click(); 1");
  ASSERT_TRUE(h->waitForMessage("size", 2000, before));
  EXPECT_EQ(json::parse(h->messages[h->findMessage("size", before)]),
            json({{"type", "size"}, {"mode", "big"}}));
  EXPECT_EQ(h->eval("document.body.classList.contains('big')"), "true");

  // The similarity model stays off until an endpoint and a key are set; the key is never shown.
  EXPECT_EQ(h->eval("aiCan()"), "false");
  // The native side hears the endpoint at start (none yet) and whenever the DJ changes it, as a
  // browser writes it; it answers once the page's network reaches it, and only then is the
  // similarity asked (with any back-off from a failed try forgotten).
  EXPECT_EQ(json::parse(h->messages.at(h->findMessage("endpoint"))),
            json({{"type", "endpoint"}, {"url", ""}}));
  const std::string key = "sk-live-0123456789abcdef";
  before = h->messages.size();
  h->eval(
      "document.getElementById('setBtn').click();"
      "document.getElementById('setUrl').value = 'https://Models.Example:443/sim';"
      "document.getElementById('setKey').value = " +
      jsonString(key) + "; document.getElementById('setSave').click(); 1");
  EXPECT_EQ(h->eval("aiCan()"), "true");
  EXPECT_EQ(h->eval("AI_URL"), jsonString("https://Models.Example:443/sim"));
  ASSERT_TRUE(h->waitForMessage("endpoint", 2000, before));
  EXPECT_EQ(json::parse(h->messages[h->findMessage("endpoint", before)]),
            json({{"type", "endpoint"}, {"url", "https://models.example/sim"}}));
  h->eval(
      "window.asked = 0; window.askSimilar = function () { window.asked++; };"
      "SIM.backoff = Date.now() + 20000; 1");
  h->eval("window.Dravio.endpoint('https://elsewhere.example/', true); 1");
  EXPECT_EQ(h->eval("window.asked"), "0") << "an answer about another endpoint";
  h->eval("window.Dravio.endpoint('https://models.example/sim', false); 1");
  EXPECT_EQ(h->eval("window.asked"), "0");
  EXPECT_EQ(h->eval("document.getElementById('simState').textContent"),
            jsonString("VANTREL CANNOT OPEN THE WAY TO THIS ENDPOINT"));
  h->eval("window.Dravio.endpoint('https://models.example/sim', true); 1");
  EXPECT_EQ(h->eval("window.asked"), "1");
  EXPECT_EQ(h->eval("SIM.backoff"), "0");
  // Saving the same endpoint again tells nothing new.
  before = h->messages.size();
  h->eval("document.getElementById('setSave').click(); 1");
  EXPECT_EQ(h->findMessage("endpoint", before), -1);
  EXPECT_EQ(h->eval("document.getElementById('setKey').value"), jsonString(""));
  std::string shown = h->eval("document.getElementById('settings').innerText");
  EXPECT_EQ(shown.find(key), std::string::npos);
  EXPECT_EQ(shown.find("0123456789"), std::string::npos);
  EXPECT_NE(shown.find("cdef"), std::string::npos);
  h->eval("document.getElementById('setForget').click(); 1");
  EXPECT_EQ(h->eval("aiCan()"), "false");

  before = h->messages.size();
  h->eval("document.getElementById('libReload').click(); 1");
  ASSERT_TRUE(h->waitForMessage("library", 2000, before));
  EXPECT_EQ(json::parse(h->messages[h->findMessage("library", before)]),
            json({{"type", "library"}}));
}

// The on-air feed in the page: what the native side says is kept and shown, the settings sheet
// posts what the DJ typed (the native side checks it), the network choice is the owner's alone,
// and Tonight's export asks for the chosen form and says where it went.
TEST_F(PageWebKit, OnAirFeedSettingsStatusAndExport) {
  for (bool owner : {false, true}) {
    SCOPED_TRACE(owner ? "owner" : "not the owner");
    auto h = open(owner);
    EXPECT_EQ(h->eval("S.onAir === null"), "true") << "nothing said yet";
    h->eval(R"(window.Dravio.onAir({"now":{"title":"<b>Get Low</b>","artist":"Lil Jon"},
      "tonight":[{"title":"Yeah!"},{"nope":1},null,{"title":"<b>Get Low</b>"}]}); 1)");
    EXPECT_EQ(h->eval("S.onAir.now.title"), jsonString("<b>Get Low</b>"));
    EXPECT_EQ(h->eval("S.onAir.tonight.length"), "2") << "what is not an event is dropped";
    h->eval("window.Dravio.onAir('garbage'); window.Dravio.onAir({now: null}); 1");
    EXPECT_EQ(h->eval("S.onAir.tonight.length"), "2") << "what is not the feed's form is ignored";

    // Status: hidden while the feed is off, the listeners or the fault in words while on.
    EXPECT_EQ(h->eval("document.getElementById('airStatus').hidden"), "true");
    h->eval("window.Dravio.onAirStatus('ON AIR FEED \u00b7 2 LISTENERS'); 1");
    EXPECT_EQ(h->eval("document.getElementById('airStatus').innerText"),
              jsonString("ON AIR FEED \u00b7 2 LISTENERS"));
    h->eval("window.Dravio.onAirStatus(''); 1");
    EXPECT_EQ(h->eval("document.getElementById('airStatus').hidden"), "true");

    h->eval(R"(window.Dravio.onAirSettings({"enabled":false,"port":17380,"localNetwork":false,
      "hold":10,"blendLimit":60,"folder":"","template":"{{title}} - {{artist}}","owner":false,
      "error":""}); document.getElementById('setBtn').click(); 1)");
    EXPECT_EQ(h->eval("document.getElementById('airPort').value"), jsonString("17380"));
    EXPECT_EQ(h->eval("!!document.getElementById('airLan')"), owner ? "true" : "false");
    size_t before = h->messages.size();
    h->eval(
        "document.getElementById('airOn').checked = true;"
        "document.getElementById('airPort').value = '18000';"
        "document.getElementById('airHold').value = '';"
        "document.getElementById('airFolder').value = ' /home/dj/stream ';"
        "if (document.getElementById('airLan')) document.getElementById('airLan').checked = true;"
        "document.getElementById('airSave').click(); 1");
    ASSERT_TRUE(h->waitForMessage("onAirSettings", 2000, before));
    EXPECT_EQ(json::parse(h->messages[h->findMessage("onAirSettings", before)]),
              json({{"type", "onAirSettings"},
                    {"enabled", true},
                    {"port", 18000},
                    {"localNetwork", owner},
                    {"hold", -1},
                    {"blendLimit", 60},
                    {"folder", "/home/dj/stream"},
                    {"template", "{{title}} - {{artist}}"}}));
    h->eval(R"(window.Dravio.onAirSettings({"enabled":false,"port":17380,"localNetwork":false,
      "hold":10,"blendLimit":60,"folder":"","template":"","error":"THE HOLD MUST BE 3 TO 60 SECONDS"}); 1)");
    EXPECT_EQ(h->eval("document.getElementById('airState').textContent"),
              jsonString("\u2717 THE HOLD MUST BE 3 TO 60 SECONDS"));

    before = h->messages.size();
    h->eval(
        "setView('tonight'); document.getElementById('exportFmt').value = 'csv';"
        "document.getElementById('exportBtn').click(); 1");
    ASSERT_TRUE(h->waitForMessage("onAirExport", 2000, before));
    EXPECT_EQ(json::parse(h->messages[h->findMessage("onAirExport", before)]),
              json({{"type", "onAirExport"}, {"format", "csv"}}));
    h->eval("window.Dravio.onAirExported('/home/dj/stream/set-2026-12-17-2130.csv', ''); 1");
    EXPECT_EQ(h->eval("document.getElementById('exportState').textContent"),
              jsonString("\u2713 SET LIST WRITTEN TO /home/dj/stream/set-2026-12-17-2130.csv"));
  }
}

// Every sheet opens with its fields filled and closes with ESC, for the owner and for every other
// DJ (whose page has no owner's sheet at all).
TEST_F(PageWebKit, SheetsOpenFilledAndCloseWithEscape) {
  const std::string esc =
      "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); 1";
  for (bool owner : {false, true}) {
    SCOPED_TRACE(owner ? "owner" : "not the owner");
    auto h = open(owner);
    h->eval("S.range = 9; S.anyKey = true; document.getElementById('setBtn').click(); 1");
    EXPECT_EQ(h->eval("document.getElementById('settings').hidden"), "false");
    EXPECT_EQ(h->eval("document.getElementById('setRange').value"), jsonString("9"));
    EXPECT_EQ(h->eval("document.getElementById('setAnyKey').checked"), "true");
    EXPECT_EQ(h->eval("document.getElementById('setOld').value"), jsonString("540"));
    EXPECT_EQ(h->eval("document.getElementById('keyState').textContent"), jsonString("NO KEY SET"));
    h->eval(esc);
    EXPECT_EQ(h->eval("document.getElementById('settings').hidden"), "true");
    if (owner) {
      h->eval("document.getElementById('ownerBtn').click(); 1");
      EXPECT_EQ(h->eval("document.getElementById('owner').hidden"), "false");
      h->eval(esc);
      EXPECT_EQ(h->eval("document.getElementById('owner').hidden"), "true");
    }
    // With no sheet open, ESC leaves a search.
    h->eval("document.getElementById('q').value = 'x'; S.query = 'x'; setView('results'); 1");
    h->eval(esc);
    EXPECT_EQ(h->eval("S.view"), jsonString("dj"));
    EXPECT_EQ(h->eval("document.getElementById('q').value"), jsonString(""));
  }
}

// Every text shown, with the size and the contrast it is drawn at: the colour of its element
// (opacities included) against the first solid ground behind it, as WebKit computed the styles.
const char* kLegibility = R"JS(JSON.stringify((function () {
  function rgba(c) {
    var m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return [0, 0, 0, 0];
    var p = m[1].split(',').map(parseFloat);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  function over(top, under) {
    var a = top[3];
    return [0, 1, 2].map(function (i) { return top[i] * a + under[i] * (1 - a); }).concat([1]);
  }
  function lum(c) {
    var v = c.slice(0, 3).map(function (x) {
      x /= 255;
      return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
  }
  function ground(n) {
    var layers = [];
    for (var e = n; e; e = e.parentElement) {
      var b = rgba(getComputedStyle(e).backgroundColor);
      if (b[3] > 0) layers.push(b);
      if (b[3] >= 1) break;
    }
    var g = [0, 0, 0, 1];
    for (var i = layers.length - 1; i >= 0; i--) g = over(layers[i], g);
    return g;
  }
  var out = [];
  document.querySelectorAll('body *').forEach(function (n) {
    var own = Array.from(n.childNodes).filter(function (c) {
      return c.nodeType === 3 && c.textContent.trim();
    }).map(function (c) { return c.textContent.trim(); }).join(' ');
    if (!own || !n.getClientRects().length) return;
    var st = getComputedStyle(n);
    if (st.visibility === 'hidden') return;
    var alpha = 1;
    for (var e = n; e; e = e.parentElement) alpha *= parseFloat(getComputedStyle(e).opacity);
    var fg = rgba(st.color), bg = ground(n);
    fg[3] *= alpha;
    var shown = over(fg, bg), a = lum(shown), b = lum(bg);
    var ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    out.push({ text: own.slice(0, 40), px: parseFloat(st.fontSize), ratio: Math.round(ratio * 100) / 100 });
  });
  return out;
})()))JS";

// Every text a DJ reads is at least 13 px and 4.5:1 against its ground, off-key rows, states,
// sheets, tonight and requests included, big and slim.
TEST_F(PageWebKit, EveryTextIsLegible) {
  auto h = open();
  json doc = library();
  doc["tracks"].push_back(track("Clash Song", "Somebody", "100.00", "2B", "2003", "Hip Hop", 2));
  sendLibrary(*h, doc);
  h->eval(
      "window.Dravio.decks('Work It (Clean)', 'Missy Elliott', '', '');"
      "window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L');"
      "window.Dravio.macInfo('SERATO 5 · LIVE D1 · WATCH: NO SERATO WINDOW (GUESSING FROM LOADS)');"
      "document.getElementById('serato').click(); addRequest('hey ya'); addRequest('yeah');"
      "UI.requests[1].done = true; drawRequests(); showRequests(true); 1");
  h->pump(200);
  ASSERT_EQ(h->eval("!!document.querySelector('#list .row.overflow:not([hidden])')"), "true");
  auto check = [&](const std::string& state) {
    SCOPED_TRACE(state);
    json texts = json::parse(json::parse(h->eval(kLegibility)).get<std::string>());
    EXPECT_GT(texts.size(), 10u);
    for (const json& t : texts) {
      EXPECT_GE(t["px"].get<double>(), 13.0) << t.dump();
      EXPECT_GE(t["ratio"].get<double>(), 4.5) << t.dump();
    }
  };
  check("dj view, big");
  h->eval("setSize('slim'); 1");
  h->pump(300);
  check("dj view, slim");
  h->eval("setTextSize('s'); 1");
  h->pump(100);
  check("dj view, slim, small text");
  h->eval("setTextSize('l'); setSize('big'); 1");
  h->pump(300);
  check("dj view, big, large text");
  h->eval("setTextSize('m'); setView('tonight'); 1");
  h->pump(100);
  check("tonight");
  h->eval("setView('dj'); document.getElementById('setBtn').click(); S.anyKey = true; 1");
  check("settings");
  h->eval(
      "openSheet(''); window.Dravio.libraryFromMac({ mtime: 1, tracks: [] }); "
      "window.Dravio.status('NO LIBRARY FOUND IN MUSIC \u203a _SERATO_'); 1");
  h->pump(100);
  check("no library");
}

std::string text(PageHost& h, const std::string& id) {
  return json::parse(h.eval("document.getElementById('" + id + "').textContent"))
      .get<std::string>();
}

bool shown(PageHost& h, const std::string& id) {
  return h.eval("document.getElementById('" + id + "').getClientRects().length > 0") == "true";
}

// Where Serato stands next to the decks, the raw line a tap away; no library said once; the NOW
// line and "NO MATCH" in slim; a tap on a deck that the screen undoes is told.
TEST_F(PageWebKit, SeratoStateEmptyScreensAndUndoneTap) {
  auto h = open();
  // A library file cut short is said in place of the list while there is no library.
  h->eval("window.Dravio.status('READING YOUR SERATO LIBRARY\u2026'); " +
          std::string(page::kUnfinishedLibrary) + "; 1");
  EXPECT_EQ(text(*h, "status"), "");
  EXPECT_EQ(text(*h, "listHead"), "");
  EXPECT_EQ(h->eval("document.querySelector('#empty .msg').textContent"),
            jsonString("SERATO LIBRARY FILE LOOKS UNFINISHED"));
  EXPECT_NE(text(*h, "empty").find("OPEN SERATO DJ ONCE"), std::string::npos);
  EXPECT_FALSE(shown(*h, "emptyAct"));
  h->eval(
      "window.Dravio.status('READING YOUR SERATO LIBRARY\u2026');"
      "window.Dravio.status('NO LIBRARY FOUND IN MUSIC \u203a _SERATO_');"
      "window.Dravio.macInfo('NO HISTORY SESSION FILE YET \u00b6 DATABASE V2 SAVED ? AGO'); 1");
  EXPECT_EQ(text(*h, "status"), "");
  EXPECT_EQ(text(*h, "listHead"), "");
  EXPECT_NE(text(*h, "empty").find("LOOKED FOR ~/Music/_Serato_/database V2"), std::string::npos);
  EXPECT_EQ(h->eval("document.querySelector('#serato .st').textContent"),
            jsonString("SERATO NOT FOUND"));
  EXPECT_FALSE(shown(*h, "info"));
  h->eval("document.getElementById('serato').click(); 1");
  EXPECT_TRUE(shown(*h, "info"));
  size_t before = h->messages.size();
  h->eval("document.getElementById('emptyAct').click(); 1");
  ASSERT_TRUE(h->waitForMessage("library", 2000, before));

  sendLibrary(*h, library());
  EXPECT_FALSE(shown(*h, "empty"));
  EXPECT_NE(text(*h, "status").find("13 SONGS"), std::string::npos);
  // With a library shown, the status line says it.
  h->eval(std::string(page::kUnfinishedLibrary) + "; 1");
  EXPECT_FALSE(shown(*h, "empty"));
  EXPECT_EQ(text(*h, "status"),
            "SERATO LIBRARY FILE LOOKS UNFINISHED \u00b7 OPEN SERATO DJ ONCE TO REWRITE IT");
  h->eval(
      "window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L'); setSize('slim');"
      "S.query = 'zzzz'; setView('results'); 1");
  h->pump(300);
  EXPECT_TRUE(shown(*h, "nowbar"));
  EXPECT_EQ(text(*h, "nowMeta"), "101 BPM · 8A · 2002 · HIP HOP");
  EXPECT_TRUE(shown(*h, "empty"));
  EXPECT_EQ(h->eval("document.querySelector('#empty .msg').textContent"), jsonString("NO MATCH"));

  // The DJ makes R live; the screen then sees L play and the bridge moves it back.
  h->eval("setView('dj'); document.getElementById('deckR').click(); 1");
  EXPECT_EQ(h->eval("S.live"), jsonString("R"));
  h->eval("window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'R'); 1");
  EXPECT_EQ(h->eval("document.getElementById('answer').hidden"), "true");
  h->eval("window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L'); 1");
  EXPECT_EQ(h->eval("document.getElementById('answer').hidden"), "false");
  EXPECT_EQ(text(*h, "answer"),
            "THE SCREEN SAYS DECK L IS PLAYING · LIVE MOVED BACK TO L FROM YOUR TAP ON R");
}

// Tempo window and key lock on the main view; a short list says why and widens in one tap.
TEST_F(PageWebKit, TempoWindowAndKeyLockOnTheMainView) {
  auto h = open();
  sendLibrary(*h, library());
  h->eval("window.Dravio.nowPlaying('Hey Ya!', 'OutKast', 'L'); 1");
  EXPECT_EQ(text(*h, "rangeBtn"), "±6 BPM");
  EXPECT_TRUE(shown(*h, "reason"));
  EXPECT_NE(text(*h, "reason").find("WITHIN ±6 BPM OF 159"), std::string::npos);
  EXPECT_EQ(text(*h, "widenBtn"), "WIDEN TO ±8 BPM");
  h->eval("document.getElementById('widenBtn').click(); 1");
  EXPECT_EQ(h->eval("S.range"), "8");
  EXPECT_NE(text(*h, "listHead").find("±8 BPM"), std::string::npos);
  h->eval("document.getElementById('rangeBtn').click(); 1");
  EXPECT_EQ(h->eval("S.range"), "12");
  EXPECT_EQ(text(*h, "rangeBtn"), "±12 BPM");
  h->eval("document.getElementById('rangeBtn').click(); 1");
  EXPECT_EQ(h->eval("S.range"), "3");
  EXPECT_EQ(h->eval("document.getElementById('keyBtn').getAttribute('aria-pressed')"),
            jsonString("true"));
  h->eval("document.getElementById('keyBtn').click(); 1");
  EXPECT_EQ(h->eval("S.anyKey"), "true");
  EXPECT_NE(text(*h, "listHead").find("ANY KEY"), std::string::npos);
  // Kept for the next start.
  EXPECT_EQ(h->eval("JSON.parse(localStorage.getItem('vt.settings')).range"), "3");
}

// A song's versions: the whole one shown, the count a tap away from every version with its own
// L and R; search results sorted by a tapped column; the style lock's switch.
TEST_F(PageWebKit, VersionPickerSortedResultsAndStyleLock) {
  auto h = open();
  json doc = library();
  for (const char* v : {"(Acapella)", "(Intro - Clean)", "(Club Mix)", "(Short Edit)"}) {
    doc["tracks"].push_back(
        track(std::string("Break Me Up ") + v, "Kid Mesa", "124.00", "8A", "2021", "House"));
  }
  doc["tracks"].push_back(track("Warm Up", "Nova Stone", "123.00", "8A", "2020", "House"));
  doc["tracks"].push_back(track("Open Format", "Remy Lane", "124.00", "8A", "2020", "Country"));
  sendLibrary(*h, doc);
  h->eval("window.Dravio.nowPlaying('Warm Up', 'Nova Stone', 'L'); 1");
  h->pump(100);
  const std::string row =
      "Array.from(document.querySelectorAll('#list .row:not([hidden])')).find(function (r) { "
      "return r.__item && r.__item.e && r.__item.e.core === 'break me up'; })";
  EXPECT_EQ(h->eval(row + ".querySelector('.t').textContent"),
            jsonString("Break Me Up (Club Mix)"));
  EXPECT_EQ(h->eval(row + ".querySelector('.vers').textContent"), jsonString("4 VERSIONS"));
  // As drawn: the word's space survives the button's flex layout.
  EXPECT_EQ(h->eval(row + ".querySelector('.vers .vw').innerText"), jsonString(" VERSIONS"));
  EXPECT_FALSE(shown(*h, "versions"));
  h->eval(row + ".querySelector('.vers').click(); 1");
  ASSERT_TRUE(shown(*h, "versions"));
  json versions = json::parse(json::parse(h->eval(R"JS(JSON.stringify(Array.from(
      document.querySelectorAll('#versList .vrow'), function (r) {
        return [r.querySelector('.t').textContent, r.querySelector('.vkind').textContent]; })))JS"))
                                  .get<std::string>());
  EXPECT_EQ(versions, json::parse(R"J([["Break Me Up (Club Mix)", "FULL · SHOWN"],
      ["Break Me Up (Intro - Clean)", "FULL"], ["Break Me Up (Short Edit)", "SHORT EDIT"],
      ["Break Me Up (Acapella)", "ACAPELLA"]])J"));
  size_t before = h->messages.size();
  h->eval("document.querySelectorAll('#versList .vrow')[3].querySelector('.ld.R').click(); 1");
  ASSERT_TRUE(h->waitForMessage("load", 2000, before));
  json load = json::parse(h->messages[h->findMessage("load", before)]);
  EXPECT_EQ(load["title"], "Break Me Up (Acapella)");
  EXPECT_EQ(load["side"], "R");
  EXPECT_FALSE(shown(*h, "versions"));
  // Esc closes the list without leaving the view.
  h->eval(row + ".querySelector('.vers').click(); 1");
  h->eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); 1");
  EXPECT_FALSE(shown(*h, "versions"));

  // The style lock: a switch beside tempo and key, kept, named in the short list's reason.
  EXPECT_EQ(h->eval("keepList(nowEntry()).some(function (x) { return x.e.g === 'Country'; })"),
            "false");
  EXPECT_NE(text(*h, "reason").find("SAME STYLE: HOUSE/DANCE GROUP"), std::string::npos);
  h->eval("document.getElementById('styleBtn').click(); 1");
  EXPECT_EQ(h->eval("document.getElementById('styleBtn').getAttribute('aria-pressed')"),
            jsonString("false"));
  EXPECT_NE(text(*h, "listHead").find("ANY STYLE"), std::string::npos);
  EXPECT_EQ(h->eval("djCache.list.some(function (x) { return x.e && x.e.g === 'Country'; })"),
            "true");
  EXPECT_EQ(h->eval("JSON.parse(localStorage.getItem('vt.settings')).anyGenre"), "true");

  // Search by tempo, sorted by the tapped column; a second tap turns the order.
  EXPECT_FALSE(shown(*h, "sortBar"));
  h->eval("S.query = 'bpm:99-125'; setView('results'); 1");
  ASSERT_TRUE(shown(*h, "sortBar"));
  const std::string tempos = "JSON.stringify(UI.list.items.map(function (x) { return x.e.b; }))";
  h->eval("document.querySelector('#sortBar [data-sort=bpm]').click(); 1");
  EXPECT_EQ(json::parse(json::parse(h->eval(tempos)).get<std::string>()),
            json::parse("[99,99,100,100,101,105,107,114,123,124,124,125]"));
  EXPECT_EQ(h->eval("document.querySelector('#sortBar .on').textContent"), jsonString("BPM ▲"));
  h->eval("document.querySelector('#sortBar [data-sort=bpm]').click(); 1");
  EXPECT_EQ(json::parse(json::parse(h->eval(tempos)).get<std::string>())[0], 125);
  EXPECT_EQ(h->eval("document.querySelector('#sortBar .on').textContent"), jsonString("BPM ▼"));
  h->eval("setView('dj'); 1");
  EXPECT_FALSE(shown(*h, "sortBar"));
}

// What costs a DJ a glance: a tip on every control, the key chips' legend a tap away, "TAP =
// LIVE" only where a track is, no similarity warning for a DJ who never set it up, messages not
// cut short, and a text size kept with the settings.
TEST_F(PageWebKit, TipsLegendDecksAndTextSize) {
  auto h = open(false, 900, 300);
  h->eval("setSize('slim'); 1");
  sendLibrary(*h, library());
  h->eval(
      "window.Dravio.decks('Work It (Clean)', 'Missy Elliott', '', '');"
      "window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', '');"
      "window.Dravio.macInfo('SERATO 5 (master.sqlite 4s ago) · LIVE D1 · WATCH: D1 PLAYING · "
      "D2 STOPPED (CLOCKS 1:02 / 0:00)'); addRequest('hey ya'); showRequests(true); 1");
  h->pump(200);
  EXPECT_EQ(h->eval("document.querySelector('#deckL .state').textContent"),
            jsonString("TAP = LIVE"));
  EXPECT_EQ(h->eval("document.querySelector('#deckR .state').textContent"), jsonString(""));
  EXPECT_EQ(text(*h, "nowSim"), "");
  h->eval("AI_URL = 'https://sim.example/'; drawNow(); 1");
  EXPECT_EQ(text(*h, "nowSim"), "SIMILARITY OFF · NO KEY");
  h->eval("AI_URL = ''; drawNow(); 1");

  // Every control says what it does, the rows' and the requests' too.
  const char* untipped = R"JS(JSON.stringify(Array.from(document.querySelectorAll(
      'button, input, textarea, select, label.btn')).filter(function (n) {
        var tip = n.closest('[title]');
        return !(tip && tip.getAttribute('title').trim());
      }).map(function (n) { return n.id || n.className || n.textContent; })))JS";
  EXPECT_EQ(json::parse(h->eval(untipped)), "[]");

  // A tap on a key chip shows what the chips' looks mean; a tap on the legend hides it.
  EXPECT_FALSE(shown(*h, "keyLegend"));
  h->eval("document.querySelector('#list .row:not([hidden]) .chip.key').click(); 1");
  EXPECT_TRUE(shown(*h, "keyLegend"));
  EXPECT_NE(text(*h, "keyLegend").find("CLASHES"), std::string::npos);
  h->eval("document.getElementById('keyLegend').click(); 1");
  EXPECT_FALSE(shown(*h, "keyLegend"));

  // Nothing cut short: Serato's state beside the decks, the search box's hint, a long message.
  h->eval(
      "showAnswer('busy', 'THE SCREEN SAYS DECK L IS PLAYING · LIVE MOVED BACK TO L FROM YOUR "
      "TAP ON R', 10000); 1");
  h->pump(100);
  json cut = json::parse(json::parse(h->eval(R"JS(JSON.stringify((function () {
    function cut(n) { return n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1; }
    var q = document.getElementById('q'), probe = document.createElement('span');
    probe.style.cssText = 'position: absolute; white-space: nowrap';
    probe.style.font = getComputedStyle(q).font;
    probe.style.letterSpacing = getComputedStyle(q).letterSpacing;
    probe.textContent = q.placeholder;
    document.body.appendChild(probe);
    var room = q.clientWidth - parseFloat(getComputedStyle(q).paddingLeft) - parseFloat(getComputedStyle(q).paddingRight);
    var hint = probe.getBoundingClientRect().width > room;
    probe.remove();
    return { serato: cut(document.querySelector('#serato .st')), answer: cut(document.getElementById('answer')), hint: hint };
  })()))JS"))
                             .get<std::string>());
  EXPECT_EQ(cut, json({{"serato", false}, {"answer", false}, {"hint", false}}));
  // Every control of the bar fits a panel 900 wide.
  EXPECT_EQ(h->eval("Array.from(document.querySelectorAll('#top > *')).filter(function (n) { "
                    "return n.getClientRects().length && n.getBoundingClientRect().right > "
                    "innerWidth; }).map(function (n) { return n.id; }).join()"),
            jsonString(""));
  h->eval("document.getElementById('answer').hidden = true; 1");

  // Text size: M as always, S and L from the settings, kept, the list's rows following it (in
  // slim: the requests, open until now, stand the panel big).
  h->eval("showRequests(false); 1");
  const char* rowH =
      "document.querySelector('#list .row:not([hidden])').getBoundingClientRect().height";
  EXPECT_EQ(h->eval(rowH), "46");
  h->eval("openSheet('settings'); document.querySelector('#setText [data-ts=l]').click(); 1");
  EXPECT_EQ(h->eval("document.body.classList.contains('ts-l')"), "true");
  EXPECT_EQ(h->eval("JSON.parse(localStorage.getItem('vt.settings')).text"), jsonString("l"));
  EXPECT_EQ(h->eval("document.querySelector('#setText [data-ts=l]').getAttribute('aria-pressed')"),
            jsonString("true"));
  h->eval("openSheet(''); 1");
  h->pump(100);
  EXPECT_EQ(h->eval(rowH), "58");
  EXPECT_EQ(h->eval("UI.list.rowH"), "62");
  EXPECT_GT(std::stod(h->eval("parseFloat(getComputedStyle(document.querySelector('#list .row "
                              ".t')).fontSize)")),
            16.0);
  ASSERT_TRUE(h->reload());
  ASSERT_TRUE(h->waitForMessage("ready", 10000));
  EXPECT_EQ(h->eval("document.body.classList.contains('ts-l') && UI.list.rowH"), "62");
}

// Tonight from Serato's history; typed requests queued, found, loaded and marked done.
TEST_F(PageWebKit, TonightAndTypedRequests) {
  auto h = open();
  // The history is read once, on the click or, when the page's own read after the first draw
  // comes first, by that read, whose answer then draws Tonight.
  size_t before = h->messages.size();
  sendLibrary(*h, library());
  h->eval("document.getElementById('tonightBtn').click(); 1");
  ASSERT_TRUE(h->waitForMessage("sql", 10000, before));
  json sql = json::parse(h->messages[h->findMessage("sql", before)]);
  EXPECT_NE(sql["q"].get<std::string>().find("deck"), std::string::npos);
  EXPECT_NE(sql["q"].get<std::string>().find("played"), std::string::npos);
  EXPECT_TRUE(shown(*h, "tonightWrap"));
  EXPECT_FALSE(shown(*h, "listWrap"));
  h->eval("window.Dravio.sqlResult(" + std::to_string(sql["id"].get<int>()) + R"JS(, [
    {"id":"1","session_id":"3","start_time":"1700000000","name":"Old","artist":"X","file_name":"","deck":"1","played":1},
    {"id":"2","session_id":"4","start_time":"1700100000","name":"Hey Ya!","artist":"OutKast","file_name":"","deck":"1","played":1},
    {"id":"3","session_id":"4","start_time":"1700100100","name":"In Da Club (Clean)","artist":"50 Cent","file_name":"","deck":"2","played":0},
    {"id":"4","session_id":"4","start_time":"1700100240","name":"Yeah! (Clean)","artist":"Usher","file_name":"","deck":"2","played":1}]); 1)JS");
  json rows = json::parse(json::parse(h->eval(R"JS(JSON.stringify(Array.from(
      document.querySelectorAll('#tonightList .tplay'), function (r) {
        return [r.querySelector('.ttime').textContent.length, r.querySelector('.tdeck').textContent,
                r.querySelector('.t').textContent]; })))JS"))
                              .get<std::string>());
  EXPECT_EQ(rows, json::parse(R"J([[5, "DECK 2", "Yeah! (Clean)"], [5, "DECK 1", "Hey Ya!"]])J"));
  EXPECT_EQ(text(*h, "tonightHead"), "TONIGHT · 2 SONGS · NEWEST FIRST");
  // The on-air feed, once it has told of a song, is tonight; an empty one leaves the marks.
  h->eval(
      "window.Dravio.onAir({now: null, tonight: [{title: 'Hot In Herre (Clean)', artist: "
      "'Nelly', deck: 'R', audibleAt: 1700100500}]}); 1");
  EXPECT_EQ(text(*h, "tonightHead"), "TONIGHT · 1 SONG · NEWEST FIRST");
  EXPECT_EQ(h->eval("document.querySelector('#tonightList .tdeck').textContent"),
            jsonString("DECK R"));
  h->eval("window.Dravio.onAir({now: null, tonight: []}); 1");
  EXPECT_EQ(text(*h, "tonightHead"), "TONIGHT · 2 SONGS · NEWEST FIRST");
  h->eval("document.getElementById('tonightClose').click(); 1");
  EXPECT_TRUE(shown(*h, "listWrap"));

  // A request shows the song it would load as it is typed, loosely matched.
  const auto type = [&](const std::string& words) {
    h->eval("var i = document.getElementById('reqIn'); i.value = " + jsonString(words) +
            "; i.dispatchEvent(new Event('input')); 1");
    h->pump(250);
    return text(*h, "reqMatch");
  };
  h->eval("document.getElementById('reqBtn').click(); 1");
  EXPECT_TRUE(shown(*h, "photos"));
  EXPECT_EQ(type("  hot in herre ft somebody "), "→ Hot In Herre (Clean) · Nelly");
  EXPECT_EQ(type("despacito"), "NOT IN LIBRARY");
  const auto add = [&](const std::string& words) {
    type(words);
    h->eval("document.getElementById('reqAdd').click(); 1");
  };
  add("  hot in herre  ");
  add("Hot In Herre feat. Pharrell");
  add("despacito");
  json reqs = json::parse(json::parse(h->eval(R"JS(JSON.stringify(Array.from(
      document.querySelectorAll('#reqList .req'), function (r) {
        var c = r.querySelector('.rcount'), s = r.querySelector('.rsong');
        return [r.querySelector('.rtext').textContent, c ? c.textContent : '',
                r.querySelector('.rtime').textContent.length, s ? s.textContent : '',
                r.querySelectorAll('.ld').length]; })))JS"))
                              .get<std::string>());
  EXPECT_EQ(reqs, json::parse(R"J([["hot in herre", "×2", 5, "→ Hot In Herre (Clean) · Nelly", 2],
                                   ["despacito", "", 5, "NOT IN LIBRARY", 0]])J"));
  EXPECT_EQ(text(*h, "reqBtn"), "REQUESTS · 2");
  h->eval("document.querySelector('#reqList .rfind').click(); 1");
  EXPECT_EQ(h->eval("S.view"), jsonString("results"));
  EXPECT_EQ(h->eval("document.querySelector('#list .row:not([hidden]) .t').textContent"),
            jsonString("Hot In Herre (Clean)"));
  // The requests narrow the list; a row with every badge keeps room for its title (the badges
  // give way first).
  EXPECT_GE(std::stod(h->eval(
                "(function () { var r = document.querySelector('#list .row:not([hidden]):not("
                ".is-divider)'); r.querySelector('.vers').hidden = false; var w = "
                "r.querySelector('.why'); w.textContent = 'SAME ARTIST'; w.hidden = false; return "
                "r.querySelector('.t').getBoundingClientRect().width; })()")),
            150);
  before = h->messages.size();
  h->eval("document.querySelector('#reqList .ld.R').click(); 1");
  ASSERT_TRUE(h->waitForMessage("load", 2000, before));
  EXPECT_EQ(json::parse(h->messages[h->findMessage("load", before)]),
            json({{"type", "load"},
                  {"title", "Hot In Herre (Clean)"},
                  {"artist", "Nelly"},
                  {"side", "R"},
                  {"clean", false}}));
  // Loaded is not done: done once Serato marks it played after it was asked.
  const std::string herre =
      "Array.from(document.querySelectorAll('#reqList .req')).filter(function (r) { return "
      "r.querySelector('.rtext').textContent === 'hot in herre'; })[0]";
  EXPECT_EQ(h->eval(herre + ".classList.contains('done')"), "false");
  h->eval("UI.histAt = 0; readHistory(); 1");
  int again = h->findMessage("sql", before);
  ASSERT_GE(again, 0);
  const std::string later = std::to_string(static_cast<long long>(std::time(nullptr)) + 30);
  h->eval(
      "window.Dravio.sqlResult(" +
      std::to_string(json::parse(h->messages[again])["id"].get<int>()) +
      R"JS(, [{"id":"9","session_id":"4","start_time":")JS" + later +
      R"JS(","name":"Hot In Herre (Clean)","artist":"Nelly","file_name":"","deck":"2","played":1}]); 1)JS");
  EXPECT_EQ(h->eval(herre + ".classList.contains('done')"), "true");
  EXPECT_EQ(h->eval(herre + ".querySelector('.rsong').textContent.indexOf('ON AIR ')"), "0");
  EXPECT_EQ(text(*h, "reqBtn"), "REQUESTS · 1");
  EXPECT_EQ(h->eval("JSON.parse(localStorage.getItem('vt.requests'))[0].done"), "true");
  // Delete the open one, clear the done one.
  EXPECT_TRUE(shown(*h, "reqClear"));
  h->eval("document.querySelector('#reqList .req:not(.done) .rdel').click(); 1");
  EXPECT_EQ(h->eval("document.querySelectorAll('#reqList .req').length"), "1");
  EXPECT_EQ(h->eval("document.querySelector('#reqList .rtext').textContent"),
            jsonString("hot in herre"));
  h->eval("document.getElementById('reqClear').click(); 1");
  EXPECT_EQ(h->eval("document.querySelectorAll('#reqList .req').length"), "0");
  EXPECT_EQ(h->eval("localStorage.getItem('vt.requests')"), jsonString("[]"));
}

// Serato's browser keys, as real key events: "/" and Tab between the search and the list, arrows
// through the results, Return onto the free deck, Shift+Left / Shift+Right onto L / R, Esc back;
// the keyboard's row and the search wear a ring that reads in the dark.
TEST_F(PageWebKit, KeyboardDrivesSearchAndList) {
  auto h = open();
  sendLibrary(*h, library());
  h->eval(
      "window.Dravio.decks('Work It (Clean)', 'Missy Elliott', '', ''); "
      "window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L'); 1");
  const auto focused = [&] { return h->eval("document.activeElement.id"); };
  const auto cursor = [&] {
    return h->eval("(function () { var x = UI.list.current(); return x ? x.c[0] : null; })()");
  };
  const auto loadAfter = [&](size_t from) {
    EXPECT_TRUE(h->waitForMessage("load", 2000, from));
    const int at = h->findMessage("load", from);
    h->eval("window.Dravio.loaded(true, 'LOADED'); 1");
    return at < 0 ? json() : json::parse(h->messages[at]);
  };

  h->key(GDK_KEY_slash);
  EXPECT_EQ(focused(), jsonString("q"));
  for (unsigned k : {GDK_KEY_m, GDK_KEY_i, GDK_KEY_s, GDK_KEY_s}) h->key(k);
  h->pump(200);
  EXPECT_EQ(h->eval("S.view"), jsonString("results"));
  std::vector<std::string> found = json::parse(
      json::parse(h->eval("JSON.stringify(UI.list.items.map(function (x) { return x.c[0]; }))"))
          .get<std::string>());
  ASSERT_GE(found.size(), 3u);

  // Down, Down, Return: the second result onto the free deck (L plays: R).
  h->key(GDK_KEY_Down);
  EXPECT_EQ(focused(), jsonString("list"));
  EXPECT_EQ(cursor(), jsonString(found[0]));
  h->key(GDK_KEY_Down);
  EXPECT_EQ(cursor(), jsonString(found[1]));
  EXPECT_EQ(h->eval("document.querySelectorAll('#list .row.cursor').length"), "1");
  size_t before = h->messages.size();
  h->key(GDK_KEY_Return);
  json load = loadAfter(before);
  EXPECT_EQ(load["title"], found[1]);
  EXPECT_EQ(load["side"], "R");

  // Up past the top stays on the first; Shift+Left and Shift+Right load it onto L and R.
  for (int i = 0; i < 3; ++i) h->key(GDK_KEY_Up);
  EXPECT_EQ(cursor(), jsonString(found[0]));
  before = h->messages.size();
  h->key(GDK_KEY_Left, GDK_SHIFT_MASK);
  load = loadAfter(before);
  EXPECT_EQ(load["title"], found[0]);
  EXPECT_EQ(load["side"], "L");
  before = h->messages.size();
  h->key(GDK_KEY_Right, GDK_SHIFT_MASK);
  EXPECT_EQ(loadAfter(before)["side"], "R");

  // The ring: 3 px of the warm yellow around the row, and around the search while it types.
  json ring = json::parse(json::parse(h->eval(R"JS(JSON.stringify((function () {
      var r = getComputedStyle(document.querySelector('#list .row.cursor'));
      return [r.outlineStyle, r.outlineWidth, r.outlineColor]; })()))JS"))
                              .get<std::string>());
  EXPECT_EQ(ring, json::parse(R"J(["solid", "3px", "rgb(255, 207, 74)"])J"));

  // Tab goes to the search and back to the list, on the same row.
  h->key(GDK_KEY_Tab);
  EXPECT_EQ(focused(), jsonString("q"));
  EXPECT_EQ(h->eval("getComputedStyle(document.querySelector('.search')).borderTopColor"),
            jsonString("rgb(255, 207, 74)"));
  h->key(GDK_KEY_Tab);
  EXPECT_EQ(focused(), jsonString("list"));
  EXPECT_EQ(cursor(), jsonString(found[0]));

  // Esc leaves the search: the next songs again, nothing focused, no keyboard row.
  h->key(GDK_KEY_Escape);
  EXPECT_EQ(h->eval("S.view"), jsonString("dj"));
  EXPECT_EQ(h->eval("document.getElementById('q').value"), jsonString(""));
  EXPECT_EQ(h->eval("document.activeElement === document.body"), "true");
  // Tab from nowhere goes to the search; Down from there onto the next list's first song.
  h->key(GDK_KEY_Tab);
  EXPECT_EQ(focused(), jsonString("q"));
  h->key(GDK_KEY_Down);
  EXPECT_EQ(cursor(),
            h->eval("(function () { var x = UI.list.items.filter(function (x) { return x.c; })[0]; "
                    "return x ? x.c[0] : null; })()"));
}

// Slim at 1366 x 768 (the panel 16 narrower than the screen, kSlimHeight high): three whole
// suggestions under the reason line, with a load's answer showing, which covers none of them;
// Tonight, requests and settings open the big panel and go back to slim when they close.
TEST_F(PageWebKit, SlimShowsThreeSuggestionsAndOpensBigForTheRest) {
  auto h = open(false, 1350, static_cast<int>(kSlimHeight));
  h->eval("setSize('slim'); 1");
  json doc = library();
  for (int i = 0; i < 12; ++i) {
    doc["tracks"].push_back(track("Song " + std::to_string(i), "Artist " + std::to_string(i),
                                  "101.00", i % 4 ? "3B" : "8A", "2002", "Hip Hop", 1));
  }
  sendLibrary(*h, doc);
  h->eval(
      "window.Dravio.decks('Work It (Clean)', 'Missy Elliott', 'Crazy In Love', 'Beyonce ft "
      "Jay-Z'); window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L'); "
      "window.Dravio.loaded(true, 'LOADED ON DECK R: HOT IN HERRE (CLEAN) · NELLY'); 1");
  h->pump(400);
  EXPECT_TRUE(shown(*h, "reason"));
  EXPECT_TRUE(shown(*h, "answer"));
  EXPECT_EQ(h->eval(R"JS((function () {
      var list = document.getElementById('list').getBoundingClientRect();
      var answer = document.getElementById('answer').getBoundingClientRect();
      return Array.from(document.querySelectorAll('#list .row:not([hidden])')).filter(function (r) {
        var b = r.getBoundingClientRect();
        return r.__item && r.__item.c && b.top >= list.top - 0.5 && b.bottom <= list.bottom + 0.5 &&
               b.bottom <= answer.top; }).length >= 3; })())JS"),
            "true");

  const auto shapes = [&](size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < h->messages.size(); ++i) {
      json m = json::parse(h->messages[i]);
      if (m["type"] == "size") out.push_back(m["mode"]);
    }
    return out;
  };
  using Modes = std::vector<std::string>;
  for (const char* open : {"tonightBtn", "reqBtn", "setBtn"}) {
    SCOPED_TRACE(open);
    size_t before = h->messages.size();
    h->eval("document.getElementById('" + std::string(open) + "').click(); 1");
    EXPECT_EQ(h->eval("document.body.classList.contains('big')"), "true");
    h->key(GDK_KEY_Escape);
    if (std::string(open) == "reqBtn") h->eval("document.getElementById('photoClose').click(); 1");
    EXPECT_EQ(shapes(before), (Modes{"big", "slim"}));
    EXPECT_EQ(h->eval("document.body.classList.contains('slim')"), "true");
  }
  // SLIM while such a view stands big closes it; the DJ's choice of size is kept.
  size_t before = h->messages.size();
  h->eval("document.getElementById('tonightBtn').click(); 1");
  EXPECT_EQ(text(*h, "sizeBtn"), "SLIM");
  h->eval("document.getElementById('sizeBtn').click(); 1");
  EXPECT_EQ(h->eval("S.view"), jsonString("dj"));
  EXPECT_EQ(shapes(before), (Modes{"big", "slim"}));
  EXPECT_EQ(h->eval("JSON.parse(localStorage.getItem('vt.settings')).size"), jsonString("slim"));
}

TEST_F(PageWebKit, RequestPhotosShowBesideTheList) {
  auto h = open();
  std::string shown = h->callAsync(R"JS(
    var c = document.createElement('canvas');
    c.width = 40; c.height = 30;
    var blob = await new Promise(r => c.toBlob(r, 'image/png'));
    showPhotos([new File([blob], 'requests.png', { type: 'image/png' })]);
    var img = document.querySelector('#photoList img');
    await new Promise((r, j) => { img.onload = r; img.onerror = j; if (img.complete) r(); });
    var box = document.getElementById('photos').getBoundingClientRect();
    var list = document.getElementById('listWrap').getBoundingClientRect();
    return { w: img.naturalWidth, beside: box.left >= list.right, visible: box.width > 0 };)JS");
  EXPECT_EQ(json::parse(shown), json({{"w", 40}, {"beside", true}, {"visible", true}}));
  h->eval("document.getElementById('photoClose').click(); 1");
  EXPECT_EQ(h->eval("document.body.classList.contains('photos')"), "false");
}

TEST_F(PageWebKit, ScreenshotsOfTheDjView) {
  auto h = open(false, 900, 600);
  h->eval("document.getElementById('sizeBtn').click(); 1");
  h->resize(900, 600);
  json doc = library();
  for (const json& t : json::array({
           track("Gossip Folks (Clean)", "Missy Elliott ft Ludacris", "102.00", "9A", "2002",
                 "Hip Hop", 11),
           track("Dip It Low (Clean)", "Christina Milian", "100.00", "8A", "2004", "R&B", 9),
           track("Goodies", "Ciara ft Petey Pablo", "102.00", "7A", "2004", "Hip Hop", 13),
           track("Right Thurr (Clean)", "Chingy", "100.00", "8B", "2003", "Hip Hop", 6),
           track("Country Grammar (Clean)", "Nelly", "81.00", "8A", "2000", "Hip Hop", 20),
           track("One Minute Man (Clean)", "Missy Elliott ft Ludacris", "96.00", "9A", "2001",
                 "Hip Hop", 4),
           track("Get Low (Clean)", "Lil Jon & The East Side Boyz", "101.00", "2A", "2003",
                 "Hip Hop", 17),
       })) {
    doc["tracks"].push_back(t);
  }
  sendLibrary(*h, doc);
  h->eval(
      "window.Dravio.decks('Work It (Clean)', 'Missy Elliott', 'Crazy In Love', "
      "'Beyonce ft Jay-Z'); window.Dravio.nowPlaying('Work It (Clean)', 'Missy Elliott', 'L');"
      "window.Dravio.macInfo('SERATO 5 (master.sqlite 4s ago) ON DECKS: D1 Work It (Clean), "
      "D2 Crazy In Love · LIVE D1 · WATCH: D1 PLAYING · D2 STOPPED (CLOCKS 1:02 / 0:00)'); 1");
  std::string patch = readFile(std::string(VANTREL_SOURCE_DIR) + "/src/bridge/sim_patch.js");
  h->eval(patch + "\n;1");
  h->eval(R"JS(
    SIM.cache[S.now] = simIndex({ gk: S.now, g: [findKey('Get Ur Freak On', 'Missy Elliott'),
      findKey('Ms. Jackson', 'OutKast')], a: ['Nelly', 'Usher'], s: [], sc: '2000s club rap', at: 1, v: 3 });
    simArrived(S.now);
    window.Dravio.loaded(true, 'LOADED ON DECK R: HOT IN HERRE (CLEAN) · NELLY'); 1)JS");
  h->pump(300);
  fs::path out = fs::path(VANTREL_BINARY_DIR) / "tests" / "page";
  fs::create_directories(out);
  EXPECT_TRUE(h->snapshot((out / "dj-view-big.png").string()));
  h->eval(
      "document.getElementById('sizeBtn').click(); document.getElementById('answer').hidden = "
      "true; 1");
  h->resize(900, 250);
  h->pump(300);
  EXPECT_TRUE(h->snapshot((out / "dj-view-slim.png").string()));
  EXPECT_GT(fs::file_size(out / "dj-view-big.png"), 10000u);
}

TEST_F(PageWebKit, CarriedStorageIsStoredConfirmedAndAppliedByOneReload) {
  auto h = open();
  // Typed under the page's former address, an hour ago.
  const std::string at = std::to_string((std::time(nullptr) - 3600) * 1000LL);
  const PageCarry::Values values{
      {"vt.requests", "[{\"text\":\"Crazy In Love \xf0\x9f\x8e\xa7\",\"at\":" + at + "}]"},
      {"vt.settings", R"({"range":8,"size":"big"})"},
  };
  const size_t before = h->messages.size();
  h->send(page::carryOver(values));
  ASSERT_TRUE(h->waitForMessage("carriedOver", 5000, before));
  // It starts again, once, with what it took.
  const size_t confirmed = size_t(h->findMessage("carriedOver", before));
  ASSERT_TRUE(h->waitForMessage("ready", 10000, confirmed));
  h->pump(200);
  EXPECT_EQ(json::parse(h->eval("UI.requests.map(function (r) { return r.text; })")),
            json::array({"Crazy In Love \xf0\x9f\x8e\xa7"}));
  EXPECT_EQ(h->eval("S.range"), "8");
  EXPECT_EQ(h->eval("document.body.classList.contains('big')"), "true");

  // Offered again (a confirmation that did not reach the native side): nothing newer is
  // replaced, the page confirms and does not start again.
  h->eval("addRequest('Yeah!'); 1");
  const size_t again = h->messages.size();
  h->send(page::carryOver(
      {{"vt.requests", "[{\"text\":\"Get Low\"}]"}, {"vt.settings", R"({"range":3})"}}));
  ASSERT_TRUE(h->waitForMessage("carriedOver", 5000, again));
  h->pump(500);
  EXPECT_EQ(h->findMessage("ready", again), -1);
  EXPECT_EQ(h->eval("S.range"), "8");
  EXPECT_EQ(h->eval("UI.requests.length"), "2");
}

}  // namespace
}  // namespace vantrel::pagetest
