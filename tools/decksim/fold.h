#pragma once

// Text as the search compares it: compatibility-decomposed, accents and other combining marks
// dropped, case folded (so "Beyoncé" and "BEYONCE" meet, and "ß" meets "ss").

#include <string>
#include <string_view>

namespace decksim {

std::string foldForSearch(std::string_view utf8);

}  // namespace decksim
