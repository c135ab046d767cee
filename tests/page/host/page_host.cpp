#include "page_host.h"

#include <cairo.h>

#include <chrono>
#include <optional>

namespace vantrel::pagetest {

namespace {

struct AsyncResult {
  bool done = false;
  bool abandoned = false;
  std::string json;
  std::string error;
};

std::string toJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return "";
  char* text = jsc_value_to_json(value, 0);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// WebKit's reply to one script call (`Finish` is the call's _finish function) into its
// AsyncResult; a reply that comes after the wait gave up frees it.
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void takeReply(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  auto* out = static_cast<AsyncResult*>(data);
  GError* error = nullptr;
  JSCValue* value = Finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (error) {
    out->error = error->message;
    g_error_free(error);
  } else {
    out->json = toJson(value);
  }
  if (value) g_object_unref(value);
  if (out->abandoned) {
    delete out;
    return;
  }
  out->done = true;
}

// Waits for the reply to `r` and frees it; on time out there is none and the late reply frees it.
std::optional<AsyncResult> awaitReply(PageHost& host, AsyncResult* r, int timeoutMs) {
  if (!host.waitFor([&] { return r->done; }, timeoutMs)) {
    host.lastError = "timeout";
    r->abandoned = true;
    return std::nullopt;
  }
  AsyncResult reply = std::move(*r);
  delete r;
  host.lastError = reply.error;
  return reply;
}

// Reports what would reach the console as an error to the handler "pageError".
constexpr const char* kErrorWatch = R"JS((function () {
  function send(text) {
    try { window.webkit.messageHandlers.pageError.postMessage(String(text)); } catch (e) {}
  }
  window.addEventListener('error', function (e) {
    send('uncaught: ' + e.message + ' (' + e.filename + ':' + e.lineno + ')');
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason;
    send('unhandled rejection: ' + (r && r.stack ? r.stack : r));
  });
  var consoleError = console.error;
  console.error = function () {
    send('console.error: ' + Array.prototype.join.call(arguments, ' '));
    return consoleError.apply(console, arguments);
  };
})();)JS";

}  // namespace

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          g_snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // U+2028 and U+2029 are line breaks inside JavaScript string literals.
  std::string safe;
  for (size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      safe += out[i];
    }
  }
  return safe + "\"";
}

