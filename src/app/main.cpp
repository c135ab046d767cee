// vantrel: the floating panel that hosts the page, beside Serato DJ.

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "app/app_delegate.h"

int main(int argc, char** argv) {
  // The polling thread talks to the X server on connections of its own beside GTK's.
  XInitThreads();
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  g_set_prgname("vantrel");
  {
    vantrel::AppDelegate app;
    app.setUpPanel();
    gtk_main();
  }
  return 0;
}
