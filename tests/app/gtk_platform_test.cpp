// The GTK and X11 implementations of the seam, on a real (virtual) display.

// GoogleTest first: Xlib's macros (None, Bool, ...) would spoil its templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/panel_shaper.h"
#include "platform/gtk/floating_panel.h"
#include "platform/gtk/main_queue.h"
#include "platform/gtk/settings_file.h"
#include "platform/x11/workspace_x11.h"
#include "support/glib_pump.h"

namespace vantrel {

void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantrel::testing::pumpUntil;

void pump(std::chrono::milliseconds for_) {
  const auto until = std::chrono::steady_clock::now() + for_;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

fs::path tempFolder(const char* name) {
  fs::path p = fs::temp_directory_path() /
               (std::string("vantrel-app-") + name + "-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

class Gtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    XInitThreads();
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
};

TEST_F(Gtk, MainQueuePostRunsLaterInOrderAndSyncWaits) {
  GlibMainQueue queue;
  std::vector<int> order;
  queue.post([&] { order.push_back(1); });
  queue.post([] { throw std::runtime_error("a failing task stays on its side of the loop"); });
  queue.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty()) << "post ran at once";
  pump(50ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // From the main thread, sync runs at once.
  bool ran = false;
  queue.sync([&] { ran = true; });
  EXPECT_TRUE(ran);

  // From another thread, sync returns only after the main loop ran the work.
  std::atomic<bool> done{false};
  std::thread::id where;
  std::thread worker([&] {
    queue.sync([&] { where = std::this_thread::get_id(); });
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done) << "sync returned before the main loop ran";
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done && std::chrono::steady_clock::now() < until) pump(10ms);
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(SettingsFile, OwnerAndPanelFrame) {
  const fs::path dir = tempFolder("settings");
  const std::string path = (dir / "vantrel/settings.ini").string();
  SettingsFile settings(path);
  EXPECT_EQ(settings.ownerAccountName(), std::nullopt);  // no file: nobody owns it
  EXPECT_EQ(settings.panelFrame(), std::nullopt);

  fs::create_directories(dir / "vantrel");
  std::ofstream(path) << "# mine\n[Vantrel]\nownerAccountName=dj\n";
  EXPECT_EQ(settings.ownerAccountName(), std::optional<std::string>("dj"));

  ASSERT_TRUE(settings.savePanelFrame({10, 20, 900, 250}));
  EXPECT_EQ(settings.panelFrame(), (SavedFrame{10, 20, 900, 250}));
  EXPECT_EQ(settings.ownerAccountName(), std::optional<std::string>("dj")) << "other keys kept";

  std::ofstream(path) << "[VantrelPanel]\nx=1\ny=2\nwidth=wide\nheight=3\n";
  EXPECT_EQ(settings.panelFrame(), std::nullopt);

  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  EXPECT_EQ(SettingsFile::defaultPath(), path);
  fs::remove_all(dir);
}

// More drives for the library: absolute paths only, each once, at most the cap, GKeyFile's
// escapes undone (a ";" inside a name is written "\;").
TEST(SettingsFile, LibraryFolders) {
  const fs::path dir = tempFolder("folders");
  const std::string path = (dir / "vantrel/settings.ini").string();
  SettingsFile settings(path);
  EXPECT_TRUE(settings.libraryFolders().empty());  // no file
  fs::create_directories(dir / "vantrel");
  struct Case {
    const char* line;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"libraryFolders=/srv/music;/home/dj/Gig drive;", {"/srv/music", "/home/dj/Gig drive"}},
      {"libraryFolders=relative/disk;;~/Music;/mnt/a;/mnt/a;/mnt/b\\;c", {"/mnt/a", "/mnt/b;c"}},
      {"libraryFolders=", {}},
      {"other=/mnt/a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(path) << "[Vantrel]\n" << c.line << "\n";
    EXPECT_EQ(settings.libraryFolders(), c.folders);
  }
  std::string many = "[Vantrel]\nlibraryFolders=";
  for (int i = 0; i < 40; ++i) many += "/mnt/d" + std::to_string(i) + ";";
  std::ofstream(path) << many << "\n";
  const auto capped = settings.libraryFolders();
  ASSERT_EQ(capped.size(), SettingsFile::kMaxLibraryFolders);
  EXPECT_EQ(capped.back(), "/mnt/d31");
  fs::remove_all(dir);
}

// The feed's keys: read as written (the core checks them), a wrong type gives the default, and a
// save keeps the other keys and gives back what it was handed, template braces and all.
TEST(SettingsFile, FeedSettings) {
  const fs::path dir = tempFolder("feed");
  const std::string path = (dir / "vantrel/settings.ini").string();
  SettingsFile settings(path);
  EXPECT_EQ(settings.feedSettings(), FeedSettings{});

  fs::create_directories(dir / "vantrel");
  std::ofstream(path) << "[Vantrel]\nownerAccountName=dj\nonAirFeed=true\nonAirPort=80\n"
                         "onAirHold=lots\nonAirBlendLimit=90.5\nonAirLocalNetwork=maybe\n"
                         "onAirFolder=/tmp/obs\n";
  FeedSettings read = settings.feedSettings();
  EXPECT_TRUE(read.enabled);
  EXPECT_EQ(read.port, 80);  // kept as written: refusing it is the core's part
  EXPECT_EQ(read.hold, FeedSettings{}.hold);
  EXPECT_EQ(read.blendLimit, 90.5);
  EXPECT_FALSE(read.localNetwork);
  EXPECT_EQ(read.folder, "/tmp/obs");
  EXPECT_EQ(read.textTemplate, FeedSettings{}.textTemplate);

  std::ofstream(path) << "[Vantrel]\nonAirPort=17380.5\n";
  EXPECT_EQ(settings.feedSettings().port, -1) << "a fraction is no port";

  FeedSettings s;
  s.enabled = true;
  s.port = 4000;
  s.localNetwork = true;
  s.hold = 7.5;
  s.blendLimit = 45;
  s.folder = "/home/dj/stream text";
  s.textTemplate = "{{{artist}}} \u2014 {{title}} # [x]=1 \\n";
  std::ofstream(path) << "# mine\n[Vantrel]\nownerAccountName=dj\n";
  ASSERT_TRUE(settings.saveFeedSettings(s));
  EXPECT_EQ(settings.feedSettings(), s);
  EXPECT_EQ(settings.ownerAccountName(), std::optional<std::string>("dj")) << "other keys kept";
  fs::remove_all(dir);
}

// Runs `work` on a thread of its own and waits at most ten seconds for it: a read that blocks
// (a FIFO with no writer) fails the test instead of hanging the suite. The FIFO at `fifo` is then
// opened for writing and closed, as often as needed, which ends each blocked open and read.
bool finishesInTime(const std::function<void()>& work, const fs::path& fifo) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool inTime = finished.wait_for(10s) == std::future_status::ready;
  for (int i = 0; i < 600 && finished.wait_for(50ms) != std::future_status::ready; ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  if (finished.wait_for(0s) == std::future_status::ready) {
    worker.join();
  } else {
    worker.detach();  // stuck for good: the test has failed, the process ends with it
  }
  return inTime;
}

// Counts the times a file named `name` in `folder` was written in place or put there by a rename.
class FileWrites {
 public:
  FileWrites(const fs::path& folder, std::string name)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  }
  ~FileWrites() { ::close(fd_); }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  // Writes since the last call.
  int take() {
    int writes = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len > 0 && name_ == event->name) ++writes;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return writes;
  }

 private:
  int fd_;
  std::string name_;
};

// Whatever stands at the settings path, reading it never blocks and never takes more than the
// cap; anything but a regular file within the cap is ignored with one line on standard error,
// and the next save puts a regular file in its place.
TEST(SettingsFile, OnlyARegularFileWithinTheCapIsReadAndTheNextSaveReplacesIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "it is a FIFO, not a regular file"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "it is a folder, not a regular file"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       "it is a device, not a regular file"},
      {"a file over the cap",
       [](const fs::path& p) {
         std::ofstream(p) << "[Vantrel]\nownerAccountName=dj\n#"
                          << std::string(SettingsFile::kMaxBytes, 'x') << "\n";
       },
       "it is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tempFolder("refused");
    const fs::path path = dir / "settings.ini";
    c.make(path);
    const SettingsFile settings(path.string());
    std::optional<std::string> owner = "?";
    std::optional<SavedFrame> frame = SavedFrame{};
    bool saved = false;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(finishesInTime(
        [&] {
          owner = settings.ownerAccountName();
          frame = settings.panelFrame();
          saved = settings.savePanelFrame({10, 20, 900, 250});
        },
        path))
        << "reading the settings blocked";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vantrel: ignoring the settings file " +
                                                            path.string() + ": " + c.reason +
                                                            "; it is replaced at the next save\n")
        << "one line, however often it is read";
    EXPECT_EQ(owner, std::nullopt);
    EXPECT_EQ(frame, std::nullopt);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(settings.panelFrame(), (SavedFrame{10, 20, 900, 250}));
    EXPECT_EQ(settings.ownerAccountName(), std::nullopt) << "keys of a refused file are not kept";
    EXPECT_LT(fs::file_size(path), 1024u);
    fs::remove_all(dir);
  }
}

