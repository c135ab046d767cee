// The web view pieces of the platform layer in a real WebKitGTK view: messages posted to the
// handler, scripts evaluated with their answers, and the file chooser behind file inputs.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/web_page.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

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

  void load(const std::string& html) {
    webkit_web_view_load_html(view_, html.c_str(), "file:///");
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

}  // namespace
}  // namespace vantrel
