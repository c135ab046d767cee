// The web view pieces of the platform layer in a real WebKitGTK view: messages posted to the
// handler, scripts evaluated with their answers, the file chooser behind file inputs, and the
// network rules that let the page reach its similarity endpoint and no other web address, and the
// page's own address space (its files and the library put out for it, to its view alone).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/page_settings.h"
#include "bridge/endpoint.h"
#include "platform/gtk/network_filter.h"
#include "platform/gtk/page_scheme.h"
#include "platform/gtk/settings_file.h"
#include "platform/gtk/web_page.h"
#include "support/glib_pump.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantrel::testing::pumpUntil;

GtkFileChooserDialog* openChooser() {
  GList* windows = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(w->data);
    }
  }
  g_list_free(windows);
  return found;
}

class WebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void SetUp() override {
    content_ = webkit_user_content_manager_new();
    registerMessageHandler(content_, "dravio",
                           [this](const std::string& body) { messages_.push_back(body); });
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
    serveFileInputs(view_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    page_ = std::make_unique<WebKitPage>(view_);
  }

  void TearDown() override {
    page_.reset();
    gtk_widget_destroy(window_);
    g_object_unref(content_);
  }

  void load(const std::string& html, const std::string& base = "file:///") {
    webkit_web_view_load_html(view_, html.c_str(), base.c_str());
    ASSERT_TRUE(pumpUntil([&] { return !webkit_web_view_is_loading(view_); }));
  }

  std::optional<std::string> eval(const std::string& script) {
    std::optional<std::string> answer;
    bool done = false;
    page_->evaluate(script, [&](bool ok, const std::string& text) {
      if (ok) answer = text;
      done = true;
    });
    pumpUntil([&] { return done; });
    return answer;
  }

  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WebKitPage> page_;
  std::vector<std::string> messages_;
};

TEST_F(WebView, MessagesArriveAsJsonAndScriptsAnswer) {
  load(
      "<script>window.webkit.messageHandlers.dravio.postMessage("
      "{type: 'ready', mtime: 12.5, title: 'a \"b\"'});"
      "window.webkit.messageHandlers.dravio.postMessage('plain text');</script>");
  ASSERT_TRUE(pumpUntil([&] { return messages_.size() == 2; }));
  EXPECT_EQ(nlohmann::json::parse(messages_[0]),
            nlohmann::json({{"type", "ready"}, {"mtime", 12.5}, {"title", "a \"b\""}}));
  EXPECT_EQ(messages_[1], R"("plain text")");

  EXPECT_EQ(eval("1 + 1"), std::optional<std::string>("2"));
  EXPECT_EQ(eval("undefined"), std::optional<std::string>("null"));
  EXPECT_EQ(eval("throw new Error('no')"), std::nullopt);
  // Fire and forget: the page changes, nothing comes back.
  page_->evaluate("window.seen = 'yes'");
  EXPECT_EQ(eval("window.seen"), std::optional<std::string>("\"yes\""));
}

TEST_F(WebView, FileInputsGetTheChooserWithTheirMultipleSetting) {
  const fs::path dir = fs::temp_directory_path() / ("vantrel-chooser-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* name : {"list1.jpg", "list2.jpg"}) std::ofstream(dir / name) << "jpeg";

  load("<input id=one type=file><input id=many type=file multiple>");
  struct Case {
    const char* input;
    bool multiple;
    bool accept;
    int files;
  };
  for (const Case c :
       {Case{"many", true, true, 2}, Case{"one", false, true, 1}, Case{"one", false, false, 0}}) {
    SCOPED_TRACE(c.input);
    eval(std::string("document.getElementById('") + c.input + "').value = ''; " +
         "document.getElementById('" + c.input + "').click()");
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (dialog = openChooser()) != nullptr; }))
        << "no chooser opened";
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)),
              std::string("Choose a photo of the request list"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(bool(gtk_file_chooser_get_select_multiple(chooser)), c.multiple);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_current_folder(chooser, dir.c_str());
    pumpUntil([] { return false; }, 500ms);  // the folder loads asynchronously
    if (c.multiple) {
      gtk_file_chooser_select_all(chooser);  // both pictures
    } else {
      gtk_file_chooser_select_filename(chooser, (dir / "list1.jpg").c_str());
    }
    pumpUntil([] { return false; }, 300ms);
    gtk_dialog_response(GTK_DIALOG(dialog), c.accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pumpUntil([&] { return openChooser() == nullptr; }));
    const std::string count =
        std::string("document.getElementById('") + c.input + "').files.length";
    EXPECT_TRUE(pumpUntil(
        [&] { return eval(count) == std::optional<std::string>(std::to_string(c.files)); }, 5s))
        << eval(count).value_or("?");
  }
  fs::remove_all(dir);
}

