// The on-air feed's web server on real loopback sockets: its answers, its refusals, and its
// bounds. The server runs on this thread's GLib main loop; raw clients run on a second thread
// while the loop turns, the WebSocket clients are libsoup's own on the same loop.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/soup/feed_server_soup.h"
#include "support/temp_home.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// ---- The loop and the clients ----

// Turns the default main context until `done` holds or `seconds` pass; true when it held.
bool turnUntil(const std::function<bool()>& done, double seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Serves for `seconds`.
void settle(double seconds) {
  turnUntil([] { return false; }, seconds);
}

// Runs `client` on its own thread while this one serves; returns what it returned.
template <class F>
auto whileServing(F client) {
  std::atomic<bool> finished{false};
  decltype(client()) result{};
  std::thread thread([&] {
    result = client();
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  turnUntil([&] { return finished.load(); }, 60);
  thread.join();
  return result;
}

int connectTo(uint16_t port, const char* address = "127.0.0.1") {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, address, &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything the server sends until it closes (or 5 s of silence: then `closed` is false).
std::string readAll(int fd, bool* closed = nullptr) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = n == 0 || errno == ECONNRESET;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// What the server sent, then "<closed>" when it closed the connection, "<waited>" when recv gave
// up; closes `fd`.
std::string readToEnd(int fd) {
  bool closed = false;
  std::string seen = readAll(fd, &closed);
  close(fd);
  return seen + (closed ? "<closed>" : "<waited>");
}

// One raw exchange: the bytes sent, the bytes answered. "CLOSED" when no connection was made.
std::string roundTrip(uint16_t port, const std::string& request,
                      const char* address = "127.0.0.1") {
  const int fd = connectTo(port, address);
  if (fd < 0) return "CLOSED";
  sendAll(fd, request);
  std::string answer = readAll(fd);
  close(fd);
  return answer;
}

int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string bodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

std::string get(uint16_t port, const std::string& path, const std::string& host = "",
                const std::string& extra = "") {
  const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  return "GET " + path + " HTTP/1.1\r\nHost: " + h + "\r\n" + extra + "Connection: close\r\n\r\n";
}

size_t openDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A libsoup WebSocket client and the frames it received.
struct Listener {
  SoupSession* session = soup_session_new();
  SoupWebsocketConnection* socket = nullptr;
  guint status = 0;
  std::vector<std::string> frames;
  bool closed = false;

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  Listener(uint16_t port, const char* origin, const char* host = "127.0.0.1") {
    const std::string url = "ws://" + std::string(host) + ":" + std::to_string(port) + "/ws";
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    bool done = false;
    struct Call {
      Listener* self;
      bool* done;
    } call{this, &done};
    soup_session_websocket_connect_async(
        session, msg, origin, nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* c = static_cast<Call*>(data);
          c->self->socket =
              soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
          *c->done = true;
        },
        &call);
    turnUntil([&] { return done; });
    status = soup_message_get_status(msg);
    g_object_unref(msg);
    if (!socket) return;
    g_signal_connect(socket, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                       gsize size = 0;
                       const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                       static_cast<Listener*>(data)->frames.emplace_back(text, size);
                     }),
                     this);
    g_signal_connect(socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                       static_cast<Listener*>(data)->closed = true;
                     }),
                     this);
  }
  ~Listener() {
    if (socket) {
      g_signal_handlers_disconnect_by_data(socket, this);
      if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      }
      g_object_unref(socket);
    }
    g_object_unref(session);
  }
  bool waitFrames(size_t n) {
    return turnUntil([&] { return frames.size() >= n; });
  }
};

constexpr const char* kNowA =
    R"({"title":"Get Low","artist":"Lil Jon","album":"Kings of Crunk","bpm":101.0,"key":"8A","deck":"L","onAir":true})";
constexpr const char* kNowB = R"({"title":"Yeah!","artist":"Usher","deck":"R","onAir":true})";
constexpr const char* kSet = R"({"session":"12","events":[{"title":"Get Low"}]})";

class FeedServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(const FeedLimits& limits, bool localNetwork = false) {
    server = makeSoupFeedServer(limits);
    overlays = dir.path() / "overlays";
    fs::create_directories(overlays / "mine");
    write(overlays / "mine" / "index.html", "<p>my page</p>");
    write(overlays / "mine" / "look.css", "p{color:red}");
    write(dir.path() / "secret.txt", "SECRET");
    ASSERT_EQ(server->apply({.enabled = true,
                             .port = 0,
                             .localNetwork = localNetwork,
                             .overlayFolder = overlays.string()}),
              "");
    port = server->port();
    ASSERT_NE(port, 0);
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string fetch(const std::string& request) {
    return whileServing([&] { return roundTrip(port, request); });
  }

  testing::TempDir dir;
  fs::path overlays;
  std::unique_ptr<FeedServer> server;
  uint16_t port = 0;
};

// ---- Answers ----

TEST_F(FeedServerTest, AnswersNowSetAndTheLooks) {
  EXPECT_EQ(bodyOf(fetch(get(port, "/now"))), R"({"onAir":false})");
  server->publish(kNowA, kSet);
  const std::string now = fetch(get(port, "/now"));
  EXPECT_EQ(statusOf(now), 200);
  EXPECT_NE(now.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(now.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_EQ(now.find("Access-Control-Allow-Origin"), std::string::npos);
  EXPECT_EQ(bodyOf(now), kNowA);
  EXPECT_EQ(bodyOf(fetch(get(port, "/set"))), kSet);
  const std::string head = fetch("HEAD /now HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                 "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(head), 200);
  EXPECT_EQ(bodyOf(head), "");
  // The inlined scripts end only at their own closing tags: a "</script>" inside one (the feed
  // script's comment shows one) would end it early and show the rest as text.
  for (const char* look : {"lower-third", "ticker", "text"}) {
    SCOPED_TRACE(look);
    const std::string page = overlayPage(look);
    size_t closings = 0;
    for (size_t at = page.find("</script"); at != std::string::npos;
         at = page.find("</script", at + 1)) {
      ++closings;
    }
    EXPECT_EQ(closings, 2u);
  }

  struct Case {
    std::string path;
    int status;
    std::string look;
  };
  for (const Case& c : std::vector<Case>{{"/overlay", 200, "lower-third"},
                                         {"/overlay?look=lower-third", 200, "lower-third"},
                                         {"/overlay?look=ticker", 200, "ticker"},
                                         {"/overlay?look=text&show=key,bpm", 200, "text"},
                                         {"/overlay?look=%3Cscript%3E", 404, ""}}) {
    SCOPED_TRACE(c.path);
    const std::string page = fetch(get(port, c.path));
    EXPECT_EQ(statusOf(page), c.status);
    if (c.status != 200) continue;
    EXPECT_NE(page.find("data-look=\"" + c.look + "\""), std::string::npos);
    EXPECT_NE(page.find("vantrelFeed"), std::string::npos);  // the script is inlined
    EXPECT_EQ(page.find("/*@"), std::string::npos);          // every marker filled
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_EQ(page.find("http://"), std::string::npos);  // nothing from elsewhere
    EXPECT_EQ(page.find("https://"), std::string::npos);
  }
  const std::string script = fetch(get(port, "/overlay.js"));
  EXPECT_EQ(statusOf(script), 200);
  EXPECT_NE(script.find("text/javascript"), std::string::npos);
}

TEST_F(FeedServerTest, ServesTheDjsOwnPages) {
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  for (const Case& c :
       std::vector<Case>{{"/overlay/mine/", 200, "<p>my page</p>", "text/html"},
                         {"/overlay/mine/index.html", 200, "<p>my page</p>", "text/html"},
                         {"/overlay/mine/look.css", 200, "p{color:red}", "text/css"},
                         {"/overlay/mine", 301, "", ""},
                         {"/overlay/mine/none.html", 404, "", ""}}) {
    SCOPED_TRACE(c.path);
    const std::string answer = fetch(get(port, c.path));
    EXPECT_EQ(statusOf(answer), c.status);
    if (c.status == 200) {
      EXPECT_EQ(bodyOf(answer), c.body);
      EXPECT_NE(answer.find("Content-Type: " + c.type), std::string::npos);
    }
  }
  // The folder is read at each request: a page added later is served without a restart.
  write(overlays / "late.html", "late");
  EXPECT_EQ(bodyOf(fetch(get(port, "/overlay/late.html"))), "late");
}

TEST_F(FeedServerTest, PushesNowToListenersOnConnectAndOnEveryChange) {
  std::vector<int> counts;
  server->onListeners([&](int n) { counts.push_back(n); });
  server->publish(kNowA, kSet);
  {
    Listener a(port, nullptr);
    ASSERT_NE(a.socket, nullptr);
    ASSERT_TRUE(a.waitFrames(1));
    EXPECT_EQ(a.frames[0], kNowA);
    EXPECT_EQ(server->listeners(), 1);

    Listener b(port, ("http://localhost:" + std::to_string(port)).c_str());
    ASSERT_NE(b.socket, nullptr);
    ASSERT_TRUE(b.waitFrames(1));
    server->publish(kNowA, kSet);  // unchanged: no frame
    server->publish(kNowB, kSet);
    server->publish(R"({"onAir":false})", kSet);
    ASSERT_TRUE(a.waitFrames(3));
    ASSERT_TRUE(b.waitFrames(3));
    EXPECT_EQ(a.frames, (std::vector<std::string>{kNowA, kNowB, R"({"onAir":false})"}));
    EXPECT_EQ(b.frames, a.frames);
    EXPECT_EQ(server->listeners(), 2);
  }
  ASSERT_TRUE(turnUntil([&] { return server->listeners() == 0; }));
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0}));
}

