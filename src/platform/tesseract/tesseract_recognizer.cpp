#include "platform/tesseract/tesseract_recognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

#include "platform/image/image_ops.h"

namespace vantrel {
namespace {

size_t codePoints(const char* utf8) {
  size_t n = 0;
  for (const char* p = utf8; *p; ++p) n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
  return n;
}

// Pixel box (left, top, right, bottom; origin top left) → fractions with origin lower left.
NormRect normalise(int left, int top, int right, int bottom, int width, int height) {
  const double w = width, h = height;
  return NormRect{left / w, 1.0 - bottom / h, (right - left) / w, (bottom - top) / h};
}

// Tesseract's OpenMP build spreads parts of each recognition over four threads whatever the
// thread count says (its loops name their own), and on a busy machine those threads spin against
// the rest of the system: one recognition of a deck band went from about a second to twenty.
// Allowing no active parallel level runs every such region on the calling thread alone. Looked up
// at run time so a build without OpenMP needs nothing.
void oneThreadForThisCaller() {
  using SetInt = void (*)(int);
  static const auto setLevels =
      reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  static const auto setThreads =
      reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (setLevels) setLevels(0);
  if (setThreads) setThreads(1);
}

}  // namespace

TesseractRecognizer::TesseractRecognizer() : TesseractRecognizer(Options{}) {}

TesseractRecognizer::TesseractRecognizer(Options options) : options_(options) {}

TesseractRecognizer::~TesseractRecognizer() {
  if (api_) api_->End();
}

// The model is loaded on the first recognition, on the thread that asks for it: loading it takes
// a tenth of a second, which start-up would otherwise spend before the panel shows.
bool TesseractRecognizer::ready() {
  if (api_) return true;
  if (initError_) return false;
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // No dictionaries: clocks are not words, and correction would bend digits toward words.
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
  std::vector<std::string> values = {"0", "0"};
  if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
      0) {
    initError_ = "THE TEXT RECOGNISER HAS NO ENGLISH DATA";
    return false;
  }
  api->SetVariable("debug_file", "/dev/null");
  api->SetPageSegMode(options_.sparseText ? tesseract::PSM_SPARSE_TEXT : tesseract::PSM_AUTO);
  if (options_.clockCharactersOnly) {
    api->SetVariable("tessedit_char_whitelist", "0123456789:.-");
  }
  api_ = std::move(api);
  return true;
}

Recognition TesseractRecognizer::recognize(const Image& image, float minimumTextHeight) {
  std::lock_guard lock(mutex_);
  if (!ready()) return Recognition{{}, initError_};
  if (image.width <= 0 || image.height <= 0) return Recognition{{}, "EMPTY IMAGE"};

  // Scale down first (the work grows with the pixel count), then grey, then make the text dark on
  // a light ground, which is what the LSTM models were trained on.
  const Image* source = &image;
  std::optional<Image> scaled;
  if (options_.targetWidth > 0 && image.width > options_.targetWidth) {
    const double factor = static_cast<double>(image.width) / options_.targetWidth;
    const int64_t h =
        std::max<int64_t>(1, std::llround(static_cast<double>(image.height) / factor));
    scaled = scaleImage(image, options_.targetWidth, h);
    if (!scaled) return Recognition{{}, "THE PICTURE COULD NOT BE SCALED"};
    source = &*scaled;
  }
  const int w = static_cast<int>(source->width), h = static_cast<int>(source->height);
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
  uint64_t sum = 0;
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = source->rgba.data() + i * 4;
    grey[i] = greyOf(p[0], p[1], p[2]);
    sum += grey[i];
  }
  if (options_.targetWidth > 0 && sum < grey.size() * 128) {
    for (uint8_t& g : grey) g = 255 - g;
  }

  oneThreadForThisCaller();
  api_->SetImage(grey.data(), w, h, 1, w);
  api_->SetSourceResolution(96);
  if (api_->Recognize(nullptr) != 0) {
    api_->Clear();
    return Recognition{{}, "THE TEXT RECOGNISER FAILED"};
  }

  Recognition result;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (it) {
    it->Begin();
    RecognizedLine* current = nullptr;
    do {
      if (it->Empty(tesseract::RIL_SYMBOL)) continue;
      if (!current || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
        int l, t, r, b;
        it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
        result.lines.emplace_back();
        current = &result.lines.back();
        current->boundingBox = normalise(l, t, r, b, w, h);
        current->topCandidate.emplace();
      } else if (it->IsAtBeginningOf(tesseract::RIL_WORD)) {
        current->topCandidate->string += ' ';
        current->topCandidate->charBoxes.push_back(std::nullopt);
      }
      std::unique_ptr<char[]> symbol(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!symbol) continue;
      int l, t, r, b;
      std::optional<NormRect> box;
      if (it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b)) {
        box = normalise(l, t, r, b, w, h);
      }
      current->topCandidate->string += symbol.get();
      for (size_t n = codePoints(symbol.get()); n > 0; --n) {
        current->topCandidate->charBoxes.push_back(box);
      }
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  api_->Clear();

  // Lines lower than the minimum are left out.
  std::erase_if(result.lines, [&](const RecognizedLine& line) {
    return line.boundingBox.height < minimumTextHeight || line.topCandidate->string.empty();
  });
  // Reading order: rows from the top (a line whose middle lies within half a line height of the
  // row's first line joins that row), left to right within a row.
  auto middle = [](const RecognizedLine& l) { return l.boundingBox.y + l.boundingBox.height / 2; };
  std::stable_sort(
      result.lines.begin(), result.lines.end(),
      [&](const RecognizedLine& a, const RecognizedLine& b) { return middle(a) > middle(b); });
  for (auto row = result.lines.begin(); row != result.lines.end();) {
    auto next = row + 1;
    while (next != result.lines.end() &&
           middle(*row) - middle(*next) <=
               std::min(row->boundingBox.height, next->boundingBox.height) / 2) {
      ++next;
    }
    std::stable_sort(row, next, [](const RecognizedLine& a, const RecognizedLine& b) {
      return a.boundingBox.x < b.boundingBox.x;
    });
    row = next;
  }
  return result;
}

}  // namespace vantrel
