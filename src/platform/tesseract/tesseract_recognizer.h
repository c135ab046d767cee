#pragma once

// Text recognition with Tesseract 5 (LSTM), tuned for Serato's deck clocks.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/recognizer.h"

namespace tesseract {
class TessBaseAPI;
}

namespace vantrel {

class TesseractRecognizer final : public Recognizer {
 public:
  struct Options {
    // Grey, dark text on a light ground, scaled down to about this width (0: as it comes).
    int targetWidth = 960;
    // Sparse-text page segmentation; off means Tesseract's automatic segmentation.
    bool sparseText = true;
    // Recognise only the characters of clocks. Off by default: the texts also show the DJ what
    // was seen.
    bool clockCharactersOnly = false;
  };

  TesseractRecognizer();
  explicit TesseractRecognizer(Options options);
  ~TesseractRecognizer() override;

  Recognition recognize(const Image& image, float minimumTextHeight) override;

 private:
  bool ready();  // loads the model once; under mutex_

  Options options_;
  std::mutex mutex_;                             // one recognition at a time per engine
  std::unique_ptr<tesseract::TessBaseAPI> api_;  // empty until the first recognition
  std::optional<std::string> initError_;
};

}  // namespace vantrel
