// libFuzzer target for the database V2 decoder: any bytes must give a valid JSON document
// with one array element per track counted.

#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "serato/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out;
  vantrel::serato::LibraryStats stats =
      vantrel::serato::decodeLibrary({data, size}, 1700000000, out);
  nlohmann::json doc = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc["tracks"].is_array() || doc["tracks"].size() != stats.tracks ||
      doc["sawPlays"].get<bool>() != stats.sawPlays) {
    std::abort();
  }
  return 0;
}
