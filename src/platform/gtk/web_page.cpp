#include "platform/gtk/web_page.h"

#include <memory>
#include <vector>

namespace vantrel {
namespace {

std::string toJson(JSCValue* value) {
  if (!value) return "null";
  gchar* json = jsc_value_to_json(value, 0);
  if (!json) return "null";  // undefined, functions
  std::string text(json);
  g_free(json);
  return text;
}

void evaluated(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<WebKitPage::Result> done(static_cast<WebKitPage::Result*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  try {
    if (error) {
      (*done)(false, error->message ? error->message : "");
    } else {
      (*done)(true, toJson(value));
    }
  } catch (...) {
  }
  if (error) g_error_free(error);
  if (value) g_object_unref(value);
}

using Handler = std::function<void(const std::string&)>;

void messageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result,
                     gpointer data) noexcept {
  auto* handler = static_cast<Handler*>(data);
  try {
    (*handler)(toJson(webkit_javascript_result_get_js_value(result)));
  } catch (...) {
  }
}

void deleteHandler(gpointer data, GClosure*) noexcept { delete static_cast<Handler*>(data); }

struct ChooserCall {
  WebKitFileChooserRequest* request;
  GtkFileChooserNative* dialog;
};

void chooserAnswered(GtkNativeDialog* dialog, gint response, gpointer data) noexcept {
  auto* call = static_cast<ChooserCall*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> paths;
    for (GSList* f = files; f; f = f->next) paths.push_back(static_cast<const gchar*>(f->data));
    paths.push_back(nullptr);
    if (paths.size() > 1) {
      webkit_file_chooser_request_select_files(call->request, paths.data());
    } else {
      webkit_file_chooser_request_cancel(call->request);
    }
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(call->request);
  }
  g_object_unref(call->request);
  g_object_unref(call->dialog);
  delete call;
}

gboolean runFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) noexcept {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Choose a photo of the request list", parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser,
                                       webkit_file_chooser_request_get_select_multiple(request));
  // The panel floats above ordinary windows; the chooser must come above it and take the keys.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* call = new ChooserCall{WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), dialog};
  g_signal_connect(dialog, "response", G_CALLBACK(chooserAnswered), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

}  // namespace

WebKitPage::WebKitPage(WebKitWebView* view) : view_(view) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

WebKitPage::~WebKitPage() {
  if (view_) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

void WebKitPage::evaluate(const std::string& script) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebKitPage::evaluate(const std::string& script, Result done) {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, evaluated, new Result(std::move(done)));
}

void registerMessageHandler(WebKitUserContentManager* manager, const char* name,
                            std::function<void(const std::string& body)> handler) {
  const std::string signal = std::string("script-message-received::") + name;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(messageReceived),
                        new Handler(std::move(handler)), deleteHandler, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler(manager, name);
}

void serveFileInputs(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(runFileChooser), nullptr);
}

}  // namespace vantrel
