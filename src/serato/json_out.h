#pragma once

// The readers write JSON with the escaper and UTF-16 converter of text/, under the names they
// have always used.

#include "text/json.h"  // IWYU pragma: export
#include "text/utf.h"   // IWYU pragma: export

namespace vantrel::serato {

using text::appendJsonString;
using text::escapeByte;
using text::kHex;
using text::sanitizeUtf8;
using text::trimNulUnits;
using text::utf16beToUtf8;

}  // namespace vantrel::serato