// A settings file kept elsewhere behind a link is read and written through the link, which stays.
TEST(SettingsFile, ALinkToARegularFileIsFollowedAndKept) {
  const fs::path dir = tempFolder("link");
  fs::create_directories(dir / "dotfiles");
  fs::create_directories(dir / "vantrel");
  const fs::path real = dir / "dotfiles" / "vantrel.ini";
  const fs::path path = dir / "vantrel" / "settings.ini";
  std::ofstream(real) << "# mine\n[Vantrel]\nownerAccountName=dj\n";
  fs::permissions(real, fs::perms(0640));
  fs::create_symlink("../dotfiles/vantrel.ini", path);
  const SettingsFile settings(path.string());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(settings.ownerAccountName(), std::optional<std::string>("dj"));
  ASSERT_TRUE(settings.savePanelFrame({10, 20, 900, 250}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(fs::read_symlink(path), "../dotfiles/vantrel.ini");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640)) << "the file keeps its permissions";
  EXPECT_EQ(settings.panelFrame(), (SavedFrame{10, 20, 900, 250}));
  std::ifstream in(real);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("# mine"), std::string::npos);
  EXPECT_NE(text.find("ownerAccountName=dj"), std::string::npos);
  fs::remove_all(dir);
}

TEST(SettingsFile, ASaveThatChangesNothingWritesNothing) {
  const fs::path dir = tempFolder("unchanged");
  const SettingsFile settings((dir / "settings.ini").string());
  FileWrites writes(dir, "settings.ini");
  struct Step {
    const char* name;
    std::function<bool()> save;
    int writes;
  };
  const Step steps[] = {
      {"a frame",
       [&] {
         return settings.savePanelFrame({10, 20, 900, 250});
       },
       1},
      {"the same frame",
       [&] {
         return settings.savePanelFrame({10, 20, 900, 250});
       },
       0},
      {"another frame",
       [&] {
         return settings.savePanelFrame({11, 20, 900, 250});
       },
       1},
      {"an endpoint", [&] { return settings.saveSimilarityEndpoint("https://m.example/"); }, 1},
      {"the same endpoint", [&] { return settings.saveSimilarityEndpoint("https://m.example/"); },
       0},
      {"no endpoint", [&] { return settings.saveSimilarityEndpoint(""); }, 1},
      {"still none", [&] { return settings.saveSimilarityEndpoint(""); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(step.save());
    EXPECT_EQ(writes.take(), step.writes);
  }
  EXPECT_EQ(settings.panelFrame(), (SavedFrame{11, 20, 900, 250}));
  EXPECT_EQ(settings.similarityEndpoint(), std::nullopt);
  ASSERT_TRUE(settings.saveSimilarityEndpoint("https://m.example/"));
  EXPECT_EQ(settings.similarityEndpoint(), std::optional<std::string>("https://m.example/"));
  fs::remove_all(dir);
}

TEST_F(Gtk, PanelFrameInBottomLeftCoordinates) {
  const fs::path dir = tempFolder("panel");
  SettingsFile settings((dir / "settings.ini").string());
  FloatingPanel panel(settings, gtk_label_new("page"));
  panel.show();
  pump(200ms);

  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  const auto visible = panel.visibleFrame();
  ASSERT_TRUE(visible);
  EXPECT_EQ(*visible, (Rect{0, 0, double(area.width), double(area.height)}));

  // The slim shape sits 8 points above the bottom edge: in GDK's terms, near the bottom.
  panel.setFrame({100, 8, 900, 250}, true);
  pump(300ms);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(panel.window(), &x, &y);
  gtk_window_get_size(panel.window(), &w, &h);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, area.height - 8 - 250);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 250);
  EXPECT_EQ(panel.frame(), (Rect{100, 8, 900, 250}));

  // Moves and resizes are saved (within a second), and a new panel starts where the last one was.
  pumpUntil([&] { return settings.panelFrame() == SavedFrame{100, area.height - 258, 900, 250}; });
  EXPECT_EQ(settings.panelFrame(), (SavedFrame{100, area.height - 258, 900, 250}));
  EXPECT_EQ(gtk_window_get_title(panel.window()), std::string("Vantrel"));
  EXPECT_EQ(gtk_window_get_type_hint(panel.window()), GDK_WINDOW_TYPE_HINT_UTILITY);
  EXPECT_FALSE(gtk_window_get_focus_on_map(panel.window()));
  fs::remove_all(dir);
}

