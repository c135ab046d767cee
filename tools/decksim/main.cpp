// vantrel-decksim: a substitute Serato DJ window for demonstrations and tests. It draws two
// decks (deck 1 left, deck 2 right) with blue play controls and running clocks, and takes its
// commands on standard input (see README.md).

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "deck_drawing.h"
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

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
  auto* sim = static_cast<Simulator*>(data);
  decksim::drawDecks(cr, sim->model, now(), gtk_widget_get_allocated_width(widget),
                     gtk_widget_get_allocated_height(widget));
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
