// The bridge's two costly paths: a polling pass (database or session-file fallback), and the
// library delivery of a big library (100,000 tracks, about 69 MB of page call).
//   bridge_bench [--benchmark_filter=...]
// Home folders are written once per run under the temporary folder and removed at its end.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bridge/bridge.h"
#include "fakes/fake_queues.h"
#include "fakes/fake_screen_reader.h"
#include "fakes/fake_workspace.h"
#include "fixture.h"
#include "platform/page_view.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// Writes a home once per kind and points $HOME at it; the homes are removed when the run ends.
fs::path home(const std::string& kind, const fixture::HomeOptions& options) {
  static std::map<std::string, std::unique_ptr<vantrel::testing::TempDir>> homes;
  auto& dir = homes[kind];
  if (!dir) {
    dir = std::make_unique<vantrel::testing::TempDir>("vantrel-bridge-bench-" + kind);
    fixture::writeHome(dir->path(), options);
  }
  setenv("HOME", dir->path().c_str(), 1);
  return dir->path();
}

// Keeps only the size of the last script, so that no copy of it is measured.
struct SizePage final : PageView {
  void evaluate(const std::string& script) override {
    last = script.size();
    ++count;
  }
  std::size_t last = 0;
  std::size_t count = 0;
};

// A bridge on the fakes; the benchmark thread is its main thread.
struct Rig {
  testing::FakeMainQueue main;
  testing::FakeTaskQueues tasks;
  testing::FakeWorkspace workspace;
  testing::FakeScreenReader screen;
  SeratoDB::DatabaseDiscovery discovery;
  std::shared_ptr<SizePage> page = std::make_shared<SizePage>();
  std::shared_ptr<Bridge> bridge =
      Bridge::make({main, tasks, workspace, screen, discovery, nullptr});
  Rig() {
    bridge->web = page;
    workspace.setApps({{42, "com.serato.seratodj", "Serato DJ"}});
    screen.script({{PlayState{true, false}, "", "D1 1:00"}});
  }
  void settle() {
    while (tasks.runAll() + main.runPending() > 0) {
    }
  }
};

void BM_PollPassDatabase(benchmark::State& state) {
  fixture::HomeOptions options;
  options.tracks = 2000;
  home("db", options);
  Rig rig;
  for (auto _ : state) {
    rig.bridge->startPassIfIdle();
    rig.settle();
  }
}
BENCHMARK(BM_PollPassDatabase)->Unit(benchmark::kMicrosecond);

void BM_PollPassHistoryFallback(benchmark::State& state) {
  fixture::HomeOptions options;
  options.tracks = 2000;
  options.master = false;
  home("history", options);
  Rig rig;
  rig.bridge->startPassIfIdle();  // the first fallback pass walks the folders
  rig.settle();
  for (auto _ : state) {
    rig.bridge->startPassIfIdle();
    rig.settle();
  }
  state.counters["dbTick"] = static_cast<double>(rig.bridge->dbTick);
}
BENCHMARK(BM_PollPassHistoryFallback)->Unit(benchmark::kMicrosecond);

// A home holding only a library file of state.range(0) tracks.
void libraryOnlyHome(const benchmark::State& state) {
  fixture::HomeOptions options;
  options.tracks = static_cast<std::size_t>(state.range(0));
  options.master = false;
  options.sessionFiles = 0;
  options.historyDatabase = false;
  home("library-" + std::to_string(state.range(0)), options);
}

// From the "library" message to the libraryFromMac call evaluated in the page.
void BM_LibraryDelivery(benchmark::State& state) {
  libraryOnlyHome(state);
  Rig rig;
  std::size_t bytes = 0;
  for (auto _ : state) {
    rig.bridge->libraryRequest(-1);
    rig.settle();
    bytes = rig.page->last;
  }
  state.counters["scriptMB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_LibraryDelivery)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reader alone, for comparison: what the delivery adds is the bridge's own cost.
void BM_LibraryReaderOnly(benchmark::State& state) {
  libraryOnlyHome(state);
  auto files = SeratoFiles::forCurrentUser();
  for (auto _ : state) {
    auto doc = files.libraryColumnsJSON();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LibraryReaderOnly)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
