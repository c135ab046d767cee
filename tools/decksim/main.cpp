// vantrel-decksim: a substitute Serato DJ window for demonstrations and tests. It draws two
// decks (deck 1 left, deck 2 right) with blue play controls and running clocks, and takes its
// commands on standard input (see README.md).

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "deck_model.h"

namespace {

constexpr const char* kApplicationId = "com.serato.seratodj";

struct Simulator {
  decksim::DeckModel model;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GApplication* app = nullptr;
};

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Layout in points, relative to each deck's half of the window.
constexpr double kPlayX = 40, kPlayY = 52, kPlayW = 56,
                 kPlayH = 48;  // within 40..112 below the top
constexpr double kTitleY = 150, kClockY = 215;

void drawPlayControl(cairo_t* cr, double x, bool playing) {
  // Serato's blue (30, 120, 220).
  cairo_set_source_rgb(cr, 30 / 255.0, 120 / 255.0, 220 / 255.0);
  cairo_rectangle(cr, x, kPlayY, kPlayW, kPlayH);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  if (playing) {
    // Narrow: a small triangle, about a quarter of the box wide.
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

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
  auto* sim = static_cast<Simulator*>(data);
  const double width = gtk_widget_get_allocated_width(widget);
  const double height = gtk_widget_get_allocated_height(widget);
  const double t = now();
  cairo_set_source_rgb(cr, 0.10, 0.10, 0.11);
  cairo_paint(cr);
  for (int number = 1; number <= 2; ++number) {
    const double x0 = (number - 1) * width / 2;
    const double half = width / 2;
    const decksim::Deck& deck = sim->model.deck(number);
    // The play controls sit at the outer edges, away from the middle of the window.
    const double controlX = number == 1 ? x0 + kPlayX : x0 + half - kPlayX - kPlayW;
    drawPlayControl(cr, controlX, sim->model.playing(number, t));
    drawText(cr, "DECK " + std::to_string(number),
             number == 1 ? controlX + kPlayW + 20 : x0 + kPlayX, kPlayY + 32, 20, true, 0.55);
    if (deck.loaded) {
      drawText(cr, deck.title, x0 + kPlayX, kTitleY, 22, true, 0.92);
      drawText(cr, deck.artist, x0 + kPlayX, kTitleY + 28, 18, false, 0.7);
      drawText(cr, sim->model.elapsedText(number, t), x0 + kPlayX, kClockY + 30, 30, true, 0.95);
      drawText(cr, sim->model.remainingText(number, t), x0 + half * 0.55, kClockY + 30, 30, true,
               0.95);
    } else {
      drawText(cr, "NO TRACK", x0 + kPlayX, kTitleY, 22, true, 0.4);
    }
  }
  // The library area below the decks; later issues fill it.
  cairo_set_source_rgb(cr, 0.14, 0.14, 0.15);
  cairo_rectangle(cr, 0, height * 0.40, width, height * 0.60);
  cairo_fill(cr);
  return FALSE;
}

gboolean onTick(gpointer data) noexcept {
  auto* sim = static_cast<Simulator*>(data);
  const double t = now();
  if (sim->model.playing(1, t) || sim->model.playing(2, t)) gtk_widget_queue_draw(sim->area);
  return G_SOURCE_CONTINUE;
}

gboolean onInput(GIOChannel* channel, GIOCondition condition, gpointer data) noexcept {
  auto* sim = static_cast<Simulator*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = G_IO_STATUS_NORMAL;
  if (condition & G_IO_IN)
    status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (line) {
    const std::string answer = sim->model.apply(line, now());
    g_free(line);
    std::cout << answer << std::endl;
    gtk_widget_queue_draw(sim->area);
    if (sim->model.quitRequested()) {
      g_application_quit(sim->app);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  // Standard input closed: whoever drove us is gone.
  g_application_quit(sim->app);
  return G_SOURCE_REMOVE;
}

void onRealize(GtkWidget* widget, gpointer) noexcept {
  // GtkApplication sets the id only when it registers on a session bus; tests run without one.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (GDK_IS_X11_WINDOW(window)) {
    gdk_x11_window_set_utf8_property(window, "_GTK_APPLICATION_ID", kApplicationId);
  }
}

void onActivate(GtkApplication* app, gpointer data) noexcept {
  auto* sim = static_cast<Simulator*>(data);
  if (sim->window) return;
  sim->window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(sim->window), "Serato DJ Pro");
  gtk_window_set_default_size(GTK_WINDOW(sim->window), 1400, 800);
  g_signal_connect(sim->window, "realize", G_CALLBACK(onRealize), nullptr);
  sim->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(sim->area, 1200, 700);
  g_signal_connect(sim->area, "draw", G_CALLBACK(onDraw), sim);
  gtk_container_add(GTK_CONTAINER(sim->window), sim->area);
  gtk_widget_show_all(sim->window);
  g_timeout_add(50, onTick, sim);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, sim);
  g_io_channel_unref(in);
  // Tell the driver the window is up (and which process to look for).
  std::cout << "ready " << getpid() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  Simulator sim;
  GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
  sim.app = G_APPLICATION(app);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &sim);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
