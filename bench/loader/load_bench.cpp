// The deck loader's own work in one load on a 100,000-track library: the library lookups, the
// plan, the history reads, the key calls and the hops to the main thread, with the procedure's
// fixed pauses taken out (a virtual clock) and Serato's own history write not counted.
//   loader_load_bench [--benchmark_filter=...]
// Each repetition is one load of a different library song (a fresh request, so no cache of a
// repeated one flatters it), from a warm library index as the program has after start-up; the
// run stops with an error should a song come twice.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_clock.h"
#include "fixture.h"
#include "loader/deck_loader.h"
#include "loader/library_index.h"
#include "platform/task_pool.h"
#include "serato/decks.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
constexpr std::size_t kTracks = 100000;

struct Home {
  fs::path path;
  std::vector<fixture::Track> tracks;
};

// Removes a folder when the run ends.
struct Remover {
  fs::path path;
  ~Remover() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const Home& home() {
  static const Home h = [] {
    Home out;
    out.path = fs::temp_directory_path() / ("vantrel-load-bench-" + std::to_string(getpid()));
    fixture::HomeOptions options;
    options.tracks = kTracks;
    options.historyRows = 200;
    options.sessionFiles = 0;
    options.databaseV2 = false;
    options.historyDatabase = false;
    options.deck2 = fixture::kEmptyDeck;
    out.tracks = fixture::writeHome(out.path, options).tracks;
    setenv("HOME", out.path.c_str(), 1);
    return out;
  }();
  static const Remover remover{h.path};  // the 100,000-track home goes with the run
  return h;
}

// The main thread: one thread that runs what is posted, so every focus test is a real hop.
class MainThread final : public MainQueue {
 public:
  MainThread() : thread_([this] { run(); }) {}
  ~MainThread() override {
    post({});
    thread_.join();
  }
  void post(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
  }
  void sync(std::function<void()> work) override {
    std::promise<void> done;
    post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!work) return;
      work();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::thread thread_;
};

// Serato in front; its load key writes the history row as Serato would, off the clock.
class Serato final : public Workspace, public Activation, public KeySink {
 public:
  static constexpr int32_t kPid = 4242;
  benchmark::State* state = nullptr;
  int64_t asset = 0;  // what the next load puts on deck 2

  std::vector<RunningApp> runningApplications() override { return {app()}; }
  std::optional<RunningApp> frontmostApplication() override { return app(); }
  void raise(const RunningApp&) override {}
  bool trustedForKeyEvents() override { return true; }
  void pressKey(int32_t, uint16_t code, uint64_t flags) override {
    ++keys;
    if (code == 124 && flags == 0xA20000 && asset > 0) {
      state->PauseTiming();
      fixture::recordLoad(SeratoDB::masterDatabase(), 2, asset, 1700000000);
      state->ResumeTiming();
    }
  }
  void typeCharacter(int32_t, char32_t) override { ++keys; }
  static RunningApp app() { return {kPid, "com.serato.seratodj", "Serato DJ Pro"}; }
  int keys = 0;
};

// The songs asked for so far in this run. Google Benchmark calls a benchmark function once per
// repetition, so whatever picks the next song must outlive the call.
struct Requests {
  std::size_t next = 7;
  std::size_t unheard = 0;
  std::set<std::pair<std::string, std::string>> seen;
};
Requests& requests() {
  static Requests r;
  return r;
}

// A made-up word for the n-th song the library lacks: letters only, like a title's words.
std::string unheardWord(std::size_t n) {
  std::string word = "Unheard";
  do {
    word += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return word;
}

void load(benchmark::State& state, bool found) {
  const Home& h = home();
  testing::FakeClock clock;
  ScopedClock scoped(clock);
  TaskPool pool;
  LibraryIndex library(pool);
  library.current();  // warm, as after the program's start-up
  MainThread main;
  Serato serato;
  serato.state = &state;
  SeratoFocus focus({main, serato, serato, serato, [] { return false; }, 1});
  Requests& asked = requests();
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    asked.next = (asked.next * 7919 + 104729) % h.tracks.size();
    const auto& track = h.tracks[asked.next];
    const std::string title = found ? track.title : "Zzyzx Qwerty " + unheardWord(asked.unheard++);
    const std::string artist = found ? track.artist : "Nobody Xq";
    if (!asked.seen.insert({title, artist}).second) {
      std::string error = "a song asked for twice: ";
      error.append(title).append(" / ").append(artist);
      state.SkipWithError(error.c_str());
      break;
    }
    serato.asset = found ? track.id : 0;
    state.ResumeTiming();
    LoadJob job{title, artist, "R", false, Serato::kPid, Serato::app(), PlayState{true, false}};
    std::promise<std::pair<bool, std::string>> result;
    runLoad(job, focus, library, main,
            [&](bool ok, const std::string& message, const std::string&) {
              result.set_value({ok, message});
            });
    const auto answer = result.get_future().get();
    state.PauseTiming();
    if (answer.first != found) state.SkipWithError(("unexpected answer: " + answer.second).c_str());
    fixture::endDeck(SeratoDB::masterDatabase(), 2, 1700000001, false);
    state.ResumeTiming();
  }
  state.counters["keys"] = benchmark::Counter(serato.keys, benchmark::Counter::kAvgIterations);
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// A library song, found by its first search and loaded exactly.
void BM_ExactLoad(benchmark::State& state) { load(state, true); }
BENCHMARK(BM_ExactLoad)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(25)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// A song the library lacks: every search step, the crate reset and twelve history reads a
// step.
void BM_NotFound(benchmark::State& state) { load(state, false); }
BENCHMARK(BM_NotFound)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
