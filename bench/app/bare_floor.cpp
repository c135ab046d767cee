// The floor under the program's start: a bare GTK window with one web view, set up as the
// program sets up its own (no GPU, no GPU buffers between processes), loading an empty local page
// whose only script posts a message. Prints the wall-clock time (seconds since 1970) the message
// arrived, then quits. Whatever the program adds to its start is measured against this.
//   vantrel-bare-floor FOLDER   (an empty page is written there)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void firstScript(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) noexcept {
  std::printf("%.6f\n", double(g_get_real_time()) / G_USEC_PER_SEC);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's main() does, before GTK and WebKit start.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-bare-floor FOLDER\n");
    return 2;
  }
  gchar* page = g_build_filename(argv[1], "floor.html", nullptr);
  const char* html =
      "<!doctype html><meta charset=utf-8><body><script>"
      "window.webkit.messageHandlers.floor.postMessage(1)</script>";
  if (!g_file_set_contents(page, html, -1, nullptr)) return 1;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(firstScript), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 640);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gchar* uri = g_filename_to_uri(page, nullptr, nullptr);
  webkit_web_view_load_uri(view, uri);
  gtk_widget_show_all(window);
  g_free(uri);
  g_free(page);
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
