#pragma once

// How the substitute Serato draws its decks, with cairo alone, so the same picture can be made
// in the window and off screen (benchmarks, recognition tests).

#include <cairo.h>

#include "deck_model.h"

namespace decksim {

struct DrawOptions {
  bool playControls = true;  // the blue play controls (off: a picture with clocks only)
};

// Draws both decks at `now` into a width × height area in points (deck 1 left, deck 2 right).
void drawDecks(cairo_t* cr, const DeckModel& model, double now, double width, double height,
               const DrawOptions& options = {});

}  // namespace decksim