PageHost::PageHost(const Options& options) {
  WebKitWebsiteDataManager* data =
      options.dataDir.empty() ? webkit_website_data_manager_new_ephemeral()
                              : webkit_website_data_manager_new(
                                    "base-data-directory", options.dataDir.c_str(),
                                    "base-cache-directory", options.dataDir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  ucm_ = webkit_user_content_manager_new();
  g_signal_connect(ucm_, "script-message-received::dravio", G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, "dravio");
  g_signal_connect(ucm_, "script-message-received::pageError", G_CALLBACK(onError), this);
  webkit_user_content_manager_register_script_message_handler(ucm_, "pageError");
  WebKitUserScript* watch =
      webkit_user_script_new(kErrorWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, watch);
  webkit_user_script_unref(watch);
  std::string owner =
      std::string("window.VT_MAC_OWNER = ") + (options.owner ? "true" : "false") + ";";
  WebKitUserScript* script =
      webkit_user_script_new(owner.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, script);
  webkit_user_script_unref(script);
  if (!options.startScript.empty()) {
    WebKitUserScript* start =
        webkit_user_script_new(options.startScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, start);
    webkit_user_script_unref(start);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", ucm_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, options.developerExtras);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

PageHost::~PageHost() {
  g_signal_handlers_disconnect_by_data(ucm_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(window_);
  g_object_unref(ucm_);
  g_object_unref(context_);
  pump(50);
}

void PageHost::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                         gpointer self) noexcept {
  auto* host = static_cast<PageHost*>(self);
  host->messages.push_back(toJson(webkit_javascript_result_get_js_value(result)));
}

void PageHost::onError(WebKitUserContentManager*, WebKitJavascriptResult* result,
                       gpointer self) noexcept {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = value ? jsc_value_to_string(value) : nullptr;
  static_cast<PageHost*>(self)->errors.emplace_back(text ? text : "");
  g_free(text);
}

void PageHost::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<PageHost*>(self)->loaded_ = true;
}

void PageHost::pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

bool PageHost::waitFor(const std::function<bool()>& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

bool PageHost::load(const std::string& pageFile, int timeoutMs) {
  loaded_ = false;
  gchar* uri = g_filename_to_uri(pageFile.c_str(), nullptr, nullptr);
  std::string url = std::string(uri ? uri : "") + "#dj";
  g_free(uri);
  webkit_web_view_load_uri(view_, url.c_str());
  return waitFor([this] { return loaded_; }, timeoutMs);
}

bool PageHost::loadUri(const std::string& uri, int timeoutMs) {
  loaded_ = false;
  webkit_web_view_load_uri(view_, uri.c_str());
  return waitFor([this] { return loaded_; }, timeoutMs);
}

void PageHost::send(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool PageHost::reload(int timeoutMs) {
  loaded_ = false;
  webkit_web_view_reload(view_);
  return waitFor([this] { return loaded_; }, timeoutMs);
}

int PageHost::findMessage(const std::string& type, size_t from) const {
  std::string needle = "\"type\":" + jsonString(type);
  for (size_t i = from; i < messages.size(); ++i) {
    if (messages[i].find(needle) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

bool PageHost::waitForMessage(const std::string& type, int timeoutMs, size_t from) {
  return waitFor([&] { return findMessage(type, from) >= 0; }, timeoutMs);
}

std::string PageHost::eval(const std::string& script, int timeoutMs) {
  // On the heap: a reply that comes after the time is up must not write into a dead frame.
  auto* r = new AsyncResult;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr,
                                      takeReply<webkit_web_view_evaluate_javascript_finish>, r);
  auto reply = awaitReply(*this, r, timeoutMs);
  if (!reply) {
    g_printerr("page host: no reply within %d ms to: %.80s\n", timeoutMs, script.c_str());
    return "";
  }
  if (g_getenv("PAGE_HOST_TRACE"))
    g_printerr("[%ld] eval %.60s -> %.60s %s\n", (long)(g_get_monotonic_time() / 1000),
               script.c_str(), reply->json.c_str(), reply->error.c_str());
  return reply->json;
}

std::string PageHost::callAsync(const std::string& body, int timeoutMs) {
  auto* r = new AsyncResult;
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      takeReply<webkit_web_view_call_async_javascript_function_finish>, r);
  auto reply = awaitReply(*this, r, timeoutMs);
  return reply ? reply->json : "";
}

void PageHost::click(double x, double y) {
  GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(win));
  GdkDevice* pointer = gdk_seat_get_pointer(seat);
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      ev->motion.window = GDK_WINDOW(g_object_ref(win));
      ev->motion.x = x;
      ev->motion.y = y;
      ev->motion.time = GDK_CURRENT_TIME;
    } else {
      ev->button.window = GDK_WINDOW(g_object_ref(win));
      ev->button.x = x;
      ev->button.y = y;
      ev->button.button = 1;
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(ev, pointer);
    gtk_widget_event(GTK_WIDGET(view_), ev);
    gdk_event_free(ev);
    pump(30);
  }
}

void PageHost::key(unsigned keyval, unsigned modifiers) {
  GtkWidget* view = GTK_WIDGET(view_);
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(view);
  GdkWindow* win = gtk_widget_get_window(view);
  GdkDisplay* display = gdk_window_get_display(win);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) &&
      n > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(win));
    ev->key.send_event = FALSE;
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = keyval;
    ev->key.state = modifiers;
    ev->key.hardware_keycode = code;
    gdk_event_set_device(ev, keyboard);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
    pump(30);
  }
}

bool PageHost::snapshot(const std::string& pngPath, int timeoutMs) {
  struct Shot {
    bool done = false;
    bool ok = false;
    std::string path;
  } shot;
  shot.path = pngPath;
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) noexcept {
        auto* s = static_cast<Shot*>(data);
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (surface) {
          s->ok = cairo_surface_write_to_png(surface, s->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        s->done = true;
      },
      &shot);
  return waitFor([&] { return shot.done; }, timeoutMs) && shot.ok;
}

void PageHost::resize(int width, int height) {
  gtk_window_resize(GTK_WINDOW(window_), width, height);
  pump(200);
}

}  // namespace vantrel::pagetest
