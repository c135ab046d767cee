#pragma once

// Made-up windows, pictures and recognised lines for the screen reader's logic.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"
#include "platform/recognizer.h"
#include "platform/window_source.h"

namespace vantrel::testing {

inline Image solidImage(int64_t width, int64_t height, uint8_t r, uint8_t g, uint8_t b) {
  Image image = makeImage(width, height);
  for (int64_t i = 0; i < width * height; ++i) {
    image.rgba[i * 4] = r;
    image.rgba[i * 4 + 1] = g;
    image.rgba[i * 4 + 2] = b;
    image.rgba[i * 4 + 3] = 255;
  }
  return image;
}

inline void fillRect(Image& image, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t r, uint8_t g,
                     uint8_t b) {
  for (int64_t yy = y; yy < y + h; ++yy) {
    for (int64_t xx = x; xx < x + w; ++xx) {
      uint8_t* p = image.pixel(xx, yy);
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
}

inline ListedWindow window(uint32_t id, std::optional<std::string> title, double width,
                           double height, int32_t pid = 42) {
  ListedWindow w;
  w.windowID = id;
  w.title = std::move(title);
  w.width = width;
  w.height = height;
  w.isOnScreen = true;
  w.ownerPid = pid;
  return w;
}

class FakeWindowSource final : public WindowSource {
 public:
  std::vector<ListedWindow> windows;
  // Set: the listing (or every capture) fails with this error.
  std::optional<CaptureError> listingError;
  std::optional<CaptureError> captureError;
  bool greyFails = false;
  float scale = 1.0f;
  // Makes the picture for a request; a grey picture of the requested size by default.
  std::function<Image(const ListedWindow&, int64_t, int64_t)> painter;
  // Changes the window list after each capture (e.g. to resize the window between two shots).
  std::function<void(FakeWindowSource&)> afterCapture;

  int listings = 0;
  struct Request {
    uint32_t windowID;
    int64_t width, height;
  };
  std::vector<Request> captures;

  WindowListing listWindows() override {
    ++listings;
    if (listingError) return WindowListing{{}, listingError};
    return WindowListing{windows, std::nullopt};
  }
  float pixelScale(const ListedWindow&) override { return scale; }
  WindowCapture capture(const ListedWindow& w, int64_t width, int64_t height) override {
    captures.push_back({w.windowID, width, height});
    if (captureError) return WindowCapture{nullptr, captureError};
    Image image = painter ? painter(w, width, height) : solidImage(width, height, 40, 40, 40);
    if (afterCapture) afterCapture(*this);
    return WindowCapture{std::make_shared<const Image>(std::move(image)), std::nullopt};
  }
  std::optional<std::vector<uint8_t>> drawGrey(const Image& image, int64_t width,
                                               int64_t height) override {
    if (greyFails) return std::nullopt;
    // Nearest pixel is enough for made-up pictures.
    std::vector<uint8_t> out(static_cast<size_t>(width * height));
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t* p = image.pixel(x * image.width / width, y * image.height / height);
        out[y * width + x] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000);
      }
    }
    return out;
  }
};

// A recognised line whose characters sit side by side between x0 and x1 (fractions of the band).
inline RecognizedLine line(const std::string& text, double x0, double x1, bool charBoxes = true) {
  RecognizedLine l;
  l.boundingBox = NormRect{x0, 0.4, x1 - x0, 0.2};
  RecognizedText t;
  t.string = text;
  // Count code points: UTF-8 lead bytes.
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  const double step = n ? (x1 - x0) / static_cast<double>(n) : 0;
  size_t i = 0;
  for (size_t b = 0; b < text.size(); ++b) {
    if ((static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) continue;
    if (charBoxes && text[b] != ' ') {
      t.charBoxes.push_back(NormRect{x0 + step * static_cast<double>(i), 0.4, step, 0.2});
    } else {
      t.charBoxes.push_back(std::nullopt);
    }
    ++i;
  }
  l.topCandidate = std::move(t);
  return l;
}

class FakeRecognizer final : public Recognizer {
 public:
  // Answers in order; the last one repeats.
  std::deque<Recognition> answers;
  struct Call {
    int64_t width, height;
    float minimumTextHeight;
  };
  std::vector<Call> calls;

  Recognition recognize(const Image& image, float minimumTextHeight) override {
    calls.push_back({image.width, image.height, minimumTextHeight});
    if (answers.empty()) return {};
    Recognition r = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return r;
  }
};

inline Recognition lines(std::vector<RecognizedLine> l) { return Recognition{std::move(l), {}}; }

}  // namespace vantrel::testing
