#include "browser_drawing.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace decksim {
namespace {

constexpr double kCrateWidth = 250, kBarHeight = 44, kRowHeight = 22, kPad = 12;

void rgb(cairo_t* cr, double r, double g, double b) { cairo_set_source_rgb(cr, r, g, b); }

// One line of text at (x, y) (top left), cut with an ellipsis at `width`.
void text(cairo_t* cr, const std::string& s, double x, double y, double width, double size,
          bool bold = false) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "DejaVu Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, s.c_str(), static_cast<int>(s.size()));
  pango_layout_set_width(layout, static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
}

// Width in points of the first `bytes` bytes of `s`.
double textWidth(cairo_t* cr, const std::string& s, double size) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, "DejaVu Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, s.c_str(), static_cast<int>(s.size()));
  int w = 0, h = 0;
  pango_layout_get_size(layout, &w, &h);
  pango_font_description_free(font);
  g_object_unref(layout);
  return static_cast<double>(w) / PANGO_SCALE;
}

std::string minutes(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  char out[32];
  (void)std::snprintf(out, sizeof out, "%ld:%02ld", s / 60, s % 60);
  return out;
}

void searchField(cairo_t* cr, const Browser& b, double x, double y, double w) {
  const bool focused = b.focus() == Browser::Focus::Search;
  rgb(cr, 0.06, 0.06, 0.07);
  cairo_rectangle(cr, x, y, w, 28);
  cairo_fill(cr);
  if (focused) {
    rgb(cr, 30 / 255.0, 120 / 255.0, 220 / 255.0);
  } else {
    rgb(cr, 0.3, 0.3, 0.32);
  }
  cairo_set_line_width(cr, focused ? 2 : 1);
  cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, 27);
  cairo_stroke(cr);
  const std::u32string& s = b.searchText();
  const double size = 15, tx = x + 30, ty = y + 5;
  rgb(cr, 0.6, 0.6, 0.62);
  // A magnifier: a ring and its handle.
  cairo_set_line_width(cr, 2);
  cairo_arc(cr, x + 14, y + 12, 5.5, 0, 2 * M_PI);
  cairo_move_to(cr, x + 18, y + 16);
  cairo_line_to(cr, x + 23, y + 21);
  cairo_stroke(cr);
  const double beginX = tx + textWidth(cr, toUtf8(s.substr(0, b.selectionBegin())), size);
  const double endX = tx + textWidth(cr, toUtf8(s.substr(0, b.selectionEnd())), size);
  if (focused && endX > beginX) {
    rgb(cr, 0.2, 0.36, 0.6);
    cairo_rectangle(cr, beginX, y + 4, endX - beginX, 20);
    cairo_fill(cr);
  }
  if (s.empty() && !focused) {
    rgb(cr, 0.45, 0.45, 0.47);
    text(cr, "Search", tx, ty, w - 40, size);
  } else {
    rgb(cr, 0.95, 0.95, 0.95);
    text(cr, toUtf8(s), tx, ty, w - 40, size);
  }
  if (focused) {
    const double cx = tx + textWidth(cr, toUtf8(s.substr(0, b.caret())), size);
    rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, cx, y + 5, 1.5, 18);
    cairo_fill(cr);
  }
}

}  // namespace

