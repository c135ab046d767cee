// The library index at the size of a big DJ library: 400,000 assets in master.sqlite.
//   loader_bench [--benchmark_filter=...]
// The home folder is written once per run under the temporary folder.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "loader/library_index.h"
#include "loader/text_rules.h"
#include "platform/task_pool.h"
#include "serato/decks.h"
#include "serato/query.h"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t kTracks = 400000;

struct Home {
  fs::path path;
  std::vector<vantrel::fixture::Track> tracks;
};

const Home& home() {
  static const Home h = [] {
    Home out;
    out.path = fs::temp_directory_path() / ("vantrel-loader-bench-" + std::to_string(getpid()));
    vantrel::fixture::HomeOptions options;
    options.tracks = kTracks;
    options.historyRows = 20;
    options.sessionFiles = 0;
    options.databaseV2 = false;
    options.historyDatabase = false;
    out.tracks = vantrel::fixture::writeHome(out.path, options).tracks;
    setenv("HOME", out.path.c_str(), 1);
    return out;
  }();
  return h;
}

// Resident set size in bytes, from /proc.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE);
}

// The program's pool and library index, made once per run as the program makes them.
vantrel::TaskPool& pool() {
  static vantrel::TaskPool p;
  return p;
}
vantrel::LibraryIndex& index() {
  static vantrel::LibraryIndex i(pool());
  return i;
}

// A request the way the page sends one: a library song's title and artist.
const vantrel::fixture::Track& request() { return home().tracks[kTracks / 3]; }

