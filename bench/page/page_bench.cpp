// The page in a real WebKitGTK view with a made-up 100,000-track library (make_library.js):
//  - LibraryToDjView: from the native side's libraryFromMac script (the whole document as a
//    literal, as the bridge sends it) to the DJ view drawn with its next-song list;
//  - KeepList: one ranking of the next songs, the page's own and the patched one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "page_host.h"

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

// The document text, made once by node from the same generator the page tests use.
const std::string& documentText() {
  static const std::string text = [] {
    std::string cmd = "node -e \"process.stdout.write(JSON.stringify(require('" + kSrc +
                      "/bench/page/make_library.js').makeLibrary(" + std::to_string(kTracks) +
                      ", 7)))\"";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[1 << 16];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }();
  return text;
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

void loadLibraryOnce(PageHost& h) {
  static bool done = false;
  if (done) return;
  h.eval("window.Dravio.libraryFromMac(" + documentText() + "); 1", 120000);
  // Some song of the library plays, so the DJ view has a list to rank.
  h.eval(
      "(function () { var e = S.entries[1234]; var c = e.copies[0];"
      " window.Dravio.nowPlaying(c[0], c[1], 'L'); return S.now; })()");
  h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
  done = true;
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
  for (auto _ : state) {
    std::string ms = h.eval(
        "(function () { var e = S.byKey.get(S.now), t0 = performance.now();"
        " var l = keepList(e); var t = performance.now() - t0; window.__n = l.length; return t; "
        "})()");
    state.SetIterationTime(std::stod(ms) / 1000.0);
  }
  state.counters["candidates"] = candidates;
  state.counters["kept"] = std::stod(h.eval("window.__n"));
}

void BM_KeepListPage(benchmark::State& state) { keepListBench(state, false); }
void BM_KeepListPatched(benchmark::State& state) { keepListBench(state, true); }
BENCHMARK(BM_KeepListPage)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepListPatched)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void libraryBench(benchmark::State& state, bool asText) {
  PageHost& h = host();
  loadLibraryOnce(h);
  // The very script text the bridge sends (plus a completion value for the host).
  const std::string script =
      "window.Dravio && window.Dravio.libraryFromMac(" +
      (asText ? vantrel::pagetest::jsonString(documentText()) : documentText()) + "); 1";
  double pageMs = 0, buildMs = 0;
  int rows = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    h.eval(script, 120000);
    std::string drawn = h.callAsync(
        "await new Promise(r => requestAnimationFrame(() => r()));"
        "return document.querySelectorAll('#list .row:not([hidden])').length;");
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    rows = drawn.empty() ? 0 : std::stoi(drawn);
    state.PauseTiming();
    pageMs = std::stod(h.eval("UI.ingestMs || 0"));
    buildMs = std::stod(h.eval("UI.buildMs || 0"));
    // Let the store write of this round finish before the next one.
    h.eval("UI.saved = false; 1");
    h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
    state.ResumeTiming();
  }
  state.counters["tracks"] = kTracks;
  state.counters["songs"] = std::stod(h.eval("S.entries.length"));
  state.counters["rows_drawn"] = rows;
  state.counters["in_page_ms"] = pageMs;
  // Of in_page_ms, the grouping of the tracks into songs; the rest is look-ups and the first draw.
  state.counters["build_ms"] = buildMs;
  state.counters["doc_MB"] = documentText().size() / 1e6;
}
void BM_LibraryToDjView(benchmark::State& state) { libraryBench(state, false); }
// The same document handed over as one JSON string literal instead of an object literal.
void BM_LibraryToDjViewAsJsonText(benchmark::State& state) { libraryBench(state, true); }
BENCHMARK(BM_LibraryToDjView)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryToDjViewAsJsonText)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A restart with the library in the page's own storage: from the reload to "ready", which the
// page posts once the stored library is drawn.
void BM_RestartFromStoredLibrary(benchmark::State& state) {
  char tmpl[] = "/tmp/vantrel-bench-page-XXXXXX";
  std::string dir = mkdtemp(tmpl) ? tmpl : "";
  PageHost::Options o;
  o.dataDir = dir;
  PageHost h(o);
  h.load(kSrc + "/page/index.html");
  h.waitForMessage("ready", 10000);
  h.eval("window.Dravio.libraryFromMac(" + documentText() + "); 1", 120000);
  h.eval(
      "(function () { var c = S.entries[1234].copies[0];"
      " window.Dravio.nowPlaying(c[0], c[1], 'L'); return 1; })()");
  h.waitFor([&] { return h.eval("UI.saved === true") == "true"; }, 60000);
  std::string rows, times;
  for (auto _ : state) {
    size_t from = h.messages.size();
    auto t0 = std::chrono::steady_clock::now();
    h.reload(60000);
    h.waitForMessage("ready", 60000, from);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.PauseTiming();
    rows = h.eval("S.entries.length");
    times =
        h.eval("JSON.stringify([LIB_TIMES.read, LIB_TIMES.parse, LIB_TIMES.unpack, UI.ingestMs])");
    state.ResumeTiming();
  }
  auto t = nlohmann::json::parse(nlohmann::json::parse(times).get<std::string>());
  state.counters["read_ms"] = t[0].get<double>();
  state.counters["parse_ms"] = t[1].get<double>();
  state.counters["unpack_ms"] = t[2].get<double>();
  state.counters["build_draw_ms"] = t[3].get<double>();
  state.counters["songs"] = rows.empty() ? 0 : std::stod(rows);
  std::string rm = "rm -rf '" + dir + "'";
  if (!dir.empty() && std::system(rm.c_str()) != 0) state.SkipWithError("temp folder left");
}
BENCHMARK(BM_RestartFromStoredLibrary)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
