// The X11 key sink sending to the running deck simulator's window, as the loader sends:
//  - CrateStep: our own work per crate step (Control+Shift+Up), 1.5 ms apart, after one
//    findTarget; min and median per key in the counters (the time is their mean);
//  - CrateReset702: a whole 702-step crate reset paced as the loader paces it (steps 1.5 ms
//    apart on a schedule that restarts at each focus test), wall time; Pauses702: that pacing
//    alone, what the reset costs beyond our own work;
//  - TypeCharacter: our own work per typed character, 12 ms apart, for Cyrillic, Japanese,
//    accented Latin and a character beyond the Basic Multilingual Plane.
// Each repetition checks that the simulator handled every key (its log) or the text arrived
// whole, and stops the run when not.
//   tests/xvfb-wrap.sh build/bench/loader/loader_key_bench [--openbox] [--benchmark_...]
// --openbox starts openbox first, so the keys go through a window manager's frames.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "loader/deck_loader.h"
#include "platform/clock.h"
#include "platform/x11/app_windows.h"
#include "platform/x11/key_sink_x11.h"
#include "platform/x11/workspace_x11.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace flags = vantrel::flags;
namespace keys = vantrel::keys;

constexpr uint16_t kUp = keys::kUp;
constexpr uint64_t kCrateStep = flags::kShift | flags::kControl | flags::kArrow;
constexpr int kResetSteps = 702;
constexpr double kStepPause = 0.0015;  // seconds, the loader's pause after each crate step

// A child process with its standard error in a file (the simulator logs every key there).
class Child {
 public:
  Child(std::vector<std::string> args, const fs::path& errors, bool pipes) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes && pipe(in) == 0 && pipe(out) == 0) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addclose(&actions, in[1]);
      posix_spawn_file_actions_addclose(&actions, out[0]);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipes) {
      close(in[0]);
      close(out[1]);
      toChild_ = in[1];
      fromChild_ = fdopen(out[0], "r");
    }
    (void)signal(SIGPIPE, SIG_IGN);
  }
  ~Child() {
    if (toChild_ >= 0) close(toChild_);  // the simulator quits when its input closes
    if (pid_ > 0) {
      if (fromChild_ == nullptr) kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) usleep(20000);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fromChild_) fclose(fromChild_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  std::optional<std::string> command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return std::nullopt;
    }
    return readLine();
  }
  std::optional<std::string> readLine() {
    char buf[1 << 16];
    if (!fromChild_ || !fgets(buf, sizeof buf, fromChild_)) return std::nullopt;
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  FILE* fromChild_ = nullptr;
};

// The simulator on a small fixture home, its window in front.
class Simulator {
 public:
  Simulator() : home_("vantrel-key-bench") {
    vantrel::fixture::HomeOptions o;
    o.tracks = 300;
    o.historyRows = 10;
    o.sessionFiles = 0;
    o.crates = 6;
    vantrel::fixture::writeHome(home_.path(), o);
    log_ = home_.path() / "decksim.err";
    child_ = std::make_unique<Child>(std::vector<std::string>{VANTREL_DECKSIM}, log_, true);
    const auto ready = child_->readLine();
    if (!ready || ready->rfind("ready", 0) != 0) return;
    vantrel::X11Workspace workspace;
    for (int i = 0; i < 100 && !active(); ++i) {
      if (i % 10 == 0) workspace.raise({child_->pid(), std::nullopt, "Serato DJ Pro"});
      std::this_thread::sleep_for(50ms);
    }
  }

