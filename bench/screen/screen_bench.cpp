// The screen reader's work per read on a 2880 × 1800 window (Serato at 1440 × 900 points on a
// scale-2 screen), without the 0.4-second pause between the captures; and the recogniser's
// settings compared on the 2880 × 612 clock band.

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <memory>
#include <string>

#include "deck_drawing.h"
#include "platform/image/image_ops.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "screen/screen_reader.h"

namespace vantrel {
namespace {

constexpr double kScale = 2, kWidth = 1440, kHeight = 900;

Image render(const decksim::DeckModel& model, double now, bool controls) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(kWidth * kScale), static_cast<int>(kHeight * kScale));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  decksim::drawDecks(cr, model, now, kWidth, kHeight, decksim::DrawOptions{controls});
  cairo_destroy(cr);
  auto image = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  return std::move(*image);
}

class PictureSource final : public WindowSource {
 public:
  WindowListing listWindows() override { return {}; }
  float pixelScale(const ListedWindow&) override { return kScale; }
  WindowCapture capture(const ListedWindow&, int64_t, int64_t) override { return {}; }
  std::optional<std::vector<uint8_t>> drawGrey(const Image& image, int64_t width,
                                               int64_t height) override {
    return drawGreyToFill(image, width, height);
  }
};

SeratoShot shot(Image image) {
  auto gray = drawGreyToFill(image, 480, 300);
  return SeratoShot{std::make_shared<const Image>(std::move(image)), 480, 300, std::move(*gray)};
}

// Deck 1 at 1:02.5 of 7:23.5, deck 2 at 3:25.3 of 6:20.0; `playing` starts both.
struct Pair {
  SeratoShot first, second;
};
Pair pair(bool playing, bool controls) {
  decksim::DeckModel model;
  model.load(1, "Blue Monday", "New Order", 443.5, 0);
  model.load(2, "Strings of Life", "Derrick May", 380, 0);
  model.seek(1, 62.5, 0);
  model.seek(2, 205.3, 0);
  if (playing) {
    model.play(1, 0);
    model.play(2, 0);
  }
  return Pair{shot(render(model, 0, controls)), shot(render(model, 0.4, controls))};
}

// One decision on a prepared pair of captures, checked against the answer it must give.
void runDecision(benchmark::State& state, const Pair& p, PlayState expected,
                 std::size_t labelLength = std::string::npos) {
  PictureSource source;
  TesseractRecognizer recognizer;
  ScreenReader reader(source, recognizer);
  reader.setCaptureScale(kScale);
  PlayState play;
  for (auto _ : state) {
    play = reader.decide(p.first, p.second);
    benchmark::DoNotOptimize(play);
  }
  state.SetLabel(reader.clockInfo().substr(0, labelLength));
  if (play != expected) state.SkipWithError("wrong answer");
}

void BM_BlueBoxPath(benchmark::State& state) {
  runDecision(state, pair(false, true), PlayState{false, false});
}
BENCHMARK(BM_BlueBoxPath)->Unit(benchmark::kMillisecond);

void BM_ClockPath(benchmark::State& state) {
  runDecision(state, pair(true, false), PlayState{true, true}, 60);
}
BENCHMARK(BM_ClockPath)->Unit(benchmark::kMillisecond);

void BM_PlaySignPath(benchmark::State& state) {
  runDecision(state, pair(true, true), PlayState{true, true});
}
BENCHMARK(BM_PlaySignPath)->Unit(benchmark::kMillisecond);

// The grey copy each capture makes (part of the capture, not of the decision).
void BM_GreyCopy(benchmark::State& state) {
  const Pair p = pair(false, true);
  for (auto _ : state) benchmark::DoNotOptimize(drawGreyToFill(*p.first.image, 480, 300));
}
BENCHMARK(BM_GreyCopy)->Unit(benchmark::kMillisecond);

// One recognition of the clock band under different settings; the label says whether every
// clock was read and placed right.
void BM_RecognizeBand(benchmark::State& state, TesseractRecognizer::Options options) {
  const Pair p = pair(false, true);
  PictureSource source;
  TesseractRecognizer recognizer(options);
  ScreenReader reader(source, recognizer);
  DeckClocks clocks;
  for (auto _ : state) {
    clocks = reader.readClocks(*p.first.image);
    benchmark::DoNotOptimize(clocks);
  }
  const DeckClocks expected{{"1:02:5", "6:21:0"}, {"3:25:3", "2:54:7"}, {"6:21:0"}, {"2:54:7"}};
  state.SetLabel(clocks == expected ? "reads right" : "WRONG: " + reader.ocrInfo());
}
BENCHMARK_CAPTURE(BM_RecognizeBand, as_it_comes_auto, TesseractRecognizer::Options{0, false, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeBand, as_it_comes_sparse,
                  TesseractRecognizer::Options{0, true, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeBand, grey_960_auto, TesseractRecognizer::Options{960, false, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeBand, grey_1440_sparse,
                  TesseractRecognizer::Options{1440, true, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeBand, grey_960_sparse, TesseractRecognizer::Options{960, true, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeBand, grey_720_sparse, TesseractRecognizer::Options{720, true, false})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RecognizeBand, grey_960_sparse_clock_chars,
                  TesseractRecognizer::Options{960, true, true})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
