#include "platform/tesseract/lazy_recognizer.h"

#include <dlfcn.h>

#include <filesystem>

namespace vantrel {

LazyRecognizer::LazyRecognizer(std::vector<std::string> modules) : modules_(std::move(modules)) {}

LazyRecognizer::~LazyRecognizer() = default;

std::vector<std::string> LazyRecognizer::modulesFor(const std::string& programDir) {
  if (programDir.empty()) return {};
  std::vector<std::string> modules;
  for (const char* relative : {"/vantrel-ocr.so", "/../" VANTREL_MODULE_DIR "/vantrel-ocr.so"}) {
    modules.push_back(std::filesystem::path(programDir + relative).lexically_normal().string());
  }
  return modules;
}

Recognizer* LazyRecognizer::loaded() {
  if (real_) return real_.get();
  if (loadError_) return nullptr;
  for (const std::string& path : modules_) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) continue;
    // Global, so the recognizer's lookup of Tesseract's OpenMP switches finds them. Never
    // closed: the recognizer's code lives there.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) continue;
    using Make = Recognizer* (*)();
    auto make = reinterpret_cast<Make>(dlsym(module, "vantrelMakeRecognizer"));
    if (make) real_.reset(make());
    if (real_) return real_.get();
  }
  loadError_ = "THE TEXT RECOGNISER IS NOT INSTALLED";
  return nullptr;
}

Recognition LazyRecognizer::recognize(const Image& image, float minimumTextHeight) {
  Recognizer* real = nullptr;
  {
    std::lock_guard lock(mutex_);
    real = loaded();
    if (!real) return Recognition{{}, loadError_};
  }
  return real->recognize(image, minimumTextHeight);
}

}  // namespace vantrel
