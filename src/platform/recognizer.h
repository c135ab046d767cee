#pragma once

// Text recognition of one picture: lines with their best reading and boxes.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace vantrel {

// A rectangle in fractions of the picture, origin at the lower left.
struct NormRect {
  double x = 0, y = 0, width = 0, height = 0;
  double midX() const { return x + width / 2; }
  bool operator==(const NormRect&) const = default;
};

struct RecognizedText {
  std::string string;  // UTF-8
  // One entry per code point of `string`; absent where the recogniser gave no box (spaces).
  std::vector<std::optional<NormRect>> charBoxes;

  // The box around the code points [begin, end): the union of their boxes; nothing when the range
  // lies outside the string or none of its characters has a box.
  std::optional<NormRect> boundingBox(size_t begin, size_t end) const;
};

struct RecognizedLine {
  std::optional<RecognizedText> topCandidate;  // absent when the line has no reading
  NormRect boundingBox;
};

// Lines in reading order, or an error text.
struct Recognition {
  std::vector<RecognizedLine> lines;
  std::optional<std::string> error;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // Accurate level, no language correction; lines lower than minimumTextHeight (a fraction of the
  // picture's height) are left out.
  virtual Recognition recognize(const Image& image, float minimumTextHeight) = 0;
};

}  // namespace vantrel
