// vantrel: the floating panel that hosts the page, beside Serato DJ.

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>

#include "app/app_delegate.h"
#include "vantrel/version.h"

namespace {

constexpr const char kHelp[] =
    "Usage: vantrel [--display=DISPLAY]\n"
    "       vantrel --help | --version\n"
    "\n"
    "A floating panel beside Serato DJ: your Serato library, the tracks on both decks,\n"
    "which one is playing, and what to play next. Vantrel reads Serato's files under\n"
    "~/Music/_Serato_ and ~/Library/Application Support/Serato and never writes there.\n"
    "\n"
    "Options:\n"
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "      --display=DISPLAY  use this X display (GTK's other options are accepted too)\n"
    "\n"
    "Settings live in $XDG_CONFIG_HOME/vantrel/settings.ini (~/.config/vantrel/settings.ini).\n"
    "VANTREL_PAGE_LOG=FILE appends every call Vantrel makes into the page to FILE.\n"
    "See vantrel(1).\n";

// --help and --version answer before GTK starts, so they work without a display. Anything
// GTK does not take afterwards is a mistake: say so rather than ignore it. Returns the exit
// code when the program should end here.
std::optional<int> handleArguments(int& argc, char**& argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) break;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::cout << kHelp;
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::cout << "vantrel " << vantrel::kVersion << "\n";
      return 0;
    }
  }
  // Takes GTK's own options (--display and the like) out of argv without opening a display.
  if (!gtk_parse_args(&argc, &argv)) {
    std::cerr << "vantrel: cannot read the command line\nTry 'vantrel --help'.\n";
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) continue;
    std::cerr << "vantrel: " << (arg[0] == '-' ? "unknown option" : "unexpected argument") << " '"
              << arg << "'\nTry 'vantrel --help'.\n";
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here draws with OpenGL (the web view draws without it too), so GDK need not probe
  // for it: that loads the GL driver, a tenth of a second at every start, and more with a
  // software one. Nor need WebKit set up GPU buffers between its processes, which its web
  // process otherwise does before it loads the first page (two tenths of a second here). Set
  // before GTK and WebKit start; the web processes inherit them. A value the user set stays.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // Without GPU buffers no graphics device is used, but WebKit still asks EGL for one before it
  // starts its web process unless it is named: that loads the GL driver on the main thread, a
  // tenth of a second or more while the page starts. Named only when the buffers are off.
  if (const char* off = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
      off && std::strcmp(off, "0") != 0) {
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
  }
  // The polling thread talks to the X server on connections of its own beside GTK's.
  XInitThreads();
  g_set_prgname("vantrel");
  gdk_set_allowed_backends("x11");
  if (auto code = handleArguments(argc, argv)) return *code;
  gtk_init(&argc, &argv);
  {
    // Goes at the end of this block, once its background work has stopped and been joined.
    vantrel::AppDelegate app;
    app.setUpPanel();
    // A terminal's Ctrl+C or a session's SIGTERM ends the run like closing the panel, so the
    // web view is torn down properly.
    auto quit = [](gpointer) noexcept -> gboolean {
      // A second signal may come while the run is finishing, when the loop has already ended.
      if (gtk_main_level() > 0) gtk_main_quit();
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    gtk_main();
    app.closePanel();
  }
  return 0;
}
