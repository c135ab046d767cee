#include "screen/screen_reader.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "text/graphemes.h"
#include "text/icu.h"
#include "text/regex.h"

namespace vantrel {
namespace {

// Whether trunc(v) is a number that fits a signed 64-bit integer.
bool fitsInt64(double v) {
  return std::isfinite(v) && v > -9223372036854775808.0 && v < 9223372036854775808.0;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

bool isBlue(const uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  return b >= 121 && b > r + 50 && b > g + 15;
}

bool isWhite(const uint8_t* p) { return p[0] >= 196 && p[1] >= 196 && p[2] >= 196; }

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The scale a capture is taken at: below 1 (or not a number) counts as 1.
double atLeastOne(double scale) { return std::isfinite(scale) && scale >= 1 ? scale : 1.0; }

}  // namespace

std::optional<std::string> describeWindow(const ListedWindow& window) {
  if (!fitsInt64(window.width) || !fitsInt64(window.height)) return std::nullopt;
  std::string title = window.title ? *window.title : "-";
  return std::to_string(window.windowID) + "/" + title + "/L" + std::to_string(window.windowLayer) +
         "/" + std::to_string(static_cast<int64_t>(std::trunc(window.width))) + "x" +
         std::to_string(static_cast<int64_t>(std::trunc(window.height))) + "/" +
         (window.isOnScreen ? "on" : "off");
}

std::string captureStatus(const CaptureError& error) {
  const auto withDetail = [&](const std::string& text) {
    return error.detail.empty() ? text : text + ": " + error.detail;
  };
  switch (error.kind) {
    case CaptureErrorKind::Refused:
      return "SCREEN RECORDING IS OFF";
    case CaptureErrorKind::NoDisplay:
      return withDetail("NO DISPLAY");
    case CaptureErrorKind::NoComposite:
      return "THE DISPLAY HAS NO COMPOSITE EXTENSION";
    case CaptureErrorKind::WindowGone:
      return "NO SERATO WINDOW";
    case CaptureErrorKind::Failed:
      break;
  }
  return withDetail("CAPTURE FAILED");
}

bool sameClocks(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty()) return false;
  return sorted(a) == sorted(b);
}

int64_t motionCount(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                    int64_t width, int64_t height, double from, double to) {
  const int64_t y0 = static_cast<int64_t>(std::trunc(0.07 * static_cast<double>(height)));
  const int64_t y1 =
      std::max(static_cast<int64_t>(std::trunc(0.21 * static_cast<double>(height))), y0 + 1);
  const int64_t x0 = static_cast<int64_t>(std::trunc(from * static_cast<double>(width)));
  const int64_t x1 =
      std::max(static_cast<int64_t>(std::trunc(to * static_cast<double>(width))), x0 + 1);
  // Never read past either copy, whatever sizes the caller passes.
  const int64_t available = static_cast<int64_t>(std::min(first.size(), second.size()));
  int64_t count = 0;
  for (int64_t y = std::max<int64_t>(y0, 0); y < y1 && y < height; ++y) {
    for (int64_t x = std::max<int64_t>(x0, 0); x < x1 && x < width; ++x) {
      const int64_t i = y * width + x;
      if (i >= available) return count;
      if (std::abs(int(first[i]) - int(second[i])) >= 29) ++count;
    }
  }
  return count;
}

std::optional<BlueBoxes> findBlueBoxes(const Image& image, double captureScale) {
  const int64_t W = image.width, H = image.height;
  const double s = atLeastOne(captureScale);
  // Compared as doubles first so that an absurd scale cannot overflow the conversion.
  const auto atMost = [](double limit, double v) {
    return static_cast<int64_t>(std::min(limit, std::trunc(v)));
  };
  const int64_t top = atMost(static_cast<double>(H - 2), 40 * s);
  const int64_t bottom = atMost(static_cast<double>(H), 112 * s);
  if (bottom - top < 11) return std::nullopt;
  const auto band = crop(image, 0, top, W, bottom - top);
  if (!band) return std::nullopt;
  const int64_t w = band->width, h = band->height;

  // One pass marks the blue pixels and counts them per column.
  std::vector<uint8_t> blue(static_cast<size_t>(w * h));
  std::vector<int64_t> count(static_cast<size_t>(w), 0);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* p = band->pixel(0, y);
    uint8_t* row = blue.data() + y * w;
    for (int64_t x = 0; x < w; ++x, p += 4) {
      if (isBlue(p)) {
        row[x] = 1;
        ++count[x];
      }
    }
  }

