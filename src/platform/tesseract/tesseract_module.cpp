// The vantrel-ocr module: the Tesseract recognizer, for LazyRecognizer to load on first use.

#include <new>

#include "platform/tesseract/tesseract_recognizer.h"

extern "C" __attribute__((visibility("default"))) vantrel::Recognizer* vantrelMakeRecognizer() {
  return new (std::nothrow) vantrel::TesseractRecognizer();
}
