#pragma once

// The application: owns the panel, the web view and the one Bridge for the whole run.

#include <webkit2/webkit2.h>

#include <memory>

#include "app/page_settings.h"
#include "app/panel_shaper.h"
#include "app/services.h"
#include "bridge/bridge.h"
#include "platform/gtk/floating_panel.h"
#include "platform/gtk/main_queue.h"
#include "platform/gtk/network_filter.h"
#include "platform/gtk/page_scheme.h"
#include "platform/gtk/settings_file.h"
#include "platform/gtk/web_page.h"
#include "platform/soup/feed_server_soup.h"
#include "platform/tesseract/lazy_recognizer.h"
#include "platform/x11/key_sink_x11.h"
#include "platform/x11/window_source.h"
#include "platform/x11/workspace_x11.h"
#ifdef VANTREL_TEST_HOOK
#include "platform/gtk/test_hook.h"
#endif

namespace vantrel {

class AppDelegate {
 public:
  AppDelegate();
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // Builds the web view and the panel, loads the page, shows the panel, starts watching.
  void setUpPanel();
  // Closes the panel and its web view once the main loop has ended.
  void closePanel();
  // Once the main loop has ended: stops the background work (a polling pass, a load, the index
  // build), serves the main-queue hops it is waiting in and joins its threads. After this no
  // background task runs, so the delegate can go.
  void finishWork();

 private:
  void startWatching();
  // Loads the page once its network rules are in force and its address is known.
  void loadPageWhenReady();

  // Services the bridge works through; they outlive it.
  GlibMainQueue mainQueue_;
  X11Workspace workspace_;
  X11KeySink keys_;
  X11WindowSource windows_;
  LazyRecognizer recognizer_;
  std::unique_ptr<ScreenReaderPort> screen_;
  SettingsFile settings_;
  Services services_;

  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<LoadPort> loader_;

  std::unique_ptr<NetworkFilter> filter_;
  std::unique_ptr<PageSettings> pageSettings_;
  std::unique_ptr<FeedServer> feedServer_;  // listens only while the DJ has the feed on
  bool filterSettled_ = false;              // the start-up rules are in force, or could not be
  std::string pageUri_;                     // the page to load; empty once loaded
  // The page's address space (vantrel://page/), also where the library is put out for it.
  std::shared_ptr<PageScheme> scheme_;

  WebKitWebView* web_ = nullptr;  // held by the panel's window
  std::shared_ptr<WebKitPage> page_;
  std::shared_ptr<PageView> pageView_;  // what the bridge evaluates through: page_, or a log
                                        // around it
  std::unique_ptr<FloatingPanel> panel_;
  std::shared_ptr<PanelShaper> shaper_;
#ifdef VANTREL_TEST_HOOK
  std::unique_ptr<TestHook> testHook_;
#endif
};

}  // namespace vantrel