// A real click of the pointer (XTest, through xdotool) at a point of the view.
void clickAt(GtkWidget* widget, int x, int y) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
  const std::string command = "xdotool mousemove --sync " + std::to_string(ox + x) + " " +
                              std::to_string(oy + y) + " click 1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(WebView, NavigationAwayFromThePageIsRefused) {
  std::vector<std::string> outside;
  keepToPage(view_, "file:///vantrel/index.html#dj",
             [&](const std::string& uri) { outside.push_back(uri); });
  // The page's own script tries every way away, one after the other, with no click by anyone.
  webkit_web_view_load_html(view_,
                            "<style>a{position:fixed;left:0;top:0;width:200px;height:60px}</style>"
                            "<a id=out href='https://example.com/help'>help</a>"
                            "<form id=f action='file:///etc/hostname'></form>"
                            "<iframe id=frame></iframe>"
                            "<script>window.mark = 'page'; window.tried = 0;"
                            "var attempts = ["
                            "  () => location.href = 'file:///etc/hostname',"
                            "  () => location.assign('file:///vantrel/evil.html'),"
                            "  () => location.replace('https://example.com/'),"
                            "  () => document.getElementById('f').submit(),"
                            "  () => document.getElementById('out').click(),"
                            "  () => window.open('file:///vantrel/evil.html'),"
                            "  () => window.open('https://example.com/popup'),"
                            "  () => document.getElementById('frame').src = 'file:///etc/hostname',"
                            "];"
                            "attempts.forEach((f, i) => setTimeout(() => {"
                            "  try { f(); } catch (e) {} window.tried = i + 1; }, 100 * (i + 1)));"
                            "</script>",
                            "file:///vantrel/index.html");
  ASSERT_TRUE(pumpUntil([&] { return eval("window.tried") == std::optional<std::string>("8"); }));
  pumpUntil([] { return false; }, 500ms);
  EXPECT_EQ(eval("window.mark"), std::optional<std::string>("\"page\""));
  EXPECT_EQ(webkit_web_view_get_uri(view_), std::string("file:///vantrel/index.html"));
  EXPECT_TRUE(outside.empty());  // a script opens nothing outside either
  EXPECT_EQ(eval("String(document.getElementById('frame').contentDocument &&"
                 " document.getElementById('frame').contentDocument.body.textContent)"),
            std::optional<std::string>("\"\""));

  // Native code's own scripts cannot lead the view away to a file either.
  eval("location.href = 'file:///etc/hostname'");
  pumpUntil([] { return false; }, 300ms);
  EXPECT_EQ(eval("window.mark"), std::optional<std::string>("\"page\""));

  // Another fragment of the same page is no navigation away.
  eval("location.hash = 'settings'");
  EXPECT_TRUE(pumpUntil(
      [&] {
        return webkit_web_view_get_uri(view_) == std::string("file:///vantrel/index.html#settings");
      },
      5s));
  EXPECT_EQ(eval("window.mark"), std::optional<std::string>("\"page\""));

  // The DJ's own click on a web link opens it outside; the page stays.
  clickAt(GTK_WIDGET(view_), 20, 20);
  EXPECT_TRUE(pumpUntil([&] { return !outside.empty(); }, 5s));
  EXPECT_EQ(outside, std::vector<std::string>{"https://example.com/help"});
  EXPECT_EQ(eval("window.mark"), std::optional<std::string>("\"page\""));
}

