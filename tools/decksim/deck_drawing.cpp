#include "deck_drawing.h"

#include <string>

namespace decksim {
namespace {

// Layout in points, relative to each deck's half. The play controls stand 52 to 100 points below
// the top edge (inside Serato's 40 to 112), 56 points wide; the clocks in the top third.
constexpr double kPlayX = 40, kPlayY = 52, kPlayW = 56, kPlayH = 48;
constexpr double kTitleY = 135, kClockY = 210;

void drawPlayControl(cairo_t* cr, double x, bool playing) {
  // Serato's blue (30, 120, 220).
  cairo_set_source_rgb(cr, 30 / 255.0, 120 / 255.0, 220 / 255.0);
  cairo_rectangle(cr, x, kPlayY, kPlayW, kPlayH);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (playing) {
    // Narrow: a small triangle, a quarter of the box wide.
    const double w = 14, h = 22, left = x + (kPlayW - w) / 2, top = kPlayY + (kPlayH - h) / 2;
    cairo_move_to(cr, left, top);
    cairo_line_to(cr, left + w, top + h / 2);
    cairo_line_to(cr, left, top + h);
    cairo_close_path(cr);
  } else {
    // Wide: a bar across most of the box.
    const double w = 36, h = 14;
    cairo_rectangle(cr, x + (kPlayW - w) / 2, kPlayY + (kPlayH - h) / 2, w, h);
  }
  cairo_fill(cr);
}

void drawText(cairo_t* cr, const std::string& text, double x, double y, double size, bool bold,
              double grey) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, grey, grey, grey);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

}  // namespace

void drawDecks(cairo_t* cr, const DeckModel& model, double now, double width, double height,
               const DrawOptions& options) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
  cairo_paint(cr);
  const double half = width / 2;
  for (int number = 1; number <= 2; ++number) {
    const double x0 = (number - 1) * half;
    const Deck& deck = model.deck(number);
    // The play controls sit at the outer edges, away from the middle of the window.
    const double controlX = number == 1 ? x0 + kPlayX : x0 + half - kPlayX - kPlayW;
    if (options.playControls) drawPlayControl(cr, controlX, model.playing(number, now));
    drawText(cr, "DECK " + std::to_string(number),
             number == 1 ? controlX + kPlayW + 20 : x0 + kPlayX, kPlayY + 32, 20, true, 0.55);
    if (deck.loaded) {
      drawText(cr, deck.title, x0 + kPlayX, kTitleY, 22, true, 0.92);
      drawText(cr, deck.artist, x0 + kPlayX, kTitleY + 28, 18, false, 0.7);
      drawText(cr, model.elapsedText(number, now), x0 + kPlayX, kClockY, 30, true, 0.95);
      drawText(cr, model.remainingText(number, now), x0 + half * 0.55, kClockY, 30, true, 0.95);
    } else {
      drawText(cr, "NO TRACK", x0 + kPlayX, kTitleY, 22, true, 0.4);
    }
  }
  // The library area below the decks; later issues fill it.
  cairo_set_source_rgb(cr, 0.14, 0.14, 0.15);
  cairo_rectangle(cr, 0, height * 0.40, width, height * 0.60);
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace decksim
