#include "platform/gtk/web_page.h"

#include <memory>
#include <string>
#include <utility>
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

struct Keeper {
  std::string page;  // without its fragment
  std::function<void(const std::string&)> openOutside;
};

std::string withoutFragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

bool webAddress(const std::string& uri) {
  const std::string lower = [&] {
    std::string l = uri.substr(0, 8);
    for (char& c : l) c = char(g_ascii_tolower(c));
    return l;
  }();
  return lower.starts_with("http://") || lower.starts_with("https://") ||
         lower.starts_with("mailto:");
}

gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* keeper = static_cast<Keeper*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);  // would be a download
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool samePage = false;
  std::string target;
  try {
    target = uri ? uri : "";
    samePage = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
               withoutFragment(target) == keeper->page;
  } catch (...) {
  }
  if (samePage) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only what the DJ clicked leaves for the browser; a script cannot open tabs.
  if (!webkit_navigation_action_is_user_gesture(action) || !webAddress(target)) return TRUE;
  try {
    if (keeper->openOutside) {
      keeper->openOutside(target);
    } else {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      gtk_show_uri_on_window(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, target.c_str(),
                             GDK_CURRENT_TIME, nullptr);
    }
  } catch (...) {
  }
  return TRUE;
}

void deleteKeeper(gpointer data, GClosure*) noexcept { delete static_cast<Keeper*>(data); }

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

void keepToPage(WebKitWebView* view, const std::string& pageUri,
                std::function<void(const std::string& uri)> openOutside) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decidePolicy),
                        new Keeper{withoutFragment(pageUri), std::move(openOutside)}, deleteKeeper,
                        GConnectFlags(0));
}

void serveFileInputs(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(runFileChooser), nullptr);
}

}  // namespace vantrel
