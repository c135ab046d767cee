// The page in a real WebKitGTK view with a made-up 100,000-track library (make_library.js):
//  - AppDelivery: the library as the application delivers it (put out at the page's own scheme,
//    libraryAt, read by the page's worker) into a fresh page, to the DJ view drawn and search
//    working, with the longest block seen by a watcher that runs from the document's start;
//  - LibraryToDjView: from the bridge's script calls (libraryPart and libraryFromMac, sent back
//    to back, a new text each time) to the DJ view drawn with its next-song list and search
//    working;
//  - KeepList: one ranking of the next songs, the page's own and the patched one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.h"
#include "fixture/encode.h"
#include "page_host.h"
#include "platform/gtk/page_scheme.h"
#include "serato/library.h"
#include "support/temp_home.h"

namespace {

using vantrel::pagetest::PageHost;
const std::string kSrc = VANTREL_SOURCE_DIR;
constexpr int kTracks = 100000;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Serato's document of the made-up library, made by node from the same generator the page tests
// use.
std::string makeTracks() {
  const std::string cmd = "node -e \"var m = require('" + kSrc +
                          "/bench/page/make_library.js'); process.stdout.write(JSON.stringify("
                          "m.makeLibrary(" +
                          std::to_string(kTracks) + ", 7)))\"";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  if (out.empty()) {
    std::fprintf(stderr, "bench_page: node made no library document\n");
    std::exit(1);
  }
  return out;
}

// The same library as Serato's database V2 file: text tags as UTF-16, counts as integers.
vantrel::encode::Bytes libraryFile(const nlohmann::json& doc) {
  using namespace vantrel::encode;
  Bytes file = chunk("vrsn", text("2.0/Serato Scratch LIVE Database"));
  for (const auto& t : doc["tracks"]) {
    Bytes fields;
    for (const auto& [tag, value] : t.items()) {
      Bytes f = value.is_string() ? chunk(tag, text(value.get<std::string>()))
                                  : chunk(tag, bigEndian(value.get<uint64_t>(),
                                                         tag == "bmis" || tag == "bply" ? 1 : 4));
      fields.insert(fields.end(), f.begin(), f.end());
    }
    Bytes track = chunk("otrk", fields);
    file.insert(file.end(), track.begin(), track.end());
  }
  return file;
}

// A library document and where its parts lie (no columns for Serato's document).
struct Document {
  std::string text;
  vantrel::serato::ColumnLayout layout;
};

// Each form made on first use only: node takes seconds for either. The column form is what the
// application sends: the reader's own output for the library written as Serato's file.
const Document& documentText(bool columns = true) {
  if (columns) {
    static const Document cols = [] {
      Document d;
      vantrel::serato::decodeLibraryColumns(libraryFile(nlohmann::json::parse(makeTracks())),
                                            1765001234, d.text, &d.layout);
      return d;
    }();
    return cols;
  }
  static const Document tracks{makeTracks(), {}};
  return tracks;
}

PageHost& host() {
  static std::unique_ptr<PageHost> h = [] {
    gtk_init(nullptr, nullptr);
    PageHost::Options o;  // ephemeral storage: every run starts without a stored library
    o.width = 900;
    o.height = 600;
    auto p = std::make_unique<PageHost>(o);
    p->load(kSrc + "/page/index.html");
    p->waitForMessage("ready", 10000);
    p->eval("document.body.classList.add('big'); 1");
    p->eval(
        "window.Dravio.nowPlaying('Golden Love (Clean)', 'Nova Stone', 'L');"
        "window.Dravio.decks('Golden Love (Clean)', 'Nova Stone', '', ''); 1");
    return p;
  }();
  return *h;
}

// WebKit keeps compiled scripts by their text, so a repeated text would measure a cache the
// application never hits: every delivery carries its own modification time, as a new library
// file does. Returns the page calls the bridge makes of it.
vantrel::page::LibraryDelivery freshDelivery(long* mtime = nullptr, bool columns = true) {
  static long serial = 0;
  const Document& doc = documentText(columns);
  const std::string key = "\"mtime\":";
  size_t at = doc.text.find(key);
  size_t end = doc.text.find_first_of(",}", at);
  const long m = 1765000000 + ++serial;
  if (mtime) *mtime = m;
  const std::string text =
      doc.text.substr(0, at + key.size()) + std::to_string(m) + doc.text.substr(end);
  // The parts move with the new time's length.
  auto layout = doc.layout;
  auto move = [&](std::size_t& at) { at = at + text.size() - doc.text.size(); };
  move(layout.columnsBegin);
  for (auto& span : layout.columns) {
    move(span.begin);
    move(span.end);
  }
  move(layout.columnsEnd);
  move(layout.close);
  return vantrel::page::libraryCalls(text, layout);
}

// As the application sends them: one after another without waiting, which the page sees as one
// stretch of reading.
void deliver(PageHost& h, const std::vector<std::string>& calls) {
  for (const auto& call : calls) h.send(call);
}

// The later columns, as the bridge sends them when the page asks (after its first draw).
void deliverLater(PageHost& h, const vantrel::page::LibraryDelivery& d, size_t from) {
  if (d.later.empty()) return;
  if (!h.waitForMessage("libraryLater", 60000, from)) {
    std::fprintf(stderr, "bench_page: the page never asked for the later columns\n");
    std::exit(1);
  }
  deliver(h, d.later);
}

void deliverAll(PageHost& h, const vantrel::page::LibraryDelivery& d) {
  const size_t from = h.messages.size();
  deliver(h, d.calls);
  deliverLater(h, d, from);
}

void loadLibraryOnce(PageHost& h) {
  static bool done = false;
  if (done) return;
  deliverAll(h, freshDelivery());
  h.waitFor([&] { return h.eval("S.entries.length > 0") == "true"; }, 60000);
  // Some song of the library plays, so the DJ view has a list to rank.
  h.eval(
      "(function () { var e = S.entries[1234]; var c = e.copies[0];"
      " window.Dravio.nowPlaying(c[0], c[1], 'L'); return S.now; })()");
  h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
  done = true;
}

// CPU time (user and system, all threads) of the web processes this program started, in ms: on
// a busy machine the wall clock also counts the time other programs held the CPU.
double webProcessCpuMs() {
  double total = 0;
  const long tick = sysconf(_SC_CLK_TCK);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    size_t close = line.rfind(')');
    size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    if (line.compare(open + 1, close - open - 1, "WebKitWebProces") != 0) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (f.size() < 13 || std::stol(f[1]) != getpid()) continue;
    total += (std::stod(f[11]) + std::stod(f[12])) * 1000.0 / tick;
  }
  return total;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Google Benchmark reports the mean; the minimum and the median say more about a noisy machine.
void report(benchmark::State& state, const std::string& name, const std::vector<double>& ms) {
  if (ms.empty()) return;
  state.counters[name + "_min_ms"] = *std::min_element(ms.begin(), ms.end());
  state.counters[name + "_median_ms"] = median(ms);
}

// The rankings run first, before the library rounds leave garbage behind for the collector.
void keepListBench(benchmark::State& state, bool patched) {
  PageHost& h = host();
  loadLibraryOnce(h);
  if (patched) {
    h.eval(readFile(kSrc + "/src/bridge/sim_patch.js") + "\n;1");
    // A similarity answer for the song playing, as the model would give it.
    h.eval(
        "(function () { var e = S.byKey.get(S.now), p = pool(e);"
        " var g = p.slice(0, 40).map(function (x) { return x.e.gk; });"
        " var a = p.slice(0, 50).map(function (x) { return x.c[1]; });"
        " SIM.cache[S.now] = simIndex({ gk: S.now, g: g, a: a, s: [], sc: 'test', v: 3 });"
        " return 1; })()");
  }
  double candidates = std::stod(h.eval("pool(S.byKey.get(S.now)).length"));
  std::vector<double> times;
  for (auto _ : state) {
    std::string ms = h.eval(
        "(function () { var e = S.byKey.get(S.now), t0 = performance.now();"
        " var l = keepList(e); var t = performance.now() - t0; window.__n = l.length; return t; "
        "})()");
    times.push_back(std::stod(ms));
    state.SetIterationTime(times.back() / 1000.0);
  }
  report(state, "keepList", times);
  state.counters["candidates"] = candidates;
  state.counters["kept"] = std::stod(h.eval("window.__n"));
}

void BM_KeepListPage(benchmark::State& state) { keepListBench(state, false); }
void BM_KeepListPatched(benchmark::State& state) { keepListBench(state, true); }
BENCHMARK(BM_KeepListPage)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepListPatched)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// Watches the page's main thread from inside: a timer chain notes the longest gap between its
// turns, which is the longest stretch the page could not answer (a click, a key, a paint).
constexpr const char* kBlockWatch = R"JS(
  (function () {
    var w = window.__block = { max: 0, on: true, last: performance.now() };
    (function tick() {
      var now = performance.now();
      if (now - w.last > w.max) w.max = now - w.last;
      w.last = now;
      if (w.on) setTimeout(tick, 0);
    })();
    return 1;
  })())JS";

