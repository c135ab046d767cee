// The on-air feed end to end: the deck simulator plays a scripted set of 20 transitions (the next
// track loaded while one plays, sometimes previewed for 3 s, a blend, the outgoing deck stopped)
// while the program watches it. After each transition the feed's /now, a WebSocket listener,
// the text file and the overlay page in a real WebKit view must name the new track, and no
// preview may ever show. The run also prints the latencies: from the model's event to the text
// file renamed and to the WebSocket frame received, and from the outgoing deck's stop to the
// event.

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_runner.h"
#include "fixture.h"

namespace vantrel::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr double kHold = 3;     // seconds: the feed's shortest hold
constexpr double kWatch = 0.5;  // seconds between passes (test builds only)
constexpr int kTransitions = 20;

double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

uint16_t freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  const uint16_t port = ntohs(at.sin_port);
  close(fd);
  return port;
}

// GET `path` on the feed; the body, or "" when there was no answer.
std::string httpGet(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, std::size_t(n));
  }
  close(fd);
  const auto body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A WebSocket listener on a thread and main context of its own, so each frame's arrival time
// is taken when it arrives, not when the test next looks.
class Listener {
 public:
  struct Frame {
    double at;
    json body;
  };

  explicit Listener(uint16_t port) : port_(port), thread_([this] { run(); }) {
    for (int i = 0; i < 500 && !connected_ && !failed_; ++i) std::this_thread::sleep_for(10ms);
  }
  ~Listener() {
    if (loop_) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) noexcept -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    thread_.join();
  }
  bool connected() const { return connected_; }
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    SoupSession* session = soup_session_new();
    const std::string url = "ws://127.0.0.1:" + std::to_string(port_) + "/ws";
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    soup_session_websocket_connect_async(
        session, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Listener*>(data);
          self->socket_ =
              soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          if (!self->socket_) {
            self->failed_ = true;
            return;
          }
          g_signal_connect(
              self->socket_, "message",
              G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                const double at = wallNow();
                gsize size = 0;
                const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                auto* self = static_cast<Listener*>(data);
                std::lock_guard lock(self->mutex_);
                self->frames_.push_back({at, json::parse(std::string(text, size), nullptr, false)});
              }),
              self);
          self->connected_ = true;
        },
        this);
    g_main_loop_run(loop_);
    if (socket_) {
      g_signal_handlers_disconnect_by_data(socket_, this);
      g_object_unref(socket_);
    }
    g_object_unref(msg);
    g_object_unref(session);
    g_main_context_pop_thread_default(context_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  uint16_t port_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupWebsocketConnection* socket_ = nullptr;
  std::atomic<bool> connected_{false};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::thread thread_;
};

// When a file named `name` was renamed into `folder`, each time, taken on a thread of its own.
class RenameWatch {
 public:
  RenameWatch(const fs::path& folder, std::string name)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), name_(std::move(name)) {
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    thread_ = std::thread([this] {
      alignas(inotify_event) char buffer[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const double at = wallNow();
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        for (char* e = buffer; n > 0 && e < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(e);
          if (event->len > 0 && name_ == event->name) {
            std::lock_guard lock(mutex_);
            times_.push_back(at);
          }
          e += sizeof(inotify_event) + event->len;
        }
      }
    });
  }
  ~RenameWatch() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The first rename at or after `after`.
  std::optional<double> firstAfter(double after) {
    std::lock_guard lock(mutex_);
    for (double t : times_) {
      if (t >= after) return t;
    }
    return std::nullopt;
  }

 private:
  int fd_;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<double> times_;
  std::thread thread_;
};

