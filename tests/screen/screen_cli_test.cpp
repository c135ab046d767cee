// vantrel-inspect clocks and playstate on saved captures of the simulator's picture.

#include <gtest/gtest.h>

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "deck_drawing.h"

namespace vantrel {
namespace {

const std::string kInspect = VANTREL_BINARY_DIR "/tools/inspect/vantrel-inspect";

// The simulator's picture at `now`, 1400 × 800, saved as a PNG.
std::string savePicture(const decksim::DeckModel& model, double now, const std::string& name) {
  // The process id in the name: two test runs at once (a build and its sanitized twin) must not
  // read or remove each other's pictures.
  const std::string path =
      ::testing::TempDir() + "/vantrel-" + std::to_string(::getpid()) + "-" + name + ".png";
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1400, 800);
  cairo_t* cr = cairo_create(surface);
  decksim::drawDecks(cr, model, now, 1400, 800);
  cairo_destroy(cr);
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_surface_destroy(surface);
  return path;
}

nlohmann::json run(const std::string& arguments) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((kInspect + " " + arguments).c_str(), "r"),
                                             pclose);
  std::string out;
  char chunk[4096];
  while (pipe && fgets(chunk, sizeof chunk, pipe.get())) out += chunk;
  return nlohmann::json::parse(out, nullptr, false);
}

TEST(InspectScreen, ClocksAndPlayStateOfSavedCaptures) {
  decksim::DeckModel model;
  model.load(1, "Blue Monday", "New Order", 443.5, 0);
  model.load(2, "Strings of Life", "Derrick May", 380, 0);
  model.seek(1, 62.5, 0);
  model.seek(2, 205.3, 0);
  model.play(1, 0);
  const std::string first = savePicture(model, 0, "first");
  const std::string second = savePicture(model, 0.4, "second");

  const auto clocks = run("clocks " + first);
  ASSERT_FALSE(clocks.is_discarded());
  EXPECT_EQ(clocks["left"], (nlohmann::json{"1:02:5", "6:21:0"}));
  EXPECT_EQ(clocks["leftRemaining"], (nlohmann::json{"6:21:0"}));
  EXPECT_EQ(clocks["right"], (nlohmann::json{"3:25:3", "2:54:7"}));
  EXPECT_EQ(clocks["rightRemaining"], (nlohmann::json{"2:54:7"}));
  EXPECT_NE(clocks["ocrInfo"].get<std::string>().find("TEXTS 1400x272: "), std::string::npos);

  const auto play = run("playstate " + first + " " + second);
  ASSERT_FALSE(play.is_discarded());
  EXPECT_EQ(play["boxes"]["text"], "PLAY: BLUE BOXES L 23% ▶, R 64%");
  EXPECT_EQ(play["play"], (nlohmann::json{{"left", true}, {"right", false}}));
  EXPECT_EQ(play["clockInfo"],
            "PLAY: BLUE BOXES L 23% ▶, R 64% · CLOCKS L 6:21:0 → 6:20:6 · R 2:54:7 → 2:54:7");

  // At scale 2 the strip lies below the controls: no boxes, the clocks decide.
  const auto scaled = run("playstate " + first + " " + second + " --scale 2");
  EXPECT_EQ(scaled["boxes"]["text"], "PLAY: BLUE BOXES none");
  EXPECT_EQ(scaled["play"], (nlohmann::json{{"left", true}, {"right", false}}));
  EXPECT_TRUE(
      scaled["clockInfo"].get<std::string>().starts_with("L 1:02:5 6:21:0 → 1:02:9 6:20:6"));

  std::remove(first.c_str());
  std::remove(second.c_str());
  EXPECT_TRUE(run("clocks " + first).is_discarded());  // nothing on standard output
}

}  // namespace
}  // namespace vantrel
