#include "app/app_delegate.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/page_location.h"
#include "app/page_log.h"
#include "loader/deck_loader.h"
#include "loader/library_index.h"
#include "onair/event_log.h"
#include "platform/gtk/page_storage_carry.h"
#include "platform/posix/atomic_text_files.h"
#include "platform/task_pool.h"
#include "screen/screen_reader.h"

namespace vantrel {
namespace {

// How long start-up waits for the page's network rules before going on; should they take
// longer, the page loads when they come.
constexpr gint64 kFilterWait = 2 * G_TIME_SPAN_SECOND;

bool fileExists(const std::string& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR);
}

// The watch timer's state: the bridge, held weakly, and the one-shot pass the on-air feed
// asked for, if any.
struct Watch {
  std::weak_ptr<Bridge> bridge;
  guint source = 0;
  guint due = 0;
};

gboolean watchTick(gpointer data) noexcept {
  auto* watch = static_cast<Watch*>(data);
  try {
    if (auto bridge = watch->bridge.lock()) bridge->startPassIfIdle();
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

gboolean dueTick(gpointer data) noexcept {
  auto* watch = static_cast<Watch*>(data);
  watch->due = 0;
  try {
    if (auto bridge = watch->bridge.lock()) bridge->passSoon();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

AppDelegate::AppDelegate()
    : recognizer_(LazyRecognizer::modulesFor(programFolder())),
      screen_(std::make_unique<ScreenReader>(windows_, recognizer_)),
      settings_(SettingsFile::defaultPath()) {
  // The library's further drives are read once, at start, as the other settings keys are.
  std::vector<std::filesystem::path> libraryFolders;
  for (const std::string& folder : settings_.libraryFolders()) libraryFolders.emplace_back(folder);
  bridge_ = Bridge::make({mainQueue_, services_.pool, workspace_, *screen_, services_.discovery,
                          nullptr, services_.stop.get_token(), std::move(libraryFolders)});
  // Asked on the main thread, where closePanel drops the panel: no panel is never the key
  // window. The delegate outlives every load (finishWork joins the pool).
  auto panelIsKey = [this] { return panel_ != nullptr && panel_->isKey(); };
  // The loader looks at the decks before keys that could touch one.
  auto playNow = [screen = screen_.get()](int32_t pid, double maxAge) {
    return screen->playStateNow(pid, maxAge).play;
  };
  loader_ = std::make_unique<DeckLoader>(LoaderPorts{
      mainQueue_, services_.pool, services_.library, workspace_, workspace_, keys_, panelIsKey,
      static_cast<int32_t>(::getpid()), services_.stop.get_token(), playNow});
  bridge_->setLoadPort(loader_.get());
}

AppDelegate::~AppDelegate() {
  closePanel();
  finishWork();
}

void AppDelegate::closePanel() {
  bridge_->setSettingsPort(nullptr);
  bridge_->onAir().disconnect();
  feedServer_.reset();
#ifdef VANTREL_TEST_HOOK
  testHook_.reset();
#endif
  bridge_->web.reset();
  bridge_->panel.reset();
  panel_.reset();
  web_ = nullptr;  // went with the panel's window
}

void AppDelegate::finishWork() {
  services_.stop.request_stop();
  bridge_->timer.reset();  // no tick starts another pass
  finishPool(services_.pool);
}

void AppDelegate::setUpPanel() {
  // The page is served from its own address space, where its worker also fetches the library.
  // Without a page the panel stays empty.
  const auto index = findPage(programFolder(), fileExists);
  if (index) {
    gchar* folder = g_path_get_dirname(index->c_str());
    scheme_ = std::make_shared<PageScheme>(webkit_web_context_get_default(), folder);
    g_free(folder);
    bridge_->setLibraryOutlet(scheme_);
    // What the page kept while it was loaded from a file URL, handed to it once under its own
    // address (the storage of each origin is its own).
    bridge_->setPageCarry(
        std::make_shared<WebKitStorageCarry>(WebKitStorageCarry::localStorageFolder()));
  }
  // The library is read while the web view starts, for the page's first "ready".
  bridge_->prefetchLibrary();

  // The script channel: messages posted to "dravio" go to the bridge.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::weak_ptr<Bridge> weakBridge = bridge_;
  registerMessageHandler(content, "dravio", [weakBridge](const std::string& body) {
    if (auto bridge = weakBridge.lock()) bridge->handleMessageText(body);
  });

  // Whether the DJ at this login owns the program; the page sees it before its scripts run.
  const auto ownerName = settings_.ownerAccountName();
  const bool owner = ownerName && *ownerName == g_get_user_name();
  const std::string ownerScript =
      std::string("window.VT_MAC_OWNER = ") + (owner ? "true" : "false") + ";";
  WebKitUserScript* script =
      webkit_user_script_new(ownerScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
#ifdef VANTREL_TEST_HOOK
  // Development and test builds only: the packaged program has no hook at all.
  auto hookFolder = TestHook::folderFromEnvironment();
  if (hookFolder) TestHook::addRecorder(content);
#endif

  // The web view, drawn without a background so the panel's colour shows through. It draws
  // without the GPU: the page is text and a list in a small panel, which the CPU draws at once,
  // while bringing up GL in the web process delays the first page by a tenth of a second or
  // more, and the GPU stays Serato's.
  WebKitSettings* webSettings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(webSettings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  web_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                      "settings", webSettings, nullptr));
  g_object_unref(webSettings);
  // The page reaches no web address but its similarity endpoint's origin, from its first
  // request on: the rules compile while the rest is set up, and the page loads once they hold.
  // (Started after the view is made: the first compile then takes less of the main thread.)
  filter_ = std::make_unique<NetworkFilter>(content, NetworkFilter::defaultStoreFolder());
  pageSettings_ = std::make_unique<PageSettings>(settings_, *filter_);
  pageSettings_->applyStored([this](bool applied) {
    if (!applied) {
      std::cerr << "vantrel: the page's network rules could not be put in place\n" << std::flush;
    }
    filterSettled_ = true;
    loadPageWhenReady();
  });
  bridge_->setSettingsPort(pageSettings_.get());
  // The on-air feed: the model runs from the first pass; the server listens only once the DJ
  // has turned the feed on (settings file or page).
  feedServer_ = makeSoupFeedServer();
  bridge_->onAir().connect({feedServer_.get(), std::make_shared<AtomicTextFiles>(),
                            pageSettings_.get(), onair::defaultDataFolder(),
                            xdgFolder("XDG_CONFIG_HOME", ".config") + "/vantrel/overlays"});
  g_object_unref(content);
  gtk_widget_set_size_request(GTK_WIDGET(web_), 320, 200);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(web_, &clear);

  // The bridge evaluates its scripts there; file inputs get the native chooser.
  page_ = std::make_shared<WebKitPage>(web_);
  pageView_ = page_;
  if (const auto logPath = PageLog::pathFromEnvironment()) {
    pageView_ = std::make_shared<PageLog>(pageView_, *logPath);
  }
  bridge_->web = pageView_;
  serveFileInputs(web_);

  // The panel, its frame restored from and saved to the settings file.
  panel_ = std::make_unique<FloatingPanel>(settings_, GTK_WIDGET(web_));
  panel_->onClose([] { gtk_main_quit(); });

  // The panel kept on screen, then given the slim shape; the bridge's "size" messages reshape
  // it later.
  shaper_ = std::make_shared<PanelShaper>(panel_.get(), panel_->restored());
  shaper_->keepOnScreen();
  bridge_->panel = shaper_;
  shaper_->applySize("slim");

  // Moved back on screen whenever the screens change (a monitor unplugged, a resolution
  // change), so the panel never ends up out of reach.
  std::weak_ptr<PanelShaper> weakShaper = shaper_;
  panel_->onScreenChange([weakShaper] {
    if (auto shaper = weakShaper.lock()) shaper->keepOnScreen();
  });

  // The page, with the fragment "dj", from its own address space, served to this view
  // alone. (A file URL gives the page no origin, and with it no worker.)
  if (scheme_) {
    scheme_->serve(web_);
    pageUri_ = PageScheme::uri("index.html") + "#dj";
    keepToPage(web_, pageUri_);  // no other document ever gets the bridge
    // The rules compiled while the view was made, but their answer waits in the main loop:
    // taken here, the page starts loading now rather than after the panel is shown.
    const gint64 until = g_get_monotonic_time() + kFilterWait;
    while (!filterSettled_ && g_get_monotonic_time() < until) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
    }
    loadPageWhenReady();
  }
#ifdef VANTREL_TEST_HOOK
  if (hookFolder) testHook_ = std::make_unique<TestHook>(std::move(*hookFolder), *page_);
#endif

  // The panel shown, then the watch timer and the loader's library index started.
  panel_->show();
  startWatching();
}

void AppDelegate::loadPageWhenReady() {
  if (!filterSettled_ || pageUri_.empty() || !web_) return;
  webkit_web_view_load_uri(web_, std::exchange(pageUri_, {}).c_str());
}

void AppDelegate::startWatching() {
  // The watch timer: a pass every 3 seconds unless one is running. Kept in the bridge's
  // `timer` field until the run finishes (finishWork).
  auto watch = std::shared_ptr<Watch>(new Watch{bridge_}, [](Watch* w) {
    if (w->source) g_source_remove(w->source);
    if (w->due) g_source_remove(w->due);
    delete w;
  });
  guint interval = 3000;
#ifdef VANTREL_TEST_HOOK
  // Development and test builds only: the end-to-end runs watch faster than a DJ's program.
  if (const char* ms = g_getenv("VANTREL_TEST_WATCH_MS")) {
    const long asked = std::strtol(ms, nullptr, 10);
    if (asked >= 100 && asked <= 3000) interval = guint(asked);
  }
#endif
  watch->source = g_timeout_add(interval, watchTick, watch.get());
  // A hold that ends between two ticks is confirmed when it ends, not up to a tick later; the
  // latest request stands (each pass asks anew). A few milliseconds past the moment, so the
  // pass's time is not a hair before it.
  bridge_->setPassLater([weak = std::weak_ptr<Watch>(watch)](double delay) {
    auto w = weak.lock();
    if (!w) return;
    if (w->due) g_source_remove(w->due);
    const double ms = std::min(delay, 3600.0) * 1000 + 20;
    w->due = g_timeout_add(static_cast<guint>(ms), dueTick, w.get());
  });
  bridge_->timer = watch;

  // Build the loader's library index now, so the first load request finds it ready.
  services_.pool.async(QoS::Utility, [this] { SeratoDB::assets(services_.library); });
}

}  // namespace vantrel