// First, so that the heap holds nothing of the other benchmarks; freed memory is handed
// back before each reading.
void BM_IndexMemory(benchmark::State& state) {
  home();
  malloc_trim(0);
  const double before = residentBytes();
  std::shared_ptr<const vantrel::Library> library;
  for (auto _ : state) {
    vantrel::LibraryIndex fresh(pool());
    library = fresh.current();
  }
  malloc_trim(0);
  state.counters["index_MB"] = static_cast<double>(library->memoryBytes()) / 1e6;
  state.counters["rss_delta_MB"] = (residentBytes() - before) / 1e6;
}
BENCHMARK(BM_IndexMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The generic query path (a row object per row), which the index no longer reads through.
void BM_ReadAssetRows(benchmark::State& state) {
  home();
  for (auto _ : state) {
    auto rows =
        vantrel::SeratoDB::query(vantrel::SeratoDB::masterDatabase(),
                                 "SELECT id, name, artist, album, genre FROM asset", 400000);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadAssetRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// The keys alone: rows already read (as row objects), converted to assets and laid out for
// scanning.
void BM_KeysFromRows(benchmark::State& state) {
  home();
  const auto rows =
      vantrel::SeratoDB::query(vantrel::SeratoDB::masterDatabase(),
                               "SELECT id, name, artist, album, genre FROM asset", 400000);
  for (auto _ : state) benchmark::DoNotOptimize(vantrel::buildLibrary(*rows, pool()));
}
BENCHMARK(BM_KeysFromRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// With --benchmark_repetitions the fastest repetition is reported too: on a busy machine the
// minimum moves far less than the mean.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The yardstick of the index build: SQLite alone stepping through the same columns of every
// asset and reading each value's text in place, nothing kept.
void BM_ScanAssetColumns(benchmark::State& state) {
  home();
  std::size_t rows = 0, bytes = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(vantrel::SeratoDB::masterDatabase().c_str(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name, artist, album, genre FROM asset", -1, &stmt, nullptr);
    rows = bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < 5; ++i) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, i));
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      }
      ++rows;
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["textMB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ScanAssetColumns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ComputeStatistics("min", minimum);

// What the loader does on its first search: a new index read from master.sqlite and built, each
// iteration from nothing (a fresh index, so no cached list is reused).
void BM_BuildIndex(benchmark::State& state) {
  home();
  std::size_t size = 0;
  for (auto _ : state) {
    vantrel::LibraryIndex fresh(pool());
    size = fresh.current()->size();
    if (size != kTracks) state.SkipWithError("not every asset");
  }
  state.counters["assets"] = static_cast<double>(size);
}
BENCHMARK(BM_BuildIndex)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime()
    ->ComputeStatistics("min", minimum);

void BM_MatchCount3Words(benchmark::State& state) {
  home();
  auto words = vantrel::uniqueWords(vantrel::searchWords(request().title, 6));
  for (const auto& w : vantrel::searchWords(request().artist, 3)) words.push_back(w);
  words.resize(std::min<std::size_t>(words.size(), 3));
  vantrel::SeratoDB::matchCount(index(), words);  // fills the index
  int64_t count = 0;
  for (auto _ : state) count = vantrel::SeratoDB::matchCount(index(), words);
  state.counters["matches"] = static_cast<double>(count);
  state.SetLabel(words.size() == 3 ? words[0] + " " + words[1] + " " + words[2] : "short");
}
BENCHMARK(BM_MatchCount3Words)->Unit(benchmark::kMillisecond);

// The yardstick: std::string::find over every hay, each in its own string.
void BM_PlainFindScanBaseline(benchmark::State& state) {
  home();
  const auto library = index().current();
  std::vector<std::string> hays;
  hays.reserve(library->size());
  for (std::size_t i = 0; i < library->size(); ++i) hays.emplace_back(library->hay(i));
  auto words = vantrel::uniqueWords(vantrel::searchWords(request().title, 6));
  for (const auto& w : vantrel::searchWords(request().artist, 3)) words.push_back(w);
  words.resize(std::min<std::size_t>(words.size(), 3));
  std::vector<std::string> keys;
  for (const auto& w : words) keys.push_back(vantrel::fold(w));
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const auto& h : hays) {
      bool all = true;
      for (const auto& k : keys) all = all && h.find(k) != std::string::npos;
      count += all;
    }
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK(BM_PlainFindScanBaseline)->Unit(benchmark::kMillisecond);

void BM_MatchCountCommonWord(benchmark::State& state) {
  home();
  vantrel::SeratoDB::matchCount(index(), {"the"});
  for (auto _ : state)
    benchmark::DoNotOptimize(vantrel::SeratoDB::matchCount(index(), {"the", "mix", "a"}));
}
BENCHMARK(BM_MatchCountCommonWord)->Unit(benchmark::kMillisecond);

void BM_SearchPlan(benchmark::State& state) {
  home();
  index().current();
  std::size_t steps = 0;
  for (auto _ : state)
    steps = vantrel::searchPlan(index(), request().title, request().artist).size();
  state.counters["steps"] = static_cast<double>(steps);
  state.SetLabel(request().title + " / " + request().artist);
}
BENCHMARK(BM_SearchPlan)->Unit(benchmark::kMillisecond);

void BM_ExactMatches(benchmark::State& state) {
  home();
  index().current();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vantrel::SeratoDB::exactMatches(index(), request().title, request().artist));
}
BENCHMARK(BM_ExactMatches)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  home();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(home().path, ec);
  return 0;
}

namespace {

// One row's keys, for a row of plain ASCII and one with accents.
void BM_AssetFromRow(benchmark::State& state) {
  vantrel::SeratoDB::Row row;
  const bool accents = state.range(0) != 0;
  row.set("id", "123456");
  row.set("name", accents ? "F\u00fcr Immer (Transition 128-100)" : "Night Drive (Extended Mix)");
  row.set("artist", accents ? "Sof\u00eda Chen" : "Alpha Band");
  row.set("album", accents ? "F\u00fcr Immer" : "DJ Pool Vol. 12");
  row.set("genre", "Jersey Club");
  for (auto _ : state) benchmark::DoNotOptimize(vantrel::SeratoDB::assetFromRow(row));
}
BENCHMARK(BM_AssetFromRow)->Arg(0)->Arg(1);

}  // namespace