// ---- Refusals ----

TEST_F(FeedServerTest, RefusesWritesBodiesOtherHostsAndOversizeHeaders) {
  server->publish(kNowA, kSet);
  const std::string p = std::to_string(port);
  struct Case {
    std::string name;
    std::string request;
    int status;  // 0: the connection is dropped without an answer
  };
  const std::vector<Case> cases{
      {"POST", "POST /now HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"PUT", "PUT /set HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 2\r\n\r\n{}", 405},
      {"DELETE", "DELETE /now HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 405},
      {"OPTIONS", "OPTIONS /now HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n", 405},
      {"a GET with a body", get(port, "/now", "", "Content-Length: 5\r\n") + "hello", 413},
      {"a chunked GET", get(port, "/now", "", "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 413},
      {"another site's name", get(port, "/now", "evil.example:" + p), 421},
      {"a rebound name", get(port, "/now", "attacker.localhost.evil:" + p), 421},
      {"another port", get(port, "/now", "127.0.0.1:1"), 421},
      {"no port", get(port, "/now", "127.0.0.1"), 421},
      {"no Host", "GET /now HTTP/1.0\r\n\r\n", 421},
      {"headers over the bound", get(port, "/now", "", "X-Pad: " + std::string(9000, 'a') + "\r\n"),
       431},
      {"headers over libsoup's own bound",
       get(port, "/now", "", "X-Pad: " + std::string(200000, 'a') + "\r\n"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = fetch(c.request);
    if (c.status == 0) {
      EXPECT_TRUE(statusOf(answer) == 0 || statusOf(answer) >= 400) << answer.substr(0, 100);
    } else {
      EXPECT_EQ(statusOf(answer), c.status) << answer.substr(0, 100);
    }
    EXPECT_EQ(answer.find("Get Low"), std::string::npos);
  }
  EXPECT_EQ(bodyOf(fetch(get(port, "/now"))), kNowA);  // still serving
}

TEST_F(FeedServerTest, NoPathLeavesTheOverlayFolder) {
  fs::create_directory_symlink(dir.path(), overlays / "up");
  fs::create_symlink(dir.path() / "secret.txt", overlays / "secret-link.txt");
  fs::create_symlink(dir.path() / "secret.txt", overlays / "mine" / "deep-link.txt");
  write(overlays / ".hidden", "SECRET");
  ASSERT_EQ(mkfifo((overlays / "pipe.html").c_str(), 0600), 0);
  fs::create_directory(overlays / "pipe-dir");
  ASSERT_EQ(mkfifo((overlays / "pipe-dir" / "index.html").c_str(), 0600), 0);
  for (const char* path :
       {"/overlay/../secret.txt", "/overlay/%2e%2e/secret.txt", "/overlay/%2E%2E%2Fsecret.txt",
        "/overlay/mine/..%2f..%2fsecret.txt", "/overlay/..%5csecret.txt",
        "/overlay/%2fetc%2fpasswd", "/overlay//etc/passwd", "/overlay/up/secret.txt",
        "/overlay/secret-link.txt", "/overlay/mine/deep-link.txt", "/overlay/.hidden",
        "/overlay/pipe.html", "/overlay/pipe-dir/", "/overlay/mine/index.html%00.css",
        "/overlay/"
        "mine/%00"}) {
    SCOPED_TRACE(path);
    const std::string answer = fetch(get(port, path));
    EXPECT_GE(statusOf(answer), 400);
    EXPECT_EQ(answer.find("SECRET"), std::string::npos);
    EXPECT_EQ(answer.find("root:"), std::string::npos);
  }
  EXPECT_EQ(statusOf(fetch(get(port, "/overlay/mine/index.html"))), 200);
}

TEST_F(FeedServerTest, RefusesListenersFromOtherOrigins) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string origin;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:" + p, true},
                                         {"http://LOCALHOST:" + p, true},
                                         {"http://evil.example", false},
                                         {"http://evil.example:" + p, false},
                                         {"http://127.0.0.1:1", false},
                                         {"https://127.0.0.1:" + p, false},
                                         {"null", false},
                                         {"file://", false}}) {
    SCOPED_TRACE(c.origin);
    Listener listener(port, c.origin.c_str());
    EXPECT_EQ(listener.socket != nullptr, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(listener.status, SOUP_STATUS_FORBIDDEN);
    }
  }
  // A page of another site whose name was made to point here (DNS rebinding).
  const std::string rebound =
      get(port, "/ws", "evil.example:" + p,
          "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
  EXPECT_EQ(statusOf(fetch(rebound)), 421);
  EXPECT_TRUE(turnUntil([&] { return server->listeners() == 0; }));
}

// ---- Bounds ----

TEST_F(FeedServerTest, ThousandsOfDroppedConnectionsAndGarbageLeaveNothingBehind) {
  server->publish(kNowA, kSet);
  EXPECT_EQ(bodyOf(fetch(get(port, "/now"))), kNowA);
  settle(0.2);
  const size_t before = openDescriptors();
  const std::vector<std::string> garbage{
      "\r\n\r\n",
      std::string(5000, '\0'),
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET /now HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nX: \x01\x02\xff\r\n\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
      "GET /now HTTP/1.1\r\n" + std::string(3000, ' ') + "\r\n",
      "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n\x81\xff",
  };
  const int dropped = whileServing([&] {
    int made = 0;
    for (int i = 0; i < 1000; ++i) {
      const int fd = connectTo(port);
      if (fd < 0) continue;
      ++made;
      if (i % 4 == 1) sendAll(fd, garbage[static_cast<size_t>(i / 4) % garbage.size()]);
      if (i % 4 == 2) sendAll(fd, "GET /now HTT");  // half a request, then gone
      close(fd);
    }
    return made;
  });
  EXPECT_EQ(dropped, 1000);
  // Every connection is gone once libsoup has seen each end; the server answers as before.
  EXPECT_TRUE(turnUntil([&] { return openDescriptors() <= before; }, 10))
      << openDescriptors() << " descriptors open, " << before << " before";
  EXPECT_EQ(bodyOf(fetch(get(port, "/now"))), kNowA);
  EXPECT_EQ(server->listeners(), 0);
}

TEST_F(FeedServerTest, BoundsConnectionsListenersSlowClientsAndChattyListeners) {
  start({.maxConnections = 3,
         .maxListeners = 1,
         .httpDeadlineMs = 400,
         .maxInboundBytes = size_t{16} * 1024,
         .maxFrameBytes = 1024});
  // Three idle connections fill the server: a fourth is closed unanswered, and the three are cut
  // at the deadline, after which the server answers again.
  const std::string p = std::to_string(port);
  const auto answers = whileServing([&] {
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connectTo(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> out;
    const int over = connectTo(port);
    out.push_back(readToEnd(over));
    for (int fd : idle) out.push_back(readToEnd(fd));  // cut at the deadline, before recv's 5 s
    out.push_back(roundTrip(port, get(port, "/now")));
    return out;
  });
  ASSERT_EQ(answers.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(answers[i], "<closed>") << i;
  EXPECT_EQ(statusOf(answers[4]), 200);

  // One listener at most; the one taken outlives the HTTP deadline.
  Listener first(port, nullptr);
  ASSERT_NE(first.socket, nullptr);
  Listener second(port, nullptr);
  EXPECT_EQ(second.socket, nullptr);
  EXPECT_EQ(second.status, SOUP_STATUS_SERVICE_UNAVAILABLE);
  settle(0.8);
  EXPECT_FALSE(first.closed);
  EXPECT_EQ(server->listeners(), 1);

  // A listener that talks is never read: a frame over the bound closes it, and so do small frames
  // once they add up to the connection's share (one message spread over continuation frames).
  soup_websocket_connection_send_text(first.socket, std::string(2048, 'x').c_str());
  EXPECT_TRUE(turnUntil([&] { return first.closed; }));
  ASSERT_TRUE(turnUntil([&] { return server->listeners() == 0; }));

  const auto chatty = whileServing([&] {
    const int fd = connectTo(port);
    sendAll(fd, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    // A text frame without FIN, then continuation frames, each masked with a zero key.
    const std::string frame =
        std::string("\x01\xfe\x03\xe8", 4) + std::string(4, '\0') + std::string(1000, 'x');
    const std::string more =
        std::string("\x00\xfe\x03\xe8", 4) + std::string(4, '\0') + std::string(1000, 'x');
    sendAll(fd, frame);
    for (int i = 0; i < 64; ++i) sendAll(fd, more);
    return readToEnd(fd);
  });
  EXPECT_EQ(statusOf(chatty), 101);
  EXPECT_TRUE(chatty.ends_with("<closed>"));
  EXPECT_TRUE(turnUntil([&] { return server->listeners() == 0; }));
  EXPECT_EQ(statusOf(fetch(get(port, "/now"))), 200);
}

// ---- Switching ----

TEST_F(FeedServerTest, PortInUseIsSaidInWordsAndOffStopsListening) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(holder, 4), 0);
  socklen_t size = sizeof at;
  getsockname(holder, reinterpret_cast<sockaddr*>(&at), &size);
  const uint16_t taken = ntohs(at.sin_port);

  const uint16_t old = port;
  EXPECT_EQ(server->apply({.enabled = true, .port = taken, .overlayFolder = overlays.string()}),
            "PORT " + std::to_string(taken) + " IS IN USE");
  EXPECT_EQ(server->port(), 0);
  EXPECT_EQ(whileServing([&] { return connectTo(old); }), -1);  // the old port closed as well
  close(holder);
  // The same settings again, the port now free: it serves.
  EXPECT_EQ(server->apply({.enabled = true, .port = taken, .overlayFolder = overlays.string()}),
            "");
  EXPECT_EQ(server->port(), taken);
  port = taken;
  EXPECT_EQ(statusOf(fetch(get(port, "/now"))), 200);

  Listener listener(port, nullptr);
  ASSERT_NE(listener.socket, nullptr);
  EXPECT_EQ(server->apply({.enabled = false, .port = taken}), "");
  EXPECT_EQ(server->port(), 0);
  EXPECT_TRUE(turnUntil([&] { return listener.closed && server->listeners() == 0; }));
  EXPECT_EQ(whileServing([&] { return connectTo(taken); }), -1);
}

// Some non-loopback IPv4 address of this machine, if it has one.
std::string lanAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string_view(text).rfind("127.", 0) != 0) found = text;
  }
  freeifaddrs(list);
  return found;
}

TEST_F(FeedServerTest, TheLocalNetworkIsReachedOnlyWhenTurnedOn) {
  const std::string lan = lanAddress();
  if (lan.empty()) GTEST_SKIP() << "no network interface but loopback";
  const auto fromLan = [&](const std::string& host) {
    return whileServing([&] { return roundTrip(port, get(port, "/now", host), lan.c_str()); });
  };
  const std::string p = std::to_string(port);
  EXPECT_EQ(fromLan(lan + ":" + p), "CLOSED");  // loopback only by default

  start({}, true);
  const std::string q = std::to_string(port);
  EXPECT_EQ(statusOf(fromLan(lan + ":" + q)), 200);
  EXPECT_EQ(statusOf(fromLan("localhost:" + q)), 200);
  EXPECT_EQ(statusOf(fromLan("evil.example:" + q)), 421);
  Listener listener(port, ("http://" + lan + ":" + q).c_str(), lan.c_str());
  EXPECT_NE(listener.socket, nullptr);
}

}  // namespace
}  // namespace vantrel