// The overlay page in a WebKitGTK view of this process (the browser engine stream programs
// embed), on the test's main context.
class OverlayView {
 public:
  explicit OverlayView(const std::string& uri) {
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 720);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, uri.c_str());
  }
  ~OverlayView() { gtk_widget_destroy(window_); }

  static void pump(std::chrono::milliseconds forAtLeast) {
    const auto until = std::chrono::steady_clock::now() + forAtLeast;
    do {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
  }

  // The page's visible text.
  std::string text() {
    struct Reply {
      bool done = false;
      std::string text;
    } reply;
    webkit_web_view_evaluate_javascript(
        view_, "document.body ? document.body.innerText : ''", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                       result, nullptr)) {
            gchar* s = jsc_value_to_string(v);
            r->text = s ? s : "";
            g_free(s);
            g_object_unref(v);
          }
          r->done = true;
        },
        &reply);
    for (int i = 0; i < 400 && !reply.done; ++i) pump(5ms);
    return reply.text;
  }

  // A PNG of the overlay drawn over a dark stream picture, for the README.
  bool snapshot(const fs::path& png) {
    struct Reply {
      bool done = false;
      cairo_surface_t* surface = nullptr;
    } reply;
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          r->surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          r->done = true;
        },
        &reply);
    for (int i = 0; i < 400 && !reply.done; ++i) pump(5ms);
    if (!reply.surface) return false;
    const int w = cairo_image_surface_get_width(reply.surface);
    const int h = cairo_image_surface_get_height(reply.surface);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_pattern_t* ground = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgb(ground, 0, 0.10, 0.12, 0.20);
    cairo_pattern_add_color_stop_rgb(ground, 1, 0.28, 0.10, 0.26);
    cairo_set_source(cr, ground);
    cairo_paint(cr);
    cairo_set_source_surface(cr, reply.surface, 0, 0);
    cairo_paint(cr);
    const bool ok = cairo_surface_write_to_png(out, png.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_pattern_destroy(ground);
    cairo_destroy(cr);
    cairo_surface_destroy(out);
    cairo_surface_destroy(reply.surface);
    return ok;
  }

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

struct Figures {
  std::vector<double> ms;
  void add(double seconds) { ms.push_back(seconds * 1000); }
  std::string line(const char* what) {
    if (ms.empty()) return std::string(what) + ": no samples";
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
      return ms[std::min(ms.size() - 1, std::size_t(std::ceil(q * double(ms.size())) - 1))];
    };
    char out[256];
    std::snprintf(out, sizeof out,
                  "%s: n=%zu min %.1f ms, median %.1f ms, p95 %.1f ms, max %.1f ms", what,
                  ms.size(), ms.front(), at(0.5), at(0.95), ms.back());
    return out;
  }
};

fixture::Track song(int64_t id) {
  fixture::Track t;
  t.id = id;
  t.title = "Song " + std::to_string(id) + (id % 5 == 0 ? " & Friends" : "");
  t.artist = "Artist " + std::to_string(id);
  t.album = "Album " + std::to_string(id);
  t.genre = "House";
  t.fileType = "mp3";
  t.fileName = t.artist + " - " + t.title + ".mp3";
  t.path = "Users/dj/Music/" + t.fileName;
  t.bpm = 120 + double(id);
  t.key = "8A";
  t.lengthMs = 600000;  // longer than the set: no deck stops by itself
  t.fileSize = 9000000;
  t.bitRate = 320;
  t.year = 2020;
  t.added = 1700000000;
  t.modified = 1700000000;
  return t;
}

class OnAirEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(decksimProgram())) GTEST_SKIP() << "no deck simulator built";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    work_ = fs::temp_directory_path() / ("vantrel-onair-e2e-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    home_ = work_ / "home";
    fs::create_directories(work_ / "config/vantrel");
    fs::create_directories(home_);
  }
  void TearDown() override {
    if (!HasFailure() && !work_.empty()) fs::remove_all(work_);
  }
  fs::path work_, home_;
};

