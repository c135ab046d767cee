// The readers on realistic homes written by the fixture writer:
//   libraryJSON on a 100,000-track database V2 (about 69 MB),
//   decks on a master.sqlite with 50,000 history rows,
//   diagnostics over 5 databases with the discovery cache warm.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "serato/decks.h"
#include "serato/diagnostics.h"
#include "serato/files.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// A home folder written once per process and removed at exit.
class Home {
 public:
  explicit Home(const std::string& name) {
    std::string templ =
        (fs::temp_directory_path() / ("vantrel-bench-" + name + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) std::abort();
    path = templ;
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void use() const { setenv("HOME", path.c_str(), 1); }
  fs::path path;
};

const Home& libraryHome() {
  static const auto home = [] {
    auto h = std::make_unique<Home>("library");
    fixture::HomeOptions options;
    options.tracks = 100000;
    options.master = false;
    options.historyDatabase = false;
    options.sessionFiles = 0;
    fixture::writeHome(h->path, options);
    return h;
  }();
  return *home;
}

const Home& historyHome() {
  static const auto home = [] {
    auto h = std::make_unique<Home>("history");
    fixture::HomeOptions options;
    options.tracks = 5000;
    options.historyRows = 50000;
    options.databaseV2 = false;
    options.historyDatabase = false;
    options.sessionFiles = 0;
    fixture::writeHome(h->path, options);
    return h;
  }();
  return *home;
}

// master.sqlite plus four more SQLite files where Serato keeps them.
const Home& diagnosticsHome() {
  static const auto home = [] {
    auto h = std::make_unique<Home>("diagnostics");
    fixture::HomeOptions options;
    options.tracks = 5000;
    options.historyRows = 5000;
    options.sessionFiles = 1;
    fixture::writeHome(h->path, options);
    fs::path master = fixture::masterPath(h->path);
    fs::path serato = fixture::seratoFolder(h->path);
    fs::copy_file(master, master.parent_path() / "root.sqlite");
    fs::create_directories(serato / "Library");
    fs::copy_file(master, serato / "Library" / "location.sqlite");
    fs::copy_file(master, serato / "Library" / "backup.db");
    fs::copy_file(master, master.parent_path().parent_path() / "old.sqlite3");
    return h;
  }();
  return *home;
}

void BM_LibraryJSON(benchmark::State& state) {
  libraryHome().use();
  SeratoFiles files = SeratoFiles::forCurrentUser();
  auto bytes = fs::file_size(files.libraryFile());
  std::size_t jsonBytes = 0;
  for (auto _ : state) {
    auto doc = files.libraryJSON();
    if (!doc) state.SkipWithError("no library");
    jsonBytes = doc ? doc->json.size() : 0;
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["fileMB"] = static_cast<double>(bytes) / 1e6;
  state.counters["jsonMB"] = static_cast<double>(jsonBytes) / 1e6;
}
BENCHMARK(BM_LibraryJSON)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Decks(benchmark::State& state) {
  historyHome().use();
  for (auto _ : state) {
    auto reading = SeratoDB::decks();
    if (!reading) state.SkipWithError("no decks");
    benchmark::DoNotOptimize(reading);
  }
}
// With --benchmark_repetitions the fastest repetition is reported too: on a busy machine the
// minimum moves far less than the mean.
BENCHMARK(BM_Decks)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

void BM_Diagnostics(benchmark::State& state) {
  diagnosticsHome().use();
  SeratoDB::resetDatabaseDiscovery();
  if (SeratoDB::findDatabases().size() != 5) state.SkipWithError("expected 5 databases");
  std::size_t length = 0;
  for (auto _ : state) {
    std::string text = SeratoDB::diagnostics();
    length = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["textKB"] = static_cast<double>(length) / 1e3;
}
BENCHMARK(BM_Diagnostics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
