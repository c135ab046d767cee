// The readers on realistic homes written by the fixture writer:
//   libraryColumnsJSON (what the application sends its page) on a 100,000-track database V2
//     (about 69 MB), and Serato's one-object-per-track document beside it,
//   decks on a master.sqlite with 50,000 history rows, as Serato leaves it (no -wal), while
//     Serato writes in WAL mode (log and index held by a writer), and with a -journal beside it,
//   the page's history read (every history row, as the page asks for it) under the page's limits,
//   diagnostics over 5 databases with the discovery cache warm.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "fixture.h"
#include "serato/decks.h"
#include "serato/diagnostics.h"
#include "serato/files.h"
#include "serato/query.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// A home folder written once per process and removed at exit.
class Home {
 public:
  explicit Home(const std::string& name) : dir_("vantrel-bench-" + name), path(dir_.path()) {}
  void use() const { setenv("HOME", path.c_str(), 1); }

 private:
  vantrel::testing::TempDir dir_;

 public:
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

// The library as the application reads it for its page: the column form, the file read and
// decoded afresh each iteration (two threads: wall time, and the CPU time of the whole
// process). Argument 0 is Serato's document, one object per track, which the application
// never sends: kept as a yardstick only, and labelled so.
void BM_LibraryJSON(benchmark::State& state) {
  libraryHome().use();
  SeratoFiles files = SeratoFiles::forCurrentUser();
  auto bytes = fs::file_size(files.libraryFile());
  const bool columns = state.range(0) != 0;
  std::size_t jsonBytes = 0;
  for (auto _ : state) {
    auto doc = columns ? files.libraryColumnsJSON() : files.libraryJSON();
    if (!doc) state.SkipWithError("no library");
    jsonBytes = doc ? doc->json.size() : 0;
    benchmark::DoNotOptimize(doc);
  }
  state.SetLabel(columns ? "columns: what the application sends"
                         : "objects: Serato's document, not sent");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["fileMB"] = static_cast<double>(bytes) / 1e6;
  state.counters["jsonMB"] = static_cast<double>(jsonBytes) / 1e6;
}
// With --benchmark_repetitions the fastest repetition is reported too: on a busy machine the
// minimum moves far less than the mean.
double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
BENCHMARK(BM_LibraryJSON)
    ->ArgName("columns")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->ComputeStatistics("min", minimum);

void BM_Decks(benchmark::State& state) {
  historyHome().use();
  for (auto _ : state) {
    auto reading = SeratoDB::decks();
    if (!reading) state.SkipWithError("no decks");
    benchmark::DoNotOptimize(reading);
  }
}
BENCHMARK(BM_Decks)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

// The history home's master.sqlite opened the way each state of Serato's files asks for: a
// writer holding the database in WAL mode (the log and its index read through the index opened
// read-only), or a writer mid-transaction in rollback mode (a locked read).
class WriterHome {
 public:
  WriterHome(const char* name, bool wal) : home_(name) {
    fs::path from = fixture::masterPath(historyHome().path);
    fs::path to = fixture::masterPath(home_.path);
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    sqlite3_open(to.c_str(), &writer_);
    sqlite3_exec(writer_,
                 wal ? "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                       "UPDATE history_entry SET end_time = end_time WHERE id = 1"
                     : "CREATE TABLE IF NOT EXISTS vantrel_bench(a); BEGIN;"
                       "INSERT INTO vantrel_bench VALUES (1)",
                 nullptr, nullptr, nullptr);
  }
  ~WriterHome() { sqlite3_close_v2(writer_); }
  void use() const { home_.use(); }

 private:
  Home home_;
  sqlite3* writer_ = nullptr;
};

void BM_DecksWhileSeratoWrites(benchmark::State& state) {
  const bool wal = state.range(0) == 1;
  WriterHome home(wal ? "wal" : "journal", wal);
  home.use();
  for (auto _ : state) {
    auto reading = SeratoDB::decks();
    if (!reading) state.SkipWithError("no decks");
    benchmark::DoNotOptimize(reading);
  }
  state.SetLabel(wal ? "wal+shm" : "journal");
}
BENCHMARK(BM_DecksWhileSeratoWrites)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", minimum);

// The page's largest request: all 50,000 history rows, six columns, sorted, as JSON, with the
// deadline and the answer budget counted on the way.
void BM_PageHistory(benchmark::State& state) {
  historyHome().use();
  const std::string sql =
      "SELECT id, session_id, start_time, name, artist, file_name FROM history_entry "
      "ORDER BY session_id, start_time, id";
  std::size_t length = 0;
  for (auto _ : state) {
    std::string script = page::sqlResult(
        1, Bridge::sqlRows("../../Library/Application Support/Serato/Library/master.sqlite", sql,
                           200000));
    length = script.size();
    if (length < 1000) state.SkipWithError("no history");
    benchmark::DoNotOptimize(script);
  }
  state.counters["answerMB"] = static_cast<double>(length) / 1e6;
}
BENCHMARK(BM_PageHistory)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void BM_Diagnostics(benchmark::State& state) {
  diagnosticsHome().use();
  SeratoDB::DatabaseDiscovery discovery;
  if (SeratoDB::findDatabases(discovery).size() != 5) state.SkipWithError("expected 5 databases");
  std::size_t length = 0;
  for (auto _ : state) {
    std::string text = SeratoDB::diagnostics(discovery);
    length = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["textKB"] = static_cast<double>(length) / 1e3;
}
BENCHMARK(BM_Diagnostics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
