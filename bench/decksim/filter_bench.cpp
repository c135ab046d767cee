// The substitute Serato's search as a DJ types into it: 100,000 tracks, each keystroke
// refilters the whole list (every word in one of five fields, case and accents folded).
//   decksim_bench [--benchmark_filter=...]
// Each iteration types a query not typed before (words of a different track each time), so
// no state of an earlier iteration helps. Reported per keystroke: min and median over the
// repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browser.h"
#include "fixture.h"
#include "library.h"

namespace {

constexpr std::size_t kTracks = 100000;

decksim::Library library() {
  decksim::Library lib;
  lib.source = "bench";
  for (const auto& t : vantrel::fixture::makeTracks(kTracks)) {
    decksim::LibraryTrack l;
    l.id = t.id;
    l.title = t.title;
    l.artist = t.artist;
    l.album = t.album;
    l.genre = t.genre;
    l.comment = t.comment;
    l.key = t.key;
    l.path = t.path;
    l.bpm = t.bpm;
    l.seconds = static_cast<double>(t.lengthMs) / 1000;
    decksim::foldTrack(l);
    lib.tracks.push_back(std::move(l));
  }
  for (const auto& c : vantrel::fixture::makeCrates(vantrel::fixture::makeTracks(kTracks), 6)) {
    lib.crates.push_back({c.name, c.tracks});
  }
  return lib;
}

decksim::Browser& browser() {
  static decksim::Browser b(library());
  return b;
}

// Code points of a UTF-8 text.
std::u32string codePoints(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n && i + k < s.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out += cp;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// The n-th query: the first word of a track's title and of its artist, as the loader types
// them, from tracks spread over the library.
std::u32string query(std::size_t n) {
  const auto& tracks = browser().library().tracks;
  const auto& t = tracks[(n * 7919) % tracks.size()];
  auto first = [](const std::string& s) { return s.substr(0, s.find(' ')); };
  return codePoints(first(t.title) + " " + first(t.artist));
}

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Typing a whole query into the empty field, one refilter per character.
void BM_TypeQuery(benchmark::State& state) {
  decksim::Browser& b = browser();
  b.focusSearch();
  std::size_t n = 0, keys = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.setSearch("");
    const std::u32string q = query(n++);
    state.ResumeTiming();
    for (char32_t c : q) b.type(c);
    keys += q.size();
    benchmark::DoNotOptimize(b.rows().data());
  }
  // Seconds per keystroke (printed with its SI prefix: "8.9m" is 8.9 ms).
  state.counters["per_keystroke"] = benchmark::Counter(
      static_cast<double>(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TypeQuery)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(10)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// The dearest keystroke: the last character of a query the list does not hold, so every
// track is read to its end.
void BM_KeystrokeMissingEverything(benchmark::State& state) {
  decksim::Browser& b = browser();
  b.focusSearch();
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t i = n++;
    std::u32string q = query(i) + U" qx" + static_cast<char32_t>(U'a' + i % 26);
    b.setSearch("");
    for (char32_t c : q.substr(0, q.size() - 1)) b.type(c);
    state.ResumeTiming();
    b.type(q.back());
    benchmark::DoNotOptimize(b.rows().data());
  }
}
BENCHMARK(BM_KeystrokeMissingEverything)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(10)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

// A keystroke that empties the field (BackSpace on a selected query): the whole library
// comes back into the list.
void BM_ClearQuery(benchmark::State& state) {
  decksim::Browser& b = browser();
  b.focusSearch();
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    b.setSearch("");
    for (char32_t c : query(n++)) b.type(c);
    b.selectAllSearch();
    state.ResumeTiming();
    b.backspace();
    benchmark::DoNotOptimize(b.rows().data());
  }
}
BENCHMARK(BM_ClearQuery)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(10)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