void drawBrowser(cairo_t* cr, const Browser& b, double x, double y, double width, double height) {
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  rgb(cr, 0.14, 0.14, 0.15);
  cairo_paint(cr);

  // The bar: search field, and what the list shows.
  rgb(cr, 0.18, 0.18, 0.19);
  cairo_rectangle(cr, x, y, width, kBarHeight);
  cairo_fill(cr);
  searchField(cr, b, x + kCrateWidth + kPad, y + 8, 420);
  rgb(cr, 0.6, 0.6, 0.62);
  const std::string count = std::to_string(b.rows().size()) + " tracks \xC2\xB7 " +
                            b.crateName(b.crate()) + " \xC2\xB7 sorted by " +
                            (b.order().starts_with("ids ") ? std::string("ids") : b.order());
  text(cr, count, x + kCrateWidth + kPad + 440, y + 13, width - kCrateWidth - 460, 13);

  // The crate list.
  const double listTop = y + kBarHeight;
  rgb(cr, 0.11, 0.11, 0.12);
  cairo_rectangle(cr, x, listTop, kCrateWidth, height - kBarHeight);
  cairo_fill(cr);
  rgb(cr, 0.5, 0.5, 0.52);
  text(cr, "CRATES", x + kPad, y + 14, kCrateWidth - 2 * kPad, 12, true);
  const std::size_t crateRows = static_cast<std::size_t>((height - kBarHeight) / kRowHeight);
  const std::size_t firstCrate = b.crate() >= crateRows ? b.crate() - crateRows + 1 : 0;
  for (std::size_t k = firstCrate; k < b.crateCount() && k - firstCrate < crateRows; ++k) {
    const double ry = listTop + static_cast<double>(k - firstCrate) * kRowHeight;
    if (k == b.crate()) {
      rgb(cr, 0.22, 0.3, 0.42);
      cairo_rectangle(cr, x, ry, kCrateWidth, kRowHeight);
      cairo_fill(cr);
    }
    // A crate inside another shows its own name, indented.
    std::string name = b.crateName(k);
    double indent = 0;
    for (auto at = name.find("%%"); at != std::string::npos; at = name.find("%%")) {
      name.erase(0, at + 2);
      indent += 16;
    }
    rgb(cr, 0.88, 0.88, 0.9);
    const bool smart = k > 0 && b.library().crates[k - 1].smart;
    text(cr,
         (k == 0  ? "\xE2\x99\xAB "
          : smart ? "\xE2\x9A\x99 "
                  : "\xE2\x96\xB8 ") +
             name,
         x + kPad + indent, ry + 3, kCrateWidth - 2 * kPad - indent, 13);
  }

  // The track list.
  struct Column {
    const char* name;
    double width;
  };
  const double listX = x + kCrateWidth;
  const double listW = width - kCrateWidth;
  const Column columns[] = {{"#", 50},   {"SONG", 0.30}, {"ARTIST", 0.22}, {"BPM", 60},
                            {"KEY", 50}, {"LENGTH", 64}, {"ALBUM", 0.18},  {"GENRE", 0.12}};
  double fixed = 0, share = 0;
  for (const Column& c : columns) (c.width >= 1 ? fixed : share) += c.width;
  auto columnWidth = [&](const Column& c) {
    return c.width >= 1 ? c.width : (listW - fixed - kPad) * c.width / share;
  };
  rgb(cr, 0.17, 0.17, 0.18);
  cairo_rectangle(cr, listX, listTop, listW, kRowHeight);
  cairo_fill(cr);
  double cx = listX + kPad;
  for (const Column& c : columns) {
    rgb(cr, 0.55, 0.55, 0.57);
    text(cr, c.name, cx, listTop + 4, columnWidth(c) - 6, 11, true);
    cx += columnWidth(c);
  }
  const double rowsTop = listTop + kRowHeight;
  const auto visible = static_cast<long>((y + height - rowsTop) / kRowHeight);
  const long selected = b.selectedRow();
  const long first = selected >= visible ? selected - visible + 1 : 0;
  const bool listFocused = b.focus() == Browser::Focus::Tracks;
  const auto& tracks = b.library().tracks;
  for (long r = first; r < static_cast<long>(b.rows().size()) && r - first < visible; ++r) {
    const LibraryTrack& t = tracks[b.rows()[static_cast<std::size_t>(r)]];
    const double ry = rowsTop + static_cast<double>(r - first) * kRowHeight;
    if (r == selected) {
      if (listFocused) {
        rgb(cr, 30 / 255.0, 120 / 255.0, 220 / 255.0);
      } else {
        rgb(cr, 0.3, 0.3, 0.33);
      }
      cairo_rectangle(cr, listX, ry, listW, kRowHeight);
      cairo_fill(cr);
    } else if (r % 2 == 1) {
      rgb(cr, 0.155, 0.155, 0.165);
      cairo_rectangle(cr, listX, ry, listW, kRowHeight);
      cairo_fill(cr);
    }
    char bpm[16];
    (void)std::snprintf(bpm, sizeof bpm, "%.1f", t.bpm);
    const std::string cells[] = {std::to_string(r + 1), t.title, t.artist, bpm, t.key,
                                 minutes(t.seconds),    t.album, t.genre};
    cx = listX + kPad;
    for (std::size_t c = 0; c < std::size(columns); ++c) {
      rgb(cr, 0.9, 0.9, 0.92);
      text(cr, cells[c], cx, ry + 3, columnWidth(columns[c]) - 6, 13);
      cx += columnWidth(columns[c]);
    }
  }
  if (b.rows().empty()) {
    rgb(cr, 0.5, 0.5, 0.52);
    text(cr, "No tracks", listX + kPad, rowsTop + 8, listW - 2 * kPad, 14);
  }
  cairo_restore(cr);
}

}  // namespace decksim
