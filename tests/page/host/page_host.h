#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace vantrel::pagetest {

// A bare GTK window with one WebKitGTK view that hosts the page the way the app does: script
// message handler "dravio", the VT_MAC_OWNER user script at document start, and its own website
// data folder so tests never share storage. Until the app shell's web view lands, page tests and
// benchmarks drive the page through this.
class PageHost {
 public:
  struct Options {
    std::string dataDir;  // website data (localStorage, IndexedDB); empty: ephemeral
    bool owner = false;
    int width = 900;
    int height = 600;
    // Off, as in the application: the inspector changes how WebKit compiles evaluated scripts.
    bool developerExtras = false;
    // A script run at the start of every document, before the page's own (empty: none).
    std::string startScript;
  };

  explicit PageHost(const Options& options);
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // Loads file://<page>#dj and waits until the load finished.
  bool load(const std::string& pageFile, int timeoutMs = 10000);
  bool reload(int timeoutMs = 10000);
  // Loads `uri` as it is (a page served from a scheme of the host's context) and waits.
  bool loadUri(const std::string& uri, int timeoutMs = 10000);
  WebKitWebContext* context() const { return context_; }
  WebKitWebView* view() const { return view_; }
  // Runs the main loop until cond holds or the time is up.
  bool waitFor(const std::function<bool()>& cond, int timeoutMs);
  // Index of the first recorded message of this type at or after `from`, or -1.
  int findMessage(const std::string& type, size_t from = 0) const;
  bool waitForMessage(const std::string& type, int timeoutMs, size_t from = 0);

  // Evaluates a script; returns its value as JSON ("" for undefined or on error).
  std::string eval(const std::string& script, int timeoutMs = 30000);
  // Evaluates a script without waiting for it, as the application's page calls go.
  void send(const std::string& script);
  // Runs an async function body and waits for its promise; returns the value as JSON.
  std::string callAsync(const std::string& body, int timeoutMs = 30000);
  // A real pointer click (press and release) at a point of the view, in CSS pixels.
  void click(double x, double y);
  // A real key press and release (GDK_KEY_Down, GDK_KEY_Return, ...) with modifiers
  // (GDK_SHIFT_MASK ...), through GTK to the web view as a keyboard sends it.
  void key(unsigned keyval, unsigned modifiers = 0);
  bool snapshot(const std::string& pngPath, int timeoutMs = 10000);
  void resize(int width, int height);
  void pump(int ms);

  // Every message the page posted, as JSON text, in order.
  std::vector<std::string> messages;
  // Script errors that reached the page's console: uncaught errors, unhandled rejections and
  // console.error calls (not errors of scripts the host evaluates, which eval reports).
  std::vector<std::string> errors;
  std::string lastError;

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                        gpointer self) noexcept;
  static void onError(WebKitUserContentManager*, WebKitJavascriptResult* result,
                      gpointer self) noexcept;
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) noexcept;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  bool loaded_ = false;
};

// JSON text of a string (for building script texts in tests).
std::string jsonString(const std::string& s);

}  // namespace vantrel::pagetest