TEST_F(OnAirEndToEnd, TheFeedFollowsTheDeckTheCrowdHearsNeverAPreview) {
  std::vector<fixture::Track> tracks;
  for (int64_t id = 1; id <= kTransitions + 1; ++id) tracks.push_back(song(id));
  fixture::History history;
  history.sessions.push_back({1, int64_t(wallNow()) - 60, 0});
  fixture::writeDatabaseV2(fixture::seratoFolder(home_) / "database V2", tracks);
  fixture::writeMaster(fixture::masterPath(home_), tracks, history);
  std::ofstream(home_ / ".vantrel-fixture");  // the simulator writes history only here

  const uint16_t port = freePort();
  const fs::path text = work_ / "stream text";
  std::ofstream(work_ / "config/vantrel/settings.ini")
      << "[Vantrel]\nownerAccountName=" << g_get_user_name()
      << "\nonAirFeed=true\nonAirPort=" << port << "\nonAirHold=" << kHold
      << "\nonAirBlendLimit=15\nonAirFolder=" << text.string()
      << "\nonAirTemplate={{artist}} - {{title}} ({{bpm}} BPM)\n";

  const fs::path simLog = work_ / "decksim.out";
  Child sim({decksimProgram().string()}, {{"HOME", home_.string()}}, true, simLog);
  auto simLines = [&] {
    std::ifstream in(simLog);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // Sends `command` and waits for its answer ("ok ..." or "error ...").
  auto simDo = [&](const std::string& command) {
    const std::size_t from = simLines().size();
    if (!sim.send(command)) return std::string("error: not sent");
    for (int i = 0; i < 500; ++i) {
      const auto lines = simLines();
      for (std::size_t k = from; k < lines.size(); ++k) {
        if (lines[k].rfind("ok", 0) == 0 || lines[k].rfind("error", 0) == 0) return lines[k];
      }
      std::this_thread::sleep_for(5ms);
    }
    return std::string("error: no answer");
  };
  for (int i = 0; i < 300; ++i) {
    const auto lines = simLines();
    if (std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.rfind("ready", 0) == 0; }))
      break;
    std::this_thread::sleep_for(100ms);
  }

  Vantrel app(home_, work_, {{"VANTREL_TEST_WATCH_MS", std::to_string(int(kWatch * 1000))}});
  // The feed listens once the program has read its settings.
  for (int i = 0; i < 300 && httpGet(port, "/now").empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(httpGet(port, "/now").empty()) << "the feed never listened; see " << work_;
  Listener listener(port);
  ASSERT_TRUE(listener.connected()) << "no WebSocket; see " << work_;
  OverlayView overlay("http://127.0.0.1:" + std::to_string(port) + "/overlay");

  // Waits until a frame names `title` (received after `after`); that frame.
  auto frameFor = [&](const std::string& title, double after, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& f : listener.frames()) {
        if (f.at > after && f.body.value("title", "") == title) return std::optional(f);
      }
      OverlayView::pump(10ms);
    }
    return std::optional<Listener::Frame>();
  };

  // The opening track, on deck 1 alone.
  ASSERT_EQ(simDo("load 1 #1").rfind("ok", 0), 0u);
  ASSERT_EQ(simDo("play 1").rfind("ok", 0), 0u);
  ASSERT_TRUE(frameFor(tracks[0].title, 0, 60))
      << "the opening track never went on air; see " << work_;

  RenameWatch renames(text, "now-title.txt");
  Figures toFile, toFrame, stopToEvent, stopToFrame;
  int right = 0;
  std::vector<std::string> wrong;
  struct Preview {
    std::string title;
    double until;  // the outgoing deck's stop: before it, this track is only a preview
  };
  std::vector<Preview> previews;
  for (int i = 1; i <= kTransitions; ++i) {
    const fixture::Track& next = tracks[std::size_t(i)];
    const int in = i % 2 == 1 ? 2 : 1, out = 3 - in;
    SCOPED_TRACE("transition " + std::to_string(i) + ": " + next.title);
    const std::string inDeck = std::to_string(in), outDeck = std::to_string(out);
    ASSERT_EQ(simDo("load " + inDeck + " #" + std::to_string(next.id)).rfind("ok", 0), 0u);
    const bool preview = i % 3 == 0;
    if (preview) {
      // The DJ checks the next track for 3 s while the other plays on, then cues it back.
      simDo("play " + inDeck);
      OverlayView::pump(3000ms);
      simDo("stop " + inDeck);
      simDo("seek " + inDeck + " 0");
      OverlayView::pump(1000ms);
    }
    simDo("play " + inDeck);
    OverlayView::pump(2000ms);  // the blend
    const double stopAt = wallNow();
    simDo("stop " + outDeck);
    if (preview) previews.push_back({next.title, stopAt});

    const auto frame = frameFor(next.title, stopAt, kWatch + kHold + 6);
    bool ok = frame.has_value();
    if (frame) {
      const double confirmed = frame->body.value("confirmedAt", 0.0);
      toFrame.add(frame->at - confirmed);
      stopToEvent.add(confirmed - stopAt);
      stopToFrame.add(frame->at - stopAt);
      // The files are written just after the frame goes out: given a second to land.
      const fs::path title = text / "now-title.txt";
      std::optional<double> renamed;
      for (int k = 0; k < 200 && (slurp(title) != next.title || !renamed); ++k) {
        OverlayView::pump(5ms);
        renamed = renames.firstAfter(stopAt);
      }
      if (slurp(title) == next.title && renamed) {
        toFile.add(*renamed - confirmed);
      } else {
        ok = false;
        wrong.push_back(next.title + ": the text file holds \"" + slurp(title) + "\"");
      }
      const json now = json::parse(httpGet(port, "/now"), nullptr, false);
      if (now.value("title", "") != next.title || !now.value("onAir", false)) {
        ok = false;
        wrong.push_back(next.title + ": /now is " + now.dump());
      }
      const std::string wanted =
          next.artist + " - " + next.title + " (" + std::to_string(int(next.bpm)) + " BPM)";
      std::string line;
      for (int k = 0; k < 200 && (line = slurp(text / "now-playing.txt")) != wanted; ++k) {
        OverlayView::pump(5ms);
      }
      if (line != wanted) {
        ok = false;
        wrong.push_back(next.title + ": the line is \"" + line + "\"");
      }
      std::string shown;
      for (int k = 0; k < 100; ++k) {
        shown = overlay.text();
        if (shown.find(next.title) != std::string::npos) break;
        OverlayView::pump(20ms);
      }
      if (shown.find(next.title) == std::string::npos) {
        ok = false;
        wrong.push_back(next.title + ": the overlay shows \"" + shown + "\"");
      }
    } else {
      wrong.push_back(next.title + ": no frame");
    }
    right += ok ? 1 : 0;
    if (i == kTransitions) {
      if (const char* shot = std::getenv("VANTREL_OVERLAY_SHOT")) {
        OverlayView::pump(1500ms);  // past the card's fade-in
        overlay.snapshot(shot);
      }
    }
  }

  // No preview ever reached the feed before its deck took over.
  int previewsShown = 0;
  for (const auto& f : listener.frames()) {
    for (const auto& p : previews) {
      if (f.body.value("title", "") == p.title && f.at < p.until) ++previewsShown;
    }
  }
  EXPECT_EQ(previewsShown, 0);
  EXPECT_GE(right, kTransitions - 1) << ::testing::PrintToString(wrong) << "; see " << work_;
  EXPECT_EQ(previews.size(), std::size_t(kTransitions / 3));

  // The night's set list, exported from the page's Tonight view, agrees with the feed: every
  // track in order, the previews among them only once.
  ASSERT_TRUE(app.eval("(function(){ $('exportFmt').value = 'cue'; exportSet(); return 1; })()"));
  ASSERT_TRUE(app.waitFor("$('exportState').textContent.indexOf('WRITTEN TO') >= 0"))
      << app.eval("$('exportState').textContent").value_or(json()).dump();
  fs::path cue;
  for (const auto& e : fs::directory_iterator(text)) {
    if (e.path().extension() == ".cue") cue = e.path();
  }
  ASSERT_FALSE(cue.empty());
  const std::string list = slurp(cue);
  std::size_t from = 0;
  for (int i = 0; i <= kTransitions; ++i) {
    const std::string title = "TITLE \"" + tracks[std::size_t(i)].title + "\"";
    const std::size_t at = list.find(title, from);
    EXPECT_NE(at, std::string::npos) << title << " in order in\n" << list;
    if (at != std::string::npos) from = at + 1;
    EXPECT_EQ(list.find(title, at + 1), std::string::npos) << title << " twice";
  }
  // The page holds what the crowd heard.
  EXPECT_EQ(app.eval("S.onAir.now && S.onAir.now.title"), json(tracks.back().title));

  // Figures, for the record (a benchmark's figures, not a pass mark).
  std::printf("on-air latency over %d transitions (watch %.1f s, hold %.0f s):\n", kTransitions,
              kWatch, kHold);
  std::printf("  %s\n  %s\n  %s\n  %s\n", toFile.line("event -> text file renamed").c_str(),
              toFrame.line("event -> WebSocket frame received").c_str(),
              stopToEvent.line("outgoing deck stopped -> event").c_str(),
              stopToFrame.line("outgoing deck stopped -> frame received").c_str());
  RecordProperty("right", right);
}

}  // namespace
}  // namespace vantrel::e2e
