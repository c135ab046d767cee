// libFuzzer target for the database V2 decoder: any bytes must give valid JSON documents with
// one array element per track counted, in both forms, and a binary form of as many tracks.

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
  // The column form: one value per track in every column, and each track's song one of the
  // songs listed, numbered in the order they first come.
  std::string cols;
  vantrel::serato::decodeLibraryColumns({data, size}, 1700000000, cols);
  nlohmann::json c = nlohmann::json::parse(cols, nullptr, /*allow_exceptions=*/false);
  if (c.is_discarded() || c["n"] != stats.tracks || !c["groups"]["i"].is_string() ||
      !c["groups"]["k"].is_array()) {
    std::abort();
  }
  // The song indexes as text: two base-91 digits each (three past 91 * 91 songs), spaces for none.
  const std::string ix = c["groups"]["i"].get<std::string>();
  const std::size_t width = c["groups"]["k"].size() <= 91 * 91 ? 2 : 3;
  if (ix.size() != stats.tracks * width) std::abort();
  long next = 0;
  for (std::size_t p = 0; p < ix.size(); p += width) {
    long k = 0;
    for (std::size_t d = 0; d < width; ++d) {
      const char ch = ix[p + d];
      if (ch == ' ') {
        k = -1;
      } else if (ch >= '#' && ch <= '~' && ch != '\\' && k >= 0) {
        k = k * 91 + (ch < '\\' ? ch - '#' : ch - '#' - 1);
      } else {
        std::abort();
      }
    }
    if (k < -1 || k > next || k >= static_cast<long>(c["groups"]["k"].size())) std::abort();
    if (k == next) ++next;
  }
  if (next != static_cast<long>(c["groups"]["k"].size())) std::abort();
  // The binary form: the same tracks, its head saying so, and as many columns.
  std::string bin;
  const auto binStats = vantrel::serato::encodeLibraryBinary({data, size}, 1700000000, bin);
  if (binStats.tracks != stats.tracks || bin.size() < 18 ||
      bin.compare(0, 4, vantrel::serato::kLibraryBinaryMagic) != 0) {
    std::abort();
  }
  uint32_t n = 0;
  for (int k = 3; k >= 0; --k) n = (n << 8) | static_cast<unsigned char>(bin[4 + k]);
  if (n != stats.tracks || static_cast<unsigned char>(bin[17]) != c["cols"].size()) std::abort();
  return 0;
}