// From the bridge's call to a usable DJ view: the list drawn (view_ms) and search working on the
// whole library (the iteration time, search_ms), with the longest block of the page meanwhile.
// Argument 1: the column form the application sends; 0: Serato's document, one object per track.
void BM_LibraryToDjView(benchmark::State& state) {
  const bool columns = state.range(0) != 0;
  PageHost& h = host();
  loadLibraryOnce(h);
  // The application's page always has the similarity patch (evaluated on every "ready"), whose
  // ranking draws the list; installing it again changes nothing.
  h.eval(readFile(kSrc + "/src/bridge/sim_patch.js") + "\n;1");
  std::vector<double> view, search, call, block, inPage, build, save, cpu;
  int rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    long mtime = 0;
    const auto delivery = freshDelivery(&mtime, columns);
    const size_t asked = h.messages.size();
    h.eval(kBlockWatch);
    h.pump(20);
    state.ResumeTiming();
    const double cpu0 = webProcessCpuMs();
    auto t0 = std::chrono::steady_clock::now();
    deliver(h, delivery.calls);
    auto tCall = std::chrono::steady_clock::now();
    // The page groups a big library in slices after the call returns: the view is there once
    // the new library is in place and painted.
    std::string drawn = h.callAsync(
        "await new Promise(function (r) { (function w() {"
        " if (S.mtime === " +
        std::to_string(mtime) +
        ") r(); else setTimeout(w, 1); })(); });"
        "await new Promise(r => requestAnimationFrame(() => r()));"
        "return document.querySelectorAll('#list .row:not([hidden])').length;");
    auto tView = std::chrono::steady_clock::now();
    deliverLater(h, delivery, asked);
    h.callAsync(
        "await new Promise(function (r) { (function w() {"
        " if (!UI.indexing && S.entries.length) r(); else setTimeout(w, 2); })(); }); return 1;");
    auto tSearch = std::chrono::steady_clock::now();
    const double cpu1 = webProcessCpuMs();
    state.SetIterationTime(std::chrono::duration<double>(tSearch - t0).count());
    state.PauseTiming();
    cpu.push_back(cpu1 - cpu0);
    auto ms = [&](auto a) { return std::chrono::duration<double, std::milli>(a - t0).count(); };
    call.push_back(ms(tCall));
    view.push_back(ms(tView));
    search.push_back(ms(tSearch));
    block.push_back(std::stod(h.eval("window.__block.max")));
    inPage.push_back(std::stod(h.eval("UI.ingestMs || 0")));
    build.push_back(std::stod(h.eval("UI.buildMs || 0")));
    rows = drawn.empty() ? 0 : std::stoi(drawn);
    // Let the store write of this round finish before the next one.
    h.eval("UI.saved = false; 1");
    h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
    save.push_back(std::stod(h.eval("window.__block.on = false; window.__block.max")));
    state.ResumeTiming();
  }
  report(state, "call", call);
  // The longest block until the library is also stored (the store write follows the view).
  report(state, "block_to_stored", save);
  report(state, "view", view);
  report(state, "search", search);
  // The web process's CPU time over the same stretch (its parallel collector threads included).
  report(state, "web_cpu", cpu);
  report(state, "block", block);
  // Of call_ms, the page's own work inside libraryFromMac; the rest is WebKit reading the text.
  report(state, "in_page", inPage);
  // Of in_page_ms, the grouping of the tracks into songs (buildLibrary).
  report(state, "build", build);
  state.counters["tracks"] = kTracks;
  state.counters["songs"] = std::stod(h.eval("S.entries.length"));
  state.counters["rows_drawn"] = rows;
  state.counters["doc_MB"] = documentText(columns).text.size() / 1e6;
  const auto d = freshDelivery(nullptr, columns);
  state.counters["calls"] = static_cast<double>(d.calls.size());
  state.counters["later_calls"] = static_cast<double>(d.later.size());
}
// The longest stretch the page could not answer, from the document's start (a user script), so
// that nothing the page does on the way to the library goes unseen.
constexpr const char* kStartWatch = R"JS((function () {
  var w = window.__block = { max: 0 }, last = performance.now();
  (function tick() {
    var now = performance.now();
    if (now - last - 5 > w.max) w.max = now - last - 5;
    last = now;
    setTimeout(tick, 5);
  })();
})();)JS";