  const int64_t minCount = std::max<int64_t>(atMost(static_cast<double>(h + 1), 12 * s), 4);
  const double minWidth = 25 * s, maxWidth = 80 * s;
  BlueBoxes boxes;
  std::vector<std::string> labels;
  int64_t x = 0;
  while (x < w) {
    if (count[x] < minCount) {
      ++x;
      continue;
    }
    const int64_t i = x;
    while (x < w && count[x] >= minCount) ++x;
    const int64_t end = x - 1;
    const int64_t width = x - i;
    if (width < minWidth || width > maxWidth) continue;
    const double centre = static_cast<double>(i + end) * 0.5 / static_cast<double>(w);
    if (centre > 0.42 && centre < 0.58) continue;

    int64_t topRow = -1, bottomRow = -1;
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* row = blue.data() + y * w;
      int64_t m = 0;
      for (int64_t c = i; c <= end; ++c) m += row[c];
      if (3 * m >= width) {
        if (topRow < 0) topRow = y;
        bottomRow = y;
      }
    }
    if (topRow < 0 || topRow >= bottomRow) continue;

    int64_t whites = 0, minCol = end + 1, maxCol = i - 1;
    for (int64_t y = topRow; y <= bottomRow; ++y) {
      for (int64_t c = i; c <= end; ++c) {
        if (isWhite(band->pixel(c, y))) {
          ++whites;
          minCol = std::min(minCol, c);
          maxCol = std::max(maxCol, c);
        }
      }
    }
    if (whites < 6) continue;

    const double fraction = static_cast<double>(maxCol - minCol + 1) / static_cast<double>(width);
    const bool leftSide = centre < 0.5;
    const bool playSign = fraction < 0.42;
    char label[64];
    if (std::snprintf(label, sizeof label, "%s %.0f%%%s", leftSide ? "L" : "R", fraction * 100,
                      playSign ? " ▶" : "") < 0) {
      continue;  // an encoding error leaves the buffer undefined: no label for this box
    }
    labels.emplace_back(label);
    boxes.any = true;
    if (playSign) (leftSide ? boxes.left : boxes.right) = true;
  }
  boxes.text = "PLAY: BLUE BOXES " + (labels.empty() ? std::string("none") : join(labels, ", "));
  return boxes;
}

ScreenReader::ScreenReader(WindowSource& windows, Recognizer& recognizer)
    : windows_(windows), recognizer_(recognizer) {}

std::optional<SeratoShot> ScreenReader::captureSerato(int32_t pid) {
  const WindowListing listing = windows_.listWindows();
  if (listing.error) {
    failed(*listing.error);
    return std::nullopt;
  }
  // A window whose size cannot be written or captured is left out altogether.
  std::vector<const ListedWindow*> serato;
  std::vector<std::string> lines;
  for (const ListedWindow& window : listing.windows) {
    if (!window.ownerPid || *window.ownerPid != pid) continue;
    auto line = describeWindow(window);
    if (!line) continue;
    serato.push_back(&window);
    lines.push_back(std::move(*line));
  }
  windowInfo_ = join(lines, ",");

  std::vector<const ListedWindow*> candidates;
  for (const ListedWindow* window : serato) {
    if (window->width >= 600 && window->height >= 300) candidates.push_back(window);
  }
  if (candidates.empty()) {
    screenStatus_ = "NO SERATO WINDOW";
    return std::nullopt;
  }
  const ListedWindow* chosen = nullptr;
  for (const ListedWindow* window : candidates) {
    if (window->title && window->title->find("Serato") != std::string::npos) {
      chosen = window;
      break;
    }
  }
  if (!chosen) {
    chosen = candidates.front();
    for (const ListedWindow* window : candidates) {
      if (window->width * window->height > chosen->width * chosen->height) chosen = window;
    }
  }

  const double scale = atLeastOne(static_cast<double>(windows_.pixelScale(*chosen)));
  captureScale_ = scale;
  const double pixelWidth = chosen->width * scale, pixelHeight = chosen->height * scale;
  if (!fitsInt64(pixelWidth) || !fitsInt64(pixelHeight)) {
    screenStatus_ = "NO SERATO WINDOW";
    return std::nullopt;
  }
  const int64_t pw = static_cast<int64_t>(std::trunc(pixelWidth));
  const int64_t ph = static_cast<int64_t>(std::trunc(pixelHeight));

  WindowCapture shot = windows_.capture(*chosen, pw, ph);
  if (shot.error || !shot.image) {
    failed(shot.error.value_or(CaptureError{CaptureErrorKind::Failed, "NO PICTURE"}));
    return std::nullopt;
  }
  int64_t thumbHeight = static_cast<int64_t>(
      std::trunc(static_cast<double>(ph) * 480.0 / static_cast<double>(std::max<int64_t>(pw, 1))));
  thumbHeight = std::max<int64_t>(thumbHeight, 120);
  auto gray = windows_.drawGrey(*shot.image, kThumbWidth, thumbHeight);
  if (!gray) return std::nullopt;
  return SeratoShot{std::move(shot.image), kThumbWidth, thumbHeight, std::move(*gray)};
}

