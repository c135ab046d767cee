// vantrel-inspect clocks IMAGE, playstate FIRST SECOND [--scale S]: the screen reader's view of
// saved captures (PNG), with the real recognizer.

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "platform/image/image_ops.h"
#include "platform/tesseract/tesseract_recognizer.h"
#include "screen/screen_reader.h"

namespace vantrel::inspect {
namespace {

// Keys in the order the readers name them.
using json = nlohmann::ordered_json;

// The decision needs no window list for saved captures.
class NoWindows final : public WindowSource {
 public:
  WindowListing listWindows() override { return {}; }
  float pixelScale(const ListedWindow&) override { return 1; }
  WindowCapture capture(const ListedWindow&, int64_t, int64_t) override {
    return {nullptr, CaptureError{CaptureErrorKind::Failed, "NO CAPTURE"}};
  }
  std::optional<std::vector<uint8_t>> drawGrey(const Image& image, int64_t width,
                                               int64_t height) override {
    return drawGreyToFill(image, width, height);
  }
};

json list(const std::vector<std::string>& readings) { return json(readings); }

int clocks(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::cerr << "usage: vantrel-inspect clocks IMAGE\n";
    return 2;
  }
  const auto image = loadPng(args[0]);
  if (!image) {
    std::cerr << "vantrel-inspect: cannot read PNG " << args[0] << "\n";
    return 1;
  }
  NoWindows windows;
  TesseractRecognizer recognizer;
  ScreenReader reader(windows, recognizer);
  const DeckClocks c = reader.readClocks(*image);
  std::cout << json{{"left", list(c.left)},
                    {"right", list(c.right)},
                    {"leftRemaining", list(c.leftRemaining)},
                    {"rightRemaining", list(c.rightRemaining)},
                    {"ocrInfo", reader.ocrInfo()}}
                   .dump(2)
            << "\n";
  return 0;
}

// A saved capture made into a shot as the capture makes it: the grey copy 480 wide, its height
// from the picture's proportions, at least 120.
std::optional<SeratoShot> shotOf(const std::string& path, NoWindows& windows) {
  auto image = loadPng(path);
  if (!image) return std::nullopt;
  int64_t thumbHeight =
      static_cast<int64_t>(static_cast<double>(image->height) * 480.0 /
                           static_cast<double>(std::max<int64_t>(image->width, 1)));
  thumbHeight = std::max<int64_t>(thumbHeight, 120);
  auto gray = windows.drawGrey(*image, kThumbWidth, thumbHeight);
  if (!gray) return std::nullopt;
  return SeratoShot{std::make_shared<const Image>(std::move(*image)), kThumbWidth, thumbHeight,
                    std::move(*gray)};
}

int playstate(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  double scale = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--scale" && i + 1 < args.size()) {
      try {
        scale = std::stod(args[++i]);
      } catch (...) {
        std::cerr << "vantrel-inspect: --scale needs a number\n";
        return 2;
      }
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    std::cerr << "usage: vantrel-inspect playstate FIRST SECOND [--scale S]\n";
    return 2;
  }
  NoWindows windows;
  const auto first = shotOf(files[0], windows);
  const auto second = shotOf(files[1], windows);
  if (!first || !second) {
    std::cerr << "vantrel-inspect: cannot read PNG " << (first ? files[1] : files[0]) << "\n";
    return 1;
  }
  TesseractRecognizer recognizer;
  ScreenReader reader(windows, recognizer);
  reader.setCaptureScale(scale);
  json out;
  // Captures of different sizes give nothing, as a resized window does.
  if (first->thumbHeight != second->thumbHeight) {
    out = json{{"boxes", nullptr}, {"play", nullptr}, {"clockInfo", reader.clockInfo()}};
  } else {
    std::optional<BlueBoxes> boxes;
    const PlayState play = reader.decide(*first, *second, &boxes);
    out["boxes"] = boxes ? json{{"left", boxes->left},
                                {"right", boxes->right},
                                {"any", boxes->any},
                                {"text", boxes->text}}
                         : json(nullptr);
    out["play"] = json{{"left", play.left}, {"right", play.right}};
    out["clockInfo"] = reader.clockInfo();
  }
  std::cout << out.dump(2) << "\n";
  return 0;
}

Register clocksCommand("clocks", "clocks IMAGE", clocks);
Register playstateCommand("playstate", "playstate FIRST SECOND [--scale S]", playstate);

}  // namespace
}  // namespace vantrel::inspect