TEST_F(Gtk, TheSavedFrameIsKnownBeforeShowingAndALastMoveIsSavedOnClose) {
  const fs::path dir = tempFolder("saved");
  SettingsFile settings((dir / "settings.ini").string());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  ASSERT_TRUE(settings.savePanelFrame({300, 200, 700, 300}));
  {
    FloatingPanel panel(settings, gtk_label_new("page"));
    // Start-up shapes the panel before it is shown: its frame (and so the screen it is measured
    // against) is the saved one already.
    EXPECT_EQ(panel.frame(), (Rect{300, double(screen.y + screen.height - 500), 700, 300}));
    ASSERT_TRUE(panel.visibleFrame());
    panel.show();
    pump(600ms);

    // Moved, and the program quits before the save settles.
    panel.setFrame({150, 40, 640, 320}, false);
    pump(80ms);
    EXPECT_EQ(settings.panelFrame()->x, 300) << "saved before the move settled";
  }
  EXPECT_EQ(settings.panelFrame(),
            (SavedFrame{150, screen.y + screen.height - 40 - 320, 640, 320}));
  fs::remove_all(dir);
}

// The window system sends configure events for much besides a move (showing, restacking): a
// frame that did not change is not written, and a burst of moves writes once, the last frame.
TEST_F(Gtk, APanelMoveWritesOnlyAChangedFrameAtMostOnceASecond) {
  const fs::path dir = tempFolder("moves");
  SettingsFile settings((dir / "settings.ini").string());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle screen;
  gdk_monitor_get_geometry(monitor, &screen);
  const int bottom = screen.y + screen.height;
  ASSERT_TRUE(settings.savePanelFrame({300, 200, 700, 300}));
  FileWrites writes(dir, "settings.ini");
  {
    FloatingPanel panel(settings, gtk_label_new("page"));
    panel.show();
    pump(1500ms);
    EXPECT_EQ(writes.take(), 0) << "the restored frame was written again";

    // Three moves within one second, each well after the last one's configure event.
    panel.setFrame({100, 40, 640, 320}, false);
    pump(400ms);
    panel.setFrame({120, 40, 640, 320}, false);
    pump(400ms);
    panel.setFrame({140, 60, 600, 300}, false);
    pumpUntil([&] { return settings.panelFrame() == SavedFrame{140, bottom - 360, 600, 300}; });
    pump(1200ms);
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(settings.panelFrame(), (SavedFrame{140, bottom - 360, 600, 300}));
  }
  EXPECT_EQ(writes.take(), 0) << "nothing was left to save when the panel went";
  fs::remove_all(dir);
}

