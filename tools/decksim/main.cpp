// vantrel-decksim: a substitute Serato DJ window for demonstrations and tests. It draws two
// decks (deck 1 left, deck 2 right) with blue play controls and running clocks, and below them
// a library browser (crates, search field, track list) worked with Serato's keyboard
// shortcuts; it takes commands on standard input (see README.md).

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "browser_drawing.h"
#include "deck_drawing.h"
#include "fixture/fixture.h"
#include "library.h"
#include "simulator.h"

namespace {

constexpr const char* kApplicationId = "com.serato.seratodj";
// The browser takes the window below this share of its height; the decks keep the top.
constexpr double kBrowserTop = 0.40;

struct App {
  std::unique_ptr<decksim::Simulator> sim;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GApplication* app = nullptr;
};

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool windowActive(const App* app) {
  return app->window && gtk_window_is_active(GTK_WINDOW(app->window));
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  decksim::drawDecks(cr, app->sim->decks(), now(), w, h);
  decksim::drawBrowser(cr, app->sim->browser(), 0, h * kBrowserTop, w, h * (1 - kBrowserTop));
  return FALSE;
}

gboolean onTick(gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  const double t = now();
  app->sim->tick(t);
  if (app->sim->decks().playing(1, t) || app->sim->decks().playing(2, t)) {
    gtk_widget_queue_draw(app->area);
  }
  return G_SOURCE_CONTINUE;
}

// The key as the model knows it. The keyval, not an input method, gives the text: a
// synthetic event for a character bound to a spare keycode for one press carries it too.
decksim::Keystroke keystroke(const GdkEventKey* event) {
  decksim::Keystroke k;
  // Lock and Num Lock (and any other bits) do not matter.
  k.shift = (event->state & GDK_SHIFT_MASK) != 0;
  k.control = (event->state & GDK_CONTROL_MASK) != 0;
  k.alt = (event->state & GDK_MOD1_MASK) != 0;
  using decksim::Key;
  switch (event->keyval) {
    case GDK_KEY_BackSpace:
      k.key = Key::BackSpace;
      break;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      k.key = Key::Delete;
      break;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
      k.key = Key::Tab;
      break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      k.key = Key::Up;
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      k.key = Key::Down;
      break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      k.key = Key::Left;
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      k.key = Key::Right;
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      k.key = Key::Home;
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      k.key = Key::End;
      break;
    default:
      if (const guint32 c = gdk_keyval_to_unicode(event->keyval); c != 0) {
        k.key = Key::Character;
        k.character = c;
      } else if (event->keyval >= 0x100D800 && event->keyval < 0x100E000) {
        // A UTF-16 surrogate half sent as a Unicode keysym: the browser pairs them up.
        k.key = Key::Character;
        k.character = event->keyval & 0xFFFF;
      }
      break;
  }
  return k;
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  char* name = gdk_keyval_name(event->keyval);
  // As a real program: keys count only while this window has the keyboard focus.
  if (!windowActive(app)) {
    std::cerr << "key ignored (window not active): " << (name ? name : "?") << std::endl;
    return TRUE;
  }
  const std::string what = app->sim->key(keystroke(event), now());
  std::cerr << "key " << (name ? name : "?") << " state 0x" << std::hex << event->state << std::dec
            << (what.empty() ? std::string() : ": " + what) << std::endl;
  gtk_widget_queue_draw(app->area);
  return TRUE;
}

gboolean onInput(GIOChannel* channel, GIOCondition condition, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = G_IO_STATUS_NORMAL;
  if (condition & G_IO_IN)
    status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (line) {
    const std::string answer = app->sim->apply(line, now(), windowActive(app));
    g_free(line);
    std::cout << answer << std::endl;
    gtk_widget_queue_draw(app->area);
    if (app->sim->quitRequested()) {
      g_application_quit(app->app);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  // Standard input closed: whoever drove us is gone.
  g_application_quit(app->app);
  return G_SOURCE_REMOVE;
}

void onRealize(GtkWidget* widget, gpointer) noexcept {
  // GtkApplication sets the id only when it registers on a session bus; tests run without one.
  GdkWindow* window = gtk_widget_get_window(widget);
  if (GDK_IS_X11_WINDOW(window)) {
    gdk_x11_window_set_utf8_property(window, "_GTK_APPLICATION_ID", kApplicationId);
  }
}

void onFocusChange(GObject*, GParamSpec*, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  gtk_widget_queue_draw(app->area);
}

void onActivate(GtkApplication* application, gpointer data) noexcept {
  auto* app = static_cast<App*>(data);
  if (app->window) return;
  app->window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(app->window), "Serato DJ Pro");
  gtk_window_set_default_size(GTK_WINDOW(app->window), 1400, 800);
  g_signal_connect(app->window, "realize", G_CALLBACK(onRealize), nullptr);
  g_signal_connect(app->window, "key-press-event", G_CALLBACK(onKey), app);
  g_signal_connect(app->window, "notify::is-active", G_CALLBACK(onFocusChange), app);
  app->area = gtk_drawing_area_new();
  gtk_widget_set_size_request(app->area, 1200, 700);
  g_signal_connect(app->area, "draw", G_CALLBACK(onDraw), app);
  gtk_container_add(GTK_CONTAINER(app->window), app->area);
  gtk_widget_show_all(app->window);
  g_timeout_add(50, onTick, app);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, app);
  g_io_channel_unref(in);
  // Tell the driver the window is up (and which process to look for).
  std::cout << "ready " << getpid() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path home;
  if (const char* h = std::getenv("HOME")) home = h;
  bool protectPlayingDeck = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc) {
      home = argv[++i];
    } else if (std::strcmp(argv[i], "--no-protect-playing-deck") == 0) {
      protectPlayingDeck = false;
    } else if (std::strcmp(argv[i], "--protect-playing-deck") == 0) {
      protectPlayingDeck = true;
    } else {
      std::cerr << "usage: vantrel-decksim [--home DIR] [--no-protect-playing-deck]" << std::endl;
      return 2;
    }
  }
  gdk_set_allowed_backends("x11");
  // Core X input, not XInput 2: GDK then selects core key events on its windows, so key
  // events a program addresses to the window with XSendEvent (as libxdo does) arrive too.
  gdk_disable_multidevice();

  App app;
  decksim::Library library = decksim::readLibrary(home);
  std::cerr << "library: " << library.tracks.size() << " tracks from " << library.source << ", "
            << library.crates.size() << " crates" << std::endl;
  auto history = std::make_unique<decksim::HomeHistory>(home);
  if (!history->writes()) {
    std::cerr << "history: not written (" << home.string()
              << " is not a home the fixture writer made, or has no master.sqlite)" << std::endl;
  }
  app.sim = std::make_unique<decksim::Simulator>(std::move(library), std::move(history));
  app.sim->setProtectPlayingDeck(protectPlayingDeck);
  std::cerr << "protect playing deck: " << (protectPlayingDeck ? "on" : "off") << std::endl;
  app.sim->restore(decksim::readOpenLoads(vantrel::fixture::masterPath(home)), now());

  GtkApplication* application = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
  app.app = G_APPLICATION(application);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), &app);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, args);
  g_object_unref(application);
  return status;
}
