#pragma once

// The readers' text helpers live in text/; this header keeps the readers' includes short.

#include "text/graphemes.h"  // IWYU pragma: export
#include "text/utf.h"        // IWYU pragma: export