// A screen change (here: the signal GDK sends when monitors come and go) pulls a panel that
// ended up off screen back inside with its margin.
TEST_F(Gtk, ScreenChangePullsThePanelBackOnScreen) {
  const fs::path dir = tempFolder("screen");
  SettingsFile settings((dir / "settings.ini").string());
  FloatingPanel panel(settings, gtk_label_new("page"));
  PanelShaper shaper(&panel);
  int changes = 0;
  panel.onScreenChange([&] {
    ++changes;
    shaper.keepOnScreen();
  });
  panel.show();
  pump(200ms);
  const Rect visible = *panel.visibleFrame();
  panel.setFrame({visible.maxX() + 200, 8, 900, 250}, true);
  pump(300ms);
  ASSERT_EQ(panel.frame().x, visible.maxX() + 200);

  g_signal_emit_by_name(gtk_widget_get_screen(GTK_WIDGET(panel.window())), "monitors-changed");
  pump(300ms);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(panel.frame(), (Rect{visible.maxX() - 908, 8, 900, 250}));
  fs::remove_all(dir);
}

// Top-level windows made by hand with the properties a window manager and toolkits set.
class FakeClients {
 public:
  FakeClients() : d_(XOpenDisplay(nullptr)) {}
  ~FakeClients() {
    if (!d_) return;
    XDeleteProperty(d_, DefaultRootWindow(d_), atom("_NET_CLIENT_LIST"));
    XDeleteProperty(d_, DefaultRootWindow(d_), atom("_NET_ACTIVE_WINDOW"));
    for (Window w : windows_) XDestroyWindow(d_, w);
    XCloseDisplay(d_);
  }
  Display* display() { return d_; }
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  Window make(long pid, const char* gtkId, const char* wmClass, const char* title) {
    Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 50, 50, 0, 0, 0);
    XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (gtkId) {
      XChangeProperty(d_, w, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(gtkId), int(strlen(gtkId)));
    }
    if (wmClass) {
      XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(wmClass)};
      XSetClassHint(d_, w, &hint);
    }
    XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    XMapWindow(d_, w);
    windows_.push_back(w);
    return w;
  }
  void setList(const char* name, std::vector<Window> list) {
    std::vector<long> ids(list.begin(), list.end());
    XChangeProperty(d_, DefaultRootWindow(d_), atom(name), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(ids.data()), int(ids.size()));
    XSync(d_, False);
  }

 private:
  Display* d_;
  std::vector<Window> windows_;
};

