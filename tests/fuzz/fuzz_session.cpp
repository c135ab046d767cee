// libFuzzer target for the history session decoder: any bytes decode without fault, every
// kept entry has a title, row ids are unique after merging, and the text can be built.

#include <cstdint>
#include <cstdlib>
#include <set>

#include "serato/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = vantrel::serato::decodeSession({data, size});
  std::set<int64_t> rowIds;
  for (const auto& e : entries) {
    if (e.title.empty()) std::abort();
    if (e.rowIdPresent && !rowIds.insert(e.rowId).second) std::abort();
  }
  auto [played, text] = vantrel::serato::historyResult(entries, "1.session", 0);
  if (text.rfind("HISTORY 1.session", 0) != 0) std::abort();
  if (played && played->title.empty()) std::abort();
  return 0;
}
