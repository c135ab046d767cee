// The Tesseract recognizer and the image helpers, on pictures drawn with cairo (no display).

#include <gtest/gtest.h>

#include <cairo.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/image/image_ops.h"
#include "platform/tesseract/lazy_recognizer.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "screen/screen_reader.h"
#include "screen_fakes.h"
#include "support/temp_home.h"

namespace vantrel {
namespace {

size_t codePoints(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

struct Text {
  std::string text;
  double x;  // points from the left
};

// A dark band with light texts in the simulator's clock font, on one baseline.
Image band(int width, int height, const std::vector<Text>& texts) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
  cairo_paint(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 30);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  for (const Text& t : texts) {
    cairo_move_to(cr, t.x, height * 0.25);
    cairo_show_text(cr, t.text.c_str());
  }
  cairo_destroy(cr);
  auto image = imageFromSurface(surface);
  cairo_surface_destroy(surface);
  return std::move(*image);
}

class NoWindows final : public WindowSource {
 public:
  WindowListing listWindows() override { return {}; }
  float pixelScale(const ListedWindow&) override { return 1; }
  WindowCapture capture(const ListedWindow&, int64_t, int64_t) override { return {}; }
  std::optional<std::vector<uint8_t>> drawGrey(const Image&, int64_t, int64_t) override {
    return std::nullopt;
  }
};

TEST(TesseractRecognizer, ClocksEitherSideOfTheMiddle) {
  // Two clocks a word gap apart across the middle: Tesseract 5.3 makes one line of them, whose
  // centre lies in the right half; each must still land in its own half by its characters' boxes.
  NoWindows windows;
  TesseractRecognizer recognizer;
  ScreenReader reader(windows, recognizer);
  const Image picture = band(1200, 400, {{"3:25.4", 495}, {"-1:02.1", 612}});
  const DeckClocks clocks = reader.readClocks(picture);
  SCOPED_TRACE(reader.ocrInfo());
  EXPECT_EQ(clocks, (DeckClocks{{"3:25:4"}, {"1:02:1"}, {}, {"1:02:1"}}));
}

TEST(TesseractRecognizer, LinesBoxesAndMinimumHeight) {
  TesseractRecognizer recognizer;
  const Image picture = band(1200, 136, {{"12:07.9", 60}, {"-0:59.0", 800}});
  const Recognition r = recognizer.recognize(picture, 0.02f);
  ASSERT_FALSE(r.error);
  std::string all;
  for (const auto& line : r.lines) {
    ASSERT_TRUE(line.topCandidate);
    all += line.topCandidate->string + "|";
    // Boxes are fractions with the origin at the lower left; the text stands in the upper half.
    EXPECT_GT(line.boundingBox.y, 0.5);
    EXPECT_LT(line.boundingBox.y, 1.0);
    EXPECT_EQ(line.topCandidate->charBoxes.size(), codePoints(line.topCandidate->string));
  }
  EXPECT_NE(all.find("12:07.9"), std::string::npos) << all;
  EXPECT_NE(all.find("-0:59.0"), std::string::npos) << all;
  // Text lower than the minimum is left out.
  EXPECT_TRUE(recognizer.recognize(picture, 0.9f).lines.empty());
}

// The program's recognizer loads the module built beside it on the first recognition and reads
// what the linked one reads.
TEST(LazyRecognizer, ReadsThroughTheModuleBesideTheProgram) {
  LazyRecognizer recognizer(LazyRecognizer::modulesFor(VANTREL_BINARY_DIR "/src/app"));
  const Image picture = band(1200, 136, {{"12:07.9", 60}, {"-0:59.0", 800}});
  for (int round = 0; round < 2; ++round) {
    const Recognition r = recognizer.recognize(picture, 0.02f);
    ASSERT_FALSE(r.error) << *r.error;
    std::string all;
    for (const auto& line : r.lines) all += line.topCandidate->string + "|";
    EXPECT_NE(all.find("12:07.9"), std::string::npos) << all;
    EXPECT_NE(all.find("-0:59.0"), std::string::npos) << all;
  }
}

// Whatever lies where the module should be, the answer is an error, at once and every time.
TEST(LazyRecognizer, NoUsableModuleIsAnError) {
  testing::TempDir dir;
  const std::string folder = dir.path().string(), text = folder + "/text.so",
                    fifo = folder + "/fifo.so";
  std::ofstream(text) << "not a module";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Dl_info cairo{};  // a shared library that is no module of ours
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&cairo_create), &cairo), 0);
  const std::string library = cairo.dli_fname;
  const struct {
    const char* name;
    std::vector<std::string> modules;
  } cases[] = {
      {"none", {}},
      {"missing", {folder + "/vantrel-ocr.so"}},
      {"a folder", {folder}},
      {"a text file", {text}},
      {"a FIFO", {fifo}},
      {"a library without the maker", {library}},
      {"every one of them", {folder, text, fifo, library}},
  };
  const Image picture = band(200, 60, {{"1:00.0", 10}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LazyRecognizer recognizer(c.modules);
    for (int round = 0; round < 2; ++round) {
      const Recognition r = recognizer.recognize(picture, 0.02f);
      EXPECT_EQ(r.error, "THE TEXT RECOGNISER IS NOT INSTALLED");
      EXPECT_TRUE(r.lines.empty());
    }
  }
}

TEST(ImageOps, GreyCopyAndPngRoundTrip) {
  Image picture = testing::solidImage(600, 300, 255, 255, 255);
  testing::fillRect(picture, 0, 0, 300, 300, 0, 0, 0);
  const auto grey = drawGreyToFill(picture, 480, 120);
  ASSERT_TRUE(grey);
  ASSERT_EQ(grey->size(), 480u * 120u);
  EXPECT_EQ((*grey)[10 * 480 + 10], 0);     // left half black
  EXPECT_EQ((*grey)[10 * 480 + 470], 255);  // right half white
  EXPECT_EQ(greyOf(30, 120, 220), 104);
  EXPECT_FALSE(drawGreyToFill(Image{}, 480, 120));

  const std::string path = ::testing::TempDir() + "/vantrel-screen-roundtrip.png";
  ASSERT_TRUE(savePng(picture, path));
  const auto loaded = loadPng(path);
  std::remove(path.c_str());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 600);
  EXPECT_EQ(loaded->height, 300);
  EXPECT_EQ(loaded->rgba, picture.rgba);
  EXPECT_FALSE(loadPng(path));
}

}  // namespace
}  // namespace vantrel