TEST(X11Workspace, ApplicationsInTheSystemsOrder) {
  FakeClients x;
  ASSERT_TRUE(x.display());
  const Window serato = x.make(4242, "com.serato.seratodj", "Com.serato.seratodj", "Serato DJ Pro");
  const Window second = x.make(4242, "com.serato.seratodj", nullptr, "Library");
  const Window term = x.make(77, nullptr, "XTerm", "dj@booth: ~");
  const Window bare = x.make(78, nullptr, nullptr, "");
  XSync(x.display(), False);

  X11Workspace workspace;
  // No window manager yet: the mapped top-levels, as the server stacks them.
  auto apps = workspace.runningApplications();
  std::vector<int32_t> pids;
  for (const auto& a : apps) {
    if (a.pid != getpid()) pids.push_back(a.pid);  // this test's own GTK windows may be there
  }
  EXPECT_EQ(pids, (std::vector<int32_t>{4242, 77, 78}));

  // With the window manager's list: its order, one entry per process.
  x.setList("_NET_CLIENT_LIST", {term, bare, second, serato});
  apps = workspace.runningApplications();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].pid, 77);
  EXPECT_EQ(apps[0].bundleId, std::optional<std::string>("XTerm"));  // WM_CLASS class
  EXPECT_EQ(apps[1].pid, 78);
  EXPECT_EQ(apps[1].bundleId, std::nullopt);  // no identifier at all
  EXPECT_EQ(apps[2].pid, 4242);
  EXPECT_EQ(apps[2].bundleId, std::optional<std::string>("com.serato.seratodj"));
  EXPECT_EQ(apps[2].name, "Library");  // the title of its first listed window

  x.setList("_NET_ACTIVE_WINDOW", {serato});
  auto front = workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 4242);
  EXPECT_EQ(front->name, "Serato DJ Pro");

  // Without a window manager's answer: the window holding the input focus.
  XDeleteProperty(x.display(), DefaultRootWindow(x.display()), x.atom("_NET_ACTIVE_WINDOW"));
  XSetInputFocus(x.display(), term, RevertToParent, CurrentTime);
  XSync(x.display(), False);
  front = workspace.frontmostApplication();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, 77);
}

}  // namespace
}  // namespace vantrel
