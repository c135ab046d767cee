// vantrel: the floating panel that hosts the page, beside Serato DJ.

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "app/app_delegate.h"

int main(int argc, char** argv) {
  // The polling thread talks to the X server on connections of its own beside GTK's.
  XInitThreads();
  g_set_prgname("vantrel");
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  {
    // Lives until the process ends: a polling pass may still be running on a background thread
    // when the panel closes, and it uses the delegate's services.
    auto& app = *new vantrel::AppDelegate();
    app.setUpPanel();
    // A terminal's Ctrl+C or a session's SIGTERM ends the run like closing the panel, so the
    // web view is torn down properly.
    auto quit = [](gpointer) noexcept -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    gtk_main();
    app.closePanel();
  }
  return 0;
}
