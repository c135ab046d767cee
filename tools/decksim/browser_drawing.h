#pragma once

// How the substitute Serato draws its library browser (crate list, search field, track list)
// in the lower part of its window, with cairo and Pango (so accents, CJK and emoji show).

#include <cairo.h>

#include "browser.h"

namespace decksim {

// Draws the browser into the box (x, y, width, height), in points.
void drawBrowser(cairo_t* cr, const Browser& browser, double x, double y, double width,
                 double height);

}  // namespace decksim
