#pragma once

// The Tesseract recognizer, loaded on the first recognition from the vantrel-ocr module rather
// than linked into the program: Tesseract and the thirty-odd libraries it brings cost start-up
// tens of milliseconds before the panel can show, and a run without Serato never needs them.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/recognizer.h"

namespace vantrel {

class LazyRecognizer final : public Recognizer {
 public:
  // `modules` are the places the module may be, tried in order.
  explicit LazyRecognizer(std::vector<std::string> modules);
  ~LazyRecognizer() override;

  // Beside the program (the build tree), then <prefix>/lib/<architecture>/vantrel when installed
  // to <prefix>/bin.
  static std::vector<std::string> modulesFor(const std::string& programDir);

  Recognition recognize(const Image& image, float minimumTextHeight) override;

 private:
  Recognizer* loaded();  // under mutex_

  std::vector<std::string> modules_;
  std::mutex mutex_;
  std::unique_ptr<Recognizer> real_;  // from the module, which stays loaded for the whole run
  std::optional<std::string> loadError_;
};

}  // namespace vantrel