void ScreenReader::failed(const CaptureError& error) {
  screenStatus_ = captureStatus(error);
  // Only a refusal is worth waiting a minute for; a vanished window or a missing display may
  // be back by the next pass.
  if (error.kind == CaptureErrorKind::Refused) screenOff_ = true;
}

bool ScreenReader::backingOff() {
  Clock& time = clock();
  if (screenOff_ && time.monotonic() - lastScreenTry_ < 60) return true;
  lastScreenTry_ = time.monotonic();
  return false;
}

std::optional<std::pair<SeratoShot, SeratoShot>> ScreenReader::captureTwice(int32_t pid) {
  // The window source needs no minimum system version: the only gate is the back-off after a
  // refused capture.
  if (backingOff()) return std::nullopt;
  auto first = captureSerato(pid);
  if (!first) return std::nullopt;
  return secondShot(pid, std::move(*first));
}

std::optional<std::pair<SeratoShot, SeratoShot>> ScreenReader::secondShot(int32_t pid,
                                                                          SeratoShot first) {
  clock().sleep(0.4);
  auto second = captureSerato(pid);
  if (!second) return std::nullopt;
  if (first.thumbWidth != second->thumbWidth || first.thumbHeight != second->thumbHeight) {
    return std::nullopt;
  }
  screenOff_ = false;
  screenStatus_.clear();
  return std::make_pair(std::move(first), std::move(*second));
}

DeckClocks ScreenReader::readClocks(const Image& image) {
  DeckClocks clocks;
  const int64_t band = static_cast<int64_t>(std::trunc(static_cast<double>(image.height) * 0.34));
  if (band < 11) return clocks;
  const auto top = crop(image, 0, 0, image.width, band);
  if (!top) return clocks;
  const Recognition result = recognizer_.recognize(*top, 0.02f);
  if (result.error) {
    ocrInfo_ = "READ ERROR " + *result.error;
    return clocks;
  }

  std::vector<std::string> texts;
  for (const RecognizedLine& line : result.lines) {
    if (line.topCandidate) texts.push_back(line.topCandidate->string);
  }
  std::vector<std::string> firstSix(texts.begin(),
                                    texts.begin() + std::min<size_t>(6, texts.size()));
  ocrInfo_ = windowInfo_ + " · " + std::to_string(texts.size()) + " TEXTS " +
             std::to_string(top->width) + "x" + std::to_string(top->height) + ": " +
             join(firstSix, " | ");

  static const text::Regex clock(kClockPattern);
  if (!clock.valid()) return clocks;

  for (const RecognizedLine& line : result.lines) {
    if (!line.topCandidate) continue;
    const icu::UnicodeString s = text::toUnicode(line.topCandidate->string);
    std::unique_ptr<icu::RegexMatcher> matcher = clock.matcher(s);
    if (!matcher) continue;
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) {
      const int32_t start = matcher->start(status);
      const int32_t end = matcher->end(status);
      if (U_FAILURE(status)) break;
      std::string m;
      s.tempSubString(start, end - start).toUTF8String(m);
      const bool remaining = m.starts_with("-") || m.starts_with("–") || m.starts_with("−");
      std::string reading = m;
      for (const std::string dash : {"-", "–", "−"}) {
        for (size_t at; (at = reading.find(dash)) != std::string::npos;) {
          reading.erase(at, dash.size());
        }
      }
      std::replace(reading.begin(), reading.end(), '.', ':');

      // Placed by the matched characters' own box, else by the whole line's.
      const size_t cpBegin = static_cast<size_t>(s.countChar32(0, start));
      const size_t cpEnd = cpBegin + static_cast<size_t>(s.countChar32(start, end - start));
      const auto own = line.topCandidate->boundingBox(cpBegin, cpEnd);
      const double x = own ? own->midX() : line.boundingBox.midX();
      if (x < 0.5) {
        clocks.left.push_back(reading);
        if (remaining) clocks.leftRemaining.push_back(reading);
      } else {
        clocks.right.push_back(reading);
        if (remaining) clocks.rightRemaining.push_back(reading);
      }
    }
  }
  return clocks;
}