// A web server on a loopback port of its own that answers every request with "ok" to any
// origin and counts the requests that reached it, until it goes.
class LoopbackServer {
 public:
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback server";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  int requests() const { return requests_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/sim"; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The request's head, for at most two seconds.
      std::string head;
      char buffer[4096];
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (head.find("\r\n\r\n") == std::string::npos &&
             std::chrono::steady_clock::now() < until) {
        pollfd in{client, POLLIN, 0};
        if (::poll(&in, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, size_t(n));
      }
      if (!head.empty()) ++requests_;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
          "Content-Length: 2\r\nConnection: close\r\n\r\nok";
      if (::send(client, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
        // the page gave up first: nothing to tell
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(WebView, ThePageReachesItsEndpointAndNoOtherWebAddress) {
  const fs::path dir = fs::temp_directory_path() / ("vantrel-network-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "local.js") << "window.fromFile = 'yes';";
  // The store's folder cannot be made (a file stands where its parent should be): the rules are
  // compiled in a folder of this run's own instead.
  std::ofstream(dir / "not-a-folder") << "x";
  NetworkFilter filter(content_, (dir / "not-a-folder" / "filters").string());
  const SettingsFile settings((dir / "settings.ini").string());
  PageSettings pageSettings(settings, filter);
  LoopbackServer a, b;
  ASSERT_NE(a.port(), 0);
  ASSERT_NE(b.port(), 0);

  // Before the page loads, the endpoint the settings file holds is put in force.
  ASSERT_TRUE(settings.saveSimilarityEndpoint(a.url()));
  std::optional<bool> applied;
  pageSettings.applyStored([&](bool ok) { applied = ok; });
  ASSERT_TRUE(pumpUntil([&] { return applied.has_value(); }));
  EXPECT_TRUE(*applied);
  load("<script src='local.js'></script>", "file://" + dir.string() + "/index.html");
  EXPECT_EQ(eval("window.fromFile"), std::optional<std::string>("\"yes\""))
      << "a file beside the page stays reachable";

  // What a fetch from the page got: the server's "ok", or "blocked".
  auto fetched = [&](const LoopbackServer& server) {
    eval("window.got = null; fetch('" + server.url() +
         "', {method: 'POST', body: 'library'}).then(r => r.text())"
         ".then(t => { window.got = t; }, () => { window.got = 'blocked'; }); 1");
    std::optional<std::string> got;
    pumpUntil([&] { return (got = eval("window.got")) != std::optional<std::string>("null"); });
    return nlohmann::json::parse(got.value_or("null")).dump();
  };

  struct Case {
    const char* name;
    std::string url;  // as the page sets it; the first row is the stored one
    bool applied;
    std::string endpoint;  // what the settings file holds afterwards ("" for no key)
    bool reachesA, reachesB;
  };
  const Case cases[] = {
      {"the stored endpoint", "", true, a.url(), true, false},
      {"changed to the other port", b.url(), true, b.url(), false, true},
      {"the same host by another name", "http://localhost:" + std::to_string(a.port()), true,
       "http://localhost:" + std::to_string(a.port()), false, false},
      {"not a web address: nothing changes", "file:///etc/passwd", false,
       "http://localhost:" + std::to_string(a.port()), false, false},
      {"back to the first", a.url(), true, a.url(), true, false},
      {"none", "", true, "", false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (i > 0) {
      applied.reset();
      pageSettings.setSimilarityEndpoint(c.url, [&](bool ok) { applied = ok; });
      ASSERT_TRUE(pumpUntil([&] { return applied.has_value(); }));
      EXPECT_EQ(*applied, c.applied);
    }
    EXPECT_EQ(settings.similarityEndpoint().value_or(""), c.endpoint);
    // At once: the very next request obeys the rules just applied, and a blocked one never
    // reaches the server.
    const int before[] = {a.requests(), b.requests()};
    EXPECT_EQ(fetched(a), c.reachesA ? "\"ok\"" : "\"blocked\"");
    EXPECT_EQ(fetched(b), c.reachesB ? "\"ok\"" : "\"blocked\"");
    EXPECT_EQ(a.requests() - before[0], c.reachesA ? 1 : 0);
    EXPECT_EQ(b.requests() - before[1], c.reachesB ? 1 : 0);
  }

  // A web socket to the endpoint's own host and port is another origin: blocked too.
  ASSERT_TRUE(settings.saveSimilarityEndpoint(a.url()));
  applied.reset();
  pageSettings.setSimilarityEndpoint(a.url(), [&](bool ok) { applied = ok; });
  ASSERT_TRUE(pumpUntil([&] { return applied.has_value(); }));
  const int before = a.requests();
  eval("window.socket = 'open'; var s = new WebSocket('ws://127.0.0.1:" + std::to_string(a.port()) +
       "/'); s.onerror = () => { window.socket = 'blocked'; }; 1");
  EXPECT_TRUE(pumpUntil(
      [&] { return eval("window.socket") == std::optional<std::string>("\"blocked\""); }, 5s));
  EXPECT_EQ(a.requests(), before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// What a fetch of `path` from the page gives: the text, or "!" when it failed.
// `inflate`: the answer is raw deflate, inflated by the page as its worker does.
std::string fetchFromPage(const std::function<std::optional<std::string>(const std::string&)>& eval,
                          const std::string& path, bool inflate = false) {
  const std::string text =
      inflate ? "new Response(r.body.pipeThrough(new DecompressionStream('deflate-raw'))).text()"
              : "r.text()";
  eval("window.got = undefined; fetch(" + nlohmann::json(path).dump() + ").then(r => r.ok ? " +
       text + " : '!', () => '!').then(t => { window.got = t; })");
  std::optional<std::string> got;
  pumpUntil(
      [&] {
        got = eval("window.got === undefined ? null : window.got");
        return got && *got != "null";
      },
      10s);
  return got && *got != "null" ? nlohmann::json::parse(*got).get<std::string>() : "(no answer)";
}

TEST_F(WebView, ThePageSchemeServesThePageFilesAndTheLibraryToItsViewAlone) {
  const fs::path dir = fs::temp_directory_path() / ("vantrel-scheme-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "page" / "sub");
  std::ofstream(dir / "page" / "index.html")
      << "<!doctype html><meta charset=utf-8><script>"
         "window.webkit.messageHandlers.dravio.postMessage(location.origin)</script>";
  std::ofstream(dir / "page" / "a.js") << "a script";
  std::ofstream(dir / "page" / "style.css") << "a style";
  std::ofstream(dir / "page" / "notes.txt") << "not a page file";
  std::ofstream(dir / "page" / ".hidden.js") << "hidden";
  std::ofstream(dir / "page" / "sub" / "b.js") << "in a folder";
  std::ofstream(dir / "secret.js") << "outside";
  fs::create_symlink(dir / "secret.js", dir / "page" / "link.js");
  ASSERT_EQ(::mkfifo((dir / "page" / "fifo.js").c_str(), 0600), 0);

  PageScheme scheme(webkit_web_context_get_default(), (dir / "page").string());
  scheme.serve(view_);
  webkit_web_view_load_uri(view_, PageScheme::uri("index.html").c_str());
  ASSERT_TRUE(pumpUntil([&] { return !messages_.empty(); })) << "the page did not load";
  EXPECT_EQ(messages_[0], "\"vantrel://page\"") << "the page has an origin of its own";

  auto evaluate = [&](const std::string& script) { return eval(script); };
  EXPECT_EQ(fetchFromPage(evaluate, "a.js"), "a script");
  EXPECT_EQ(fetchFromPage(evaluate, "style.css"), "a style");
  // Nothing else: no other kind of file, no hidden one, nothing in a folder or through a link,
  // no way out of the folder, no other host; a FIFO answers at once.
  for (const char* path :
       {"notes.txt", ".hidden.js", "sub/b.js", "link.js", "fifo.js", "../secret.js",
        "%2e%2e/secret.js", "..%2fsecret.js", "vantrel://other/a.js", "library/1"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetchFromPage(evaluate, path), "!");
  }

  // The library: the one put out last, fetched once, deflated. Past 4 MB it is deflated in
  // pieces, which the page inflates as one.
  const std::string older = scheme.offer(std::make_shared<const std::string>(R"({"n":1})"));
  std::string big;
  for (std::uint64_t k = 0; big.size() < (std::size_t{9} << 20); ++k) {
    big += std::to_string(k * 7919) + ",";
  }
  const std::string newer = scheme.offer(std::make_shared<const std::string>(big));
  EXPECT_NE(older, newer);
  EXPECT_EQ(newer.rfind("library/", 0), 0u) << newer;
  EXPECT_EQ(fetchFromPage(evaluate, older, true), "!");
  EXPECT_EQ(fetchFromPage(evaluate, newer, true), big);
  EXPECT_EQ(fetchFromPage(evaluate, newer, true), "!") << "fetched once";
  const std::string small = scheme.offer(std::make_shared<const std::string>("caf\xc3\xa9"));
  EXPECT_EQ(fetchFromPage(evaluate, small, true), "caf\xc3\xa9");
  EXPECT_EQ(*PageScheme::deflated(""), std::string("\x03\x00", 2)) << "an empty final block";

  // Another view gets nothing of it, not even the page.
  WebKitWebView* other = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(other);
  bool failed = false;
  g_signal_connect(other, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                  gpointer flag) noexcept -> gboolean {
                     *static_cast<bool*>(flag) = true;
                     return FALSE;
                   }),
                   &failed);
  webkit_web_view_load_uri(other, PageScheme::uri("index.html").c_str());
  EXPECT_TRUE(pumpUntil([&] { return failed; })) << "another view loaded the page";
  g_signal_handlers_disconnect_by_data(other, &failed);
  g_object_unref(other);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