  int32_t pid() const { return child_->pid(); }
  json state() {
    const auto line = child_->command("state");
    return line ? json::parse(*line, nullptr, false) : json();
  }
  bool active() {
    const json s = state();
    return s.is_object() && s.value("active", false);
  }
  void command(const std::string& line) { child_->command(line); }
  // Lines of the key log that contain `what`.
  std::size_t logged(const std::string& what) const {
    std::ifstream in(log_);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
    return n;
  }
  // Waits (up to five seconds) until `done` holds.
  template <typename Pred>
  bool waitFor(Pred done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

 private:
  vantrel::testing::TempHome home_;
  fs::path log_;
  std::unique_ptr<Child> child_;
};

Simulator* simulator = nullptr;

void perKeyCounters(benchmark::State& state, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["min_us"] = micros.front();
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["max_us"] = micros.back();
}

// Selects the last crate, so that a reset walks the whole list up, and returns how many crate
// steps the log held before.
std::size_t startReset(benchmark::State& state) {
  Simulator& sim = *simulator;
  const json s = sim.state();
  if (!s.is_object() || !s.value("active", false)) {
    state.SkipWithError("the simulator's window is not active");
  } else if (s.contains("crates") && !s["crates"].empty()) {
    sim.command("crate " + s["crates"].back().get<std::string>());
  }
  return sim.logged("key Up state");
}

void checkReset(benchmark::State& state, std::size_t before, std::size_t sent) {
  Simulator& sim = *simulator;
  if (!sim.waitFor([&] { return sim.logged("key Up state") >= before + sent; })) {
    state.SkipWithError(("the simulator handled " +
                         std::to_string(sim.logged("key Up state") - before) + " of " +
                         std::to_string(sent) + " crate steps")
                            .c_str());
  }
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void BM_CrateStep(benchmark::State& state) {
  vantrel::X11KeySink sink;
  const int32_t pid = simulator->pid();
  const std::size_t before = startReset(state);
  sink.findTarget(pid);
  sink.pressKey(pid, kUp, kCrateStep);  // the connection and the key map, as in a load
  std::vector<double> micros;
  for ([[maybe_unused]] auto _ : state) {
    const auto t0 = Clock::now();
    sink.pressKey(pid, kUp, kCrateStep);
    const auto t1 = Clock::now();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    micros.push_back(s * 1e6);
    vantrel::clock().sleep(kStepPause);
  }
  checkReset(state, before, micros.size() + 1);
  perKeyCounters(state, micros);
}
BENCHMARK(BM_CrateStep)
    ->Iterations(kResetSteps)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_CrateReset702(benchmark::State& state) {
  vantrel::X11KeySink sink;
  const int32_t pid = simulator->pid();
  double own = 0, pauses = 0;
  for ([[maybe_unused]] auto _ : state) {
    state.PauseTiming();
    const std::size_t before = startReset(state);
    state.ResumeTiming();
    // As a load: the target found once, then the steps with the loader's pauses.
    auto t = Clock::now();
    sink.findTarget(pid);
    std::optional<vantrel::Pacer> pace;
    for (int j = 0; j < kResetSteps; ++j) {
      if (j % 40 == 0) pace.emplace(kStepPause);  // where the loader tests the focus
      sink.pressKey(pid, kUp, kCrateStep);
      const auto sent = Clock::now();
      vantrel::clock().sleep(pace->untilNext());
      const auto slept = Clock::now();
      own += std::chrono::duration<double>(sent - t).count();
      pauses += std::chrono::duration<double>(slept - sent).count();
      t = slept;
    }
    state.PauseTiming();
    checkReset(state, before, kResetSteps);
    state.ResumeTiming();
  }
  // Where the time went: the sink's calls, and the pauses with the scheduler's lateness.
  state.counters["own_ms"] = own * 1e3;
  state.counters["pauses_ms"] = pauses * 1e3;
}
BENCHMARK(BM_CrateReset702)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Pauses702(benchmark::State& state) {
  for ([[maybe_unused]] auto _ : state) {
    std::optional<vantrel::Pacer> pace;
    for (int j = 0; j < kResetSteps; ++j) {
      if (j % 40 == 0) pace.emplace(kStepPause);
      vantrel::clock().sleep(pace->untilNext());
    }
  }
}
BENCHMARK(BM_Pauses702)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Text into the search field after Control+F and Control+A, 12 ms a character.
void BM_TypeCharacter(benchmark::State& state) {
  static const std::vector<std::pair<std::u32string, std::string>> texts = {
      {U"\u041c\u0430\u043c\u0430", "\u041c\u0430\u043c\u0430"},              // Мама
      {U"\u591c\u306b\u99c6\u3051\u308b", "\u591c\u306b\u99c6\u3051\u308b"},  // 夜に駆ける
      {U"Beyonc\u00e9", "Beyonc\u00e9"},                                      // accented
      {U"\U0001F3A7 Mix \u00c9t\u00e9", "\U0001F3A7 Mix \u00c9t\u00e9"},      // beyond BMP
  };
  vantrel::X11KeySink sink;
  Simulator& sim = *simulator;
  const int32_t pid = sim.pid();
  std::vector<double> micros;
  for ([[maybe_unused]] auto _ : state) {
    const std::u32string& typed = texts[micros.size() % texts.size()].first;
    const std::string& expected = texts[micros.size() % texts.size()].second;
    state.PauseTiming();
    sink.findTarget(pid);
    sink.pressKey(pid, keys::kF, flags::kControl);
    std::this_thread::sleep_for(50ms);
    sink.pressKey(pid, keys::kA, flags::kCommand);  // typing replaces the old text
    std::this_thread::sleep_for(50ms);
    state.ResumeTiming();
    double total = 0;
    for (char32_t c : typed) {
      const auto t0 = Clock::now();
      sink.typeCharacter(pid, c);
      const double s = std::chrono::duration<double>(Clock::now() - t0).count();
      total += s;
      micros.push_back(s * 1e6);
      std::this_thread::sleep_for(12ms);
    }
    state.SetIterationTime(total / static_cast<double>(typed.size()));
    state.PauseTiming();
    if (!sim.waitFor([&] { return sim.state().value("search", "") == expected; })) {
      state.SkipWithError(("typed \"" + expected + "\", the search field holds \"" +
                           sim.state().value("search", "") + "\"")
                              .c_str());
    }
    state.ResumeTiming();
  }
  perKeyCounters(state, micros);
}
BENCHMARK(BM_TypeCharacter)
    ->Iterations(8)
    ->Repetitions(3)
    ->ComputeStatistics("min", minimum)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

bool windowManagerRunning() {
  Display* d = vantrel::x11::openDisplay({});
  const bool running = d && vantrel::x11::hasWindowManager(d);
  vantrel::x11::closeDisplay(d);
  return running;
}

int run(int argc, char** argv) {
  bool openbox = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--openbox") == 0) {
      openbox = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "loader_key_bench: no display (run it under tests/xvfb-wrap.sh)\n");
    return 1;
  }
  std::unique_ptr<Child> wm;
  const fs::path wmLog =
      fs::temp_directory_path() / ("vantrel-key-bench-wm-" + std::to_string(getpid()) + ".err");
  // On a busy machine openbox now and then fails to open a display that has just come up;
  // it is started again then.
  for (int attempt = 0; openbox && attempt < 5 && !windowManagerRunning(); ++attempt) {
    wm = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                 wmLog, false);
    for (int i = 0; i < 100 && !windowManagerRunning(); ++i) std::this_thread::sleep_for(50ms);
  }
  const bool managed = windowManagerRunning();
  if (openbox && !managed) {
    std::fprintf(stderr, "loader_key_bench: openbox did not start\n");
    return 1;
  }
  benchmark::AddCustomContext("window_manager", managed ? "openbox" : "none");
  Simulator sim;
  if (!sim.active()) {
    std::fprintf(stderr, "loader_key_bench: the simulator's window did not become active\n");
    return 1;
  }
  simulator = &sim;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  simulator = nullptr;
  std::error_code ec;
  fs::remove(wmLog, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "loader_key_bench: %s\n", e.what());
    return 1;
  }
}