PlayState ScreenReader::decide(const SeratoShot& first, const SeratoShot& second,
                               std::optional<BlueBoxes>* boxesOut) {
  static const Image kEmpty;
  const Image& firstImage = first.image ? *first.image : kEmpty;
  const Image& secondImage = second.image ? *second.image : kEmpty;

  const auto boxes = findBlueBoxes(secondImage, captureScale_);
  if (boxesOut) *boxesOut = boxes;
  if (boxes) {
    clockInfo_ = boxes->text;
    if (boxes->left || boxes->right) {
      const DeckClocks a = readClocks(firstImage);
      const DeckClocks b = readClocks(secondImage);
      const bool stillL = boxes->left && sameClocks(a.leftRemaining, b.leftRemaining);
      const bool stillR = boxes->right && sameClocks(a.rightRemaining, b.rightRemaining);
      clockInfo_ += " · CLOCKS L " + join(a.leftRemaining, " ") + " → " +
                    join(b.leftRemaining, " ") + (stillL ? " STILL" : "") + " · R " +
                    join(a.rightRemaining, " ") + " → " + join(b.rightRemaining, " ") +
                    (stillR ? " STILL" : "");
      return PlayState{boxes->left && !stillL, boxes->right && !stillR};
    }
    // Boxes seen, none showing the play sign: both decks are stopped.
    if (boxes->any) return PlayState{false, false};
  }

  const DeckClocks a = readClocks(firstImage);
  const DeckClocks b = readClocks(secondImage);
  clockInfo_ = "L " + join(a.left, " ") + " → " + join(b.left, " ") + " · R " + join(a.right, " ") +
               " → " + join(b.right, " ") + " · READ " + text::prefixCharacters(ocrInfo_, 400);
  if (a.left.empty() && b.left.empty() && a.right.empty() && b.right.empty()) {
    return PlayState{
        motionCount(first.gray, second.gray, kThumbWidth, first.thumbHeight, 0.02, 0.41) >= 2,
        motionCount(first.gray, second.gray, kThumbWidth, first.thumbHeight, 0.59, 0.98) >= 2};
  }
  return PlayState{sorted(a.left) != sorted(b.left), sorted(a.right) != sorted(b.right)};
}

ScreenReading ScreenReader::remember(std::optional<PlayState> play, double capturedAt) {
  lastPlay_ = play;
  lastPlayAt_ = capturedAt;
  if (!play) return {std::nullopt, screenStatus_, {}};
  return {play, {}, clockInfo_};
}

ScreenReading ScreenReader::readPlayState(int32_t pid) {
  std::lock_guard lock(readLock_);
  auto pair = captureTwice(pid);
  const double capturedAt = clock().monotonic();
  if (!pair) return remember(std::nullopt, capturedAt);
  return remember(decide(pair->first, pair->second), capturedAt);
}

ScreenReading ScreenReader::playStateNow(int32_t pid, double maxAge) {
  std::lock_guard lock(readLock_);
  Clock& time = clock();
  if (lastPlay_ && time.monotonic() - lastPlayAt_ <= maxAge) return {lastPlay_, {}, clockInfo_};
  if (backingOff()) return remember(std::nullopt, time.monotonic());
  auto first = captureSerato(pid);
  if (!first) return remember(std::nullopt, time.monotonic());
  // The play controls answer from one capture; the clocks need a second one 0.4 s later.
  static const Image kEmpty;
  if (const auto boxes = findBlueBoxes(first->image ? *first->image : kEmpty, captureScale_);
      boxes && (boxes->left || boxes->right || boxes->any)) {
    clockInfo_ = boxes->text;
    return remember(PlayState{boxes->left, boxes->right}, time.monotonic());
  }
  auto pair = secondShot(pid, std::move(*first));
  const double capturedAt = time.monotonic();
  if (!pair) return remember(std::nullopt, capturedAt);
  return remember(decide(pair->first, pair->second), capturedAt);
}

}  // namespace vantrel
