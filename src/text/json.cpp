#include "text/json.h"

#include "text/utf.h"

namespace vantrel::text {

std::string jsonQuote(std::string_view bytes) {
  std::string quoted;
  appendJsonString(quoted, sanitizeUtf8(bytes));
  // Inside a string literal a slash is never part of an escape, so every one can be replaced.
  std::string out;
  out.reserve(quoted.size() + 8);
  for (char c : quoted) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace vantrel::text