// The library as the application delivers it, each round into a fresh page: the document put out
// at the page's scheme and the page told its address; the page's worker reads it. From the call
// to the DJ view drawn (view_ms) and to search working (the iteration time), the longest block
// from the page's start to the store written (block_ms), and the page's start itself.
void BM_AppDelivery(benchmark::State& state) {
  const Document& doc = documentText();
  std::vector<double> start, view, search, block, read;
  for (auto _ : state) {
    state.PauseTiming();
    PageHost::Options o;  // ephemeral storage
    o.startScript = kStartWatch;
    PageHost h(o);
    vantrel::PageScheme scheme(h.context(), kSrc + "/page");
    scheme.serve(h.view());
    auto t00 = std::chrono::steady_clock::now();
    h.loadUri(vantrel::PageScheme::uri("index.html") + "#dj", 30000);
    h.waitForMessage("ready", 30000);
    auto tReady = std::chrono::steady_clock::now();
    static long serial = 0;
    const long mtime = 1766000000 + ++serial;
    const std::string key = "\"mtime\":";
    const size_t at = doc.text.find(key), end = doc.text.find_first_of(",}", at);
    auto text = std::make_shared<const std::string>(doc.text.substr(0, at + key.size()) +
                                                    std::to_string(mtime) + doc.text.substr(end));
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    h.send(vantrel::page::libraryAt(scheme.offer(text), double(mtime)));
    h.callAsync(
        "await new Promise(function (r) { (function w() {"
        " if (S.mtime === " +
            std::to_string(mtime) +
            ") r(); else setTimeout(w, 1); })(); });"
            "await new Promise(r => requestAnimationFrame(() => r())); return 1;",
        120000);
    auto tView = std::chrono::steady_clock::now();
    h.callAsync(
        "await new Promise(function (r) { (function w() {"
        " if (!UI.indexing && S.entries.length) r(); else setTimeout(w, 2); })(); }); return 1;",
        120000);
    auto tSearch = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(tSearch - t0).count());
    state.PauseTiming();
    h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
    auto ms = [&](auto a, auto b) {
      return std::chrono::duration<double, std::milli>(b - a).count();
    };
    start.push_back(ms(t00, tReady));
    view.push_back(ms(t0, tView));
    search.push_back(ms(t0, tSearch));
    block.push_back(std::stod(h.eval("window.__block.max")));
    read.push_back(std::stod(h.eval("UI.readMs || 0")));
    state.ResumeTiming();
  }
  report(state, "page_start", start);
  report(state, "view", view);
  report(state, "search", search);
  report(state, "block", block);
  // Of view_ms, the worker's part: from the call to the columns on the page's thread.
  report(state, "worker", read);
  state.counters["tracks"] = kTracks;
  state.counters["doc_MB"] = doc.text.size() / 1e6;
}
BENCHMARK(BM_AppDelivery)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The application's form gets more rounds: on a noisy machine its median needs them.
BENCHMARK(BM_LibraryToDjView)
    ->ArgName("columns")
    ->Arg(1)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryToDjView)
    ->ArgName("columns")
    ->Arg(0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A restart with the library in the page's own storage and none from the native side (Serato's
// file gone): from the reload to the stored library drawn. With the file there, a restart draws
// the native side's library, as BM_LibraryToDjView.
void BM_RestartFromStoredLibrary(benchmark::State& state) {
  // The page's storage, removed when the benchmark ends (after the host that uses it).
  vantrel::testing::TempDir dir("vantrel-bench-page");
  PageHost::Options o;
  o.dataDir = dir.path().string();
  PageHost h(o);
  h.load(kSrc + "/page/index.html");
  h.waitForMessage("ready", 10000);
  deliverAll(h, freshDelivery());
  h.waitFor([&] { return h.eval("S.entries.length > 0") == "true"; }, 60000);
  h.eval(
      "(function () { var c = S.entries[1234].copies[0];"
      " window.Dravio.nowPlaying(c[0], c[1], 'L'); return 1; })()");
  h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
  std::string rows, times;
  std::vector<double> restart;
  for (auto _ : state) {
    size_t from = h.messages.size();
    auto t0 = std::chrono::steady_clock::now();
    h.reload(60000);
    h.waitForMessage("ready", 60000, from);
    h.eval("window.Dravio.status('NO LIBRARY FOUND IN MUSIC \\u203a _SERATO_'); 1");
    h.waitFor([&] { return h.eval("UI.ingestMs > 0") == "true"; }, 60000);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.PauseTiming();
    restart.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    rows = h.eval("S.entries.length");
    times =
        h.eval("JSON.stringify([LIB_TIMES.read, LIB_TIMES.parse, LIB_TIMES.unpack, UI.ingestMs])");
    state.ResumeTiming();
  }
  report(state, "restart", restart);
  auto t = nlohmann::json::parse(nlohmann::json::parse(times).get<std::string>());
  state.counters["read_ms"] = t[0].get<double>();
  state.counters["parse_ms"] = t[1].get<double>();
  state.counters["unpack_ms"] = t[2].get<double>();
  state.counters["build_draw_ms"] = t[3].get<double>();
  state.counters["songs"] = rows.empty() ? 0 : std::stod(rows);
}
BENCHMARK(BM_RestartFromStoredLibrary)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
