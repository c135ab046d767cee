#include "platform/soup/feed_server_soup.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

// The overlay pages' bytes, embedded at build time (overlay_assets.cpp.in).
std::string_view overlayHtmlTemplate();
std::string_view overlayLookScript();

namespace {

// ---- A byte budget on what a client sends ----
//
// libsoup bounds one header block and one WebSocket frame, but not a message sent in endless
// continuation frames, and a connection may live for hours. A pass-through converter under its
// input counts every byte and fails the read once the connection has sent its share.

struct ByteBudget {
  GObject parent;
  size_t left;
};
struct ByteBudgetClass {
  GObjectClass parent;
};

GType byteBudgetType();

GConverterResult budgetConvert(GConverter* converter, const void* in, gsize inSize, void* out,
                               gsize outSize, GConverterFlags flags, gsize* read, gsize* written,
                               GError** error) noexcept {
  auto* self = G_TYPE_CHECK_INSTANCE_CAST(converter, byteBudgetType(), ByteBudget);
  if (inSize == 0 && !(flags & G_CONVERTER_INPUT_AT_END)) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "more input needed");
    return G_CONVERTER_ERROR;
  }
  const gsize n = std::min(inSize, outSize);
  if (n == 0 && inSize > 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE, "no room");
    return G_CONVERTER_ERROR;
  }
  if (n > self->left) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, "client sent too much");
    return G_CONVERTER_ERROR;
  }
  if (n > 0) {
    std::memcpy(out, in, n);
  }
  self->left -= n;
  *read = n;
  *written = n;
  if (n == inSize && (flags & G_CONVERTER_INPUT_AT_END)) {
    return G_CONVERTER_FINISHED;
  }
  if (n == inSize && (flags & G_CONVERTER_FLUSH)) {
    return G_CONVERTER_FLUSHED;
  }
  return G_CONVERTER_CONVERTED;
}

void budgetReset(GConverter*) noexcept {}

void budgetInterface(gpointer iface, gpointer) noexcept {
  auto* converter = static_cast<GConverterIface*>(iface);
  converter->convert = budgetConvert;
  converter->reset = budgetReset;
}

GType byteBudgetType() {
  static const GType type = [] {
    const GType t =
        g_type_register_static_simple(G_TYPE_OBJECT, "VantrelByteBudget", sizeof(ByteBudgetClass),
                                      nullptr, sizeof(ByteBudget), nullptr, G_TYPE_FLAG_FINAL);
    const GInterfaceInfo info{budgetInterface, nullptr, nullptr};
    g_type_add_interface_static(t, G_TYPE_CONVERTER, &info);
    return t;
  }();
  return type;
}

GConverter* newByteBudget(size_t bytes) {
  auto* budget = static_cast<ByteBudget*>(g_object_new(byteBudgetType(), nullptr));
  budget->left = bytes;
  return G_CONVERTER(budget);
}

// ---- The DJ's own overlay files ----

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

struct OverlayFile {
  enum Kind { kFound, kMissing, kDirectory, kTooLarge } kind = kMissing;
  std::string bytes;
};

// Each name of `relative` is opened below the last with O_NOFOLLOW, so no symbolic link, "..",
// absolute path or hidden name leads out of `folder`; only a regular file is read (O_NONBLOCK:
// opening a FIFO must not wait for a writer). A name ending in "/" reads that folder's
// index.html.
OverlayFile readOverlayFile(const std::string& folder, std::string_view relative, size_t maxBytes) {
  OverlayFile result;
  if (folder.empty() || relative.size() > 1024) {
    return result;
  }
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t slash = std::min(relative.find('/', start), relative.size());
    names.emplace_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  if (names.back().empty()) {
    names.back() = "index.html";
  }
  if (names.size() > 16) {
    return result;
  }
  for (const std::string& name : names) {
    if (name.empty() || name.front() == '.' || name.size() > 255 ||
        name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) {
      return result;
    }
  }
  Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return result;
  }
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    dir.reset(openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
      return result;
    }
  }
  const Fd file(openat(dir.get(), names.back().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (file.get() < 0 || fstat(file.get(), &info) != 0) {
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    result.kind = OverlayFile::kDirectory;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    return result;
  }
  if (static_cast<uint64_t>(info.st_size) > maxBytes) {
    result.kind = OverlayFile::kTooLarge;
    return result;
  }
  // A file growing meanwhile is read as far as its size was.
  result.bytes.resize(static_cast<size_t>(info.st_size));
  size_t got = 0;
  while (got < result.bytes.size()) {
    const ssize_t n = read(file.get(), result.bytes.data() + got, result.bytes.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  result.bytes.resize(got);
  result.kind = OverlayFile::kFound;
  return result;
}

const char* contentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
  }};
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (lower.size() >= suffix.size() && lower.ends_with(suffix)) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::string lowered(const char* text) {
  std::string out = text ? text : "";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

// The address a connection arrived on, as a Host header names it: "192.168.1.5" or "[fe80::1]";
// an IPv4 client of a dual-stack socket arrives on ::ffff:a.b.c.d and is named a.b.c.d.
std::string hostOf(GInetAddress* address) {
  if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV6) {
    const guint8* b = g_inet_address_to_bytes(address);
    static constexpr guint8 kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, sizeof kMapped) == 0) {
      return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) +
             "." + std::to_string(b[15]);
    }
    gchar* text = g_inet_address_to_string(address);
    std::string out = "[" + lowered(text) + "]";
    g_free(text);
    return out;
  }
  gchar* text = g_inet_address_to_string(address);
  std::string out = text;
  g_free(text);
  return out;
}

constexpr guint kHeadersTooLarge = 431;
constexpr gushort kTryAgainLater = 1013;  // a WebSocket close code libsoup 3.2 does not name

struct Connection {
  GSocket* socket = nullptr;         // owned reference
  GSocketAddress* remote = nullptr;  // owned reference; finds the connection of a message
  guint deadline = 0;
  bool listener = false;
};

gboolean cutConnection(gpointer data) noexcept {
  auto* connection = static_cast<Connection*>(data);
  connection->deadline = 0;
  // Shut down, not closed: libsoup still owns the descriptor and sees the end on its next read.
  g_socket_shutdown(connection->socket, TRUE, TRUE, nullptr);
  return G_SOURCE_REMOVE;
}

gboolean dropReference(gpointer object) noexcept {
  g_object_unref(object);
  return G_SOURCE_REMOVE;
}

class SoupFeedServer final : public FeedServer {
 public:
  explicit SoupFeedServer(const FeedLimits& limits) : limits_(limits) {
    server_ = soup_server_new("server-header", "vantrel-feed", nullptr);
    // Compression would let a small frame inflate to a large message; the feed's frames are tiny.
    soup_server_remove_websocket_extension(server_, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
    // One entry for every path and one for /ws: libsoup runs only the early handler of the entry a
    // path falls to, so both carry the same checks.
    soup_server_add_early_handler(server_, nullptr, onEarly, this, nullptr);
    soup_server_add_handler(server_, nullptr, onRequest, this, nullptr);
    soup_server_add_early_handler(server_, "/ws", onEarly, this, nullptr);
    soup_server_add_websocket_handler(server_, "/ws", nullptr, nullptr, onWebSocket, this, nullptr);
  }

  SoupFeedServer(const SoupFeedServer&) = delete;
  SoupFeedServer& operator=(const SoupFeedServer&) = delete;

  ~SoupFeedServer() override {
    stop();
    soup_server_remove_handler(server_, "/ws");
    soup_server_remove_handler(server_, "/");
    for (SoupWebsocketConnection* socket : sockets_) {
      g_signal_handlers_disconnect_by_data(socket, this);
      g_object_unref(socket);
    }
    for (auto& [stream, connection] : connections_) {
      g_object_weak_unref(stream, onGone, this);
      release(*connection);
    }
    g_object_unref(server_);
  }

  std::string apply(const FeedConfig& config) override {
    const bool sameSocket =
        service_ && config.port == config_.port && config.localNetwork == config_.localNetwork;
    config_ = config;
    if (!config.enabled) {
      stop();
      return "";
    }
    if (sameSocket) {
      return "";
    }
    stop();
    return start();
  }

  void publish(std::string nowJson, std::string setJson) override {
    setJson_ = std::move(setJson);
    if (nowJson == nowJson_) {
      return;
    }
    nowJson_ = std::move(nowJson);
    for (SoupWebsocketConnection* socket : sockets_) {
      if (soup_websocket_connection_get_state(socket) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_send_text(socket, nowJson_.c_str());
      }
    }
  }

  uint16_t port() const override { return port_; }
  int listeners() const override { return static_cast<int>(sockets_.size()); }
  void onListeners(std::function<void(int)> changed) override {
    listenersChanged_ = std::move(changed);
  }

 private:
  std::string start() {
    GSocketService* service = g_socket_service_new();
    // A new service is active, and each address added cancels and restarts its accept; a client
    // arriving while that cancelled accept still runs is accepted and dropped unanswered. So it
    // starts once, with every address in place.
    g_socket_service_stop(service);
    GSocketListener* listener = G_SOCKET_LISTENER(service);
    // 1,000 clients dropping in at once must not meet a full queue.
    g_socket_listener_set_backlog(listener, 128);
    GError* error = nullptr;
    guint16 port = config_.port;
    bool ok = false;
    if (config_.localNetwork) {
      if (port == 0) {
        port = g_socket_listener_add_any_inet_port(listener, nullptr, &error);
        ok = port != 0;
      } else {
        ok = g_socket_listener_add_inet_port(listener, port, nullptr, &error);
      }
    } else {
      ok = listenLoopback(listener, G_SOCKET_FAMILY_IPV4, &port, &error);
      if (ok) {
        GError* v6 = nullptr;
        // A machine without IPv6 serves on 127.0.0.1 alone; only someone else on [::1] fails.
        if (!listenLoopback(listener, G_SOCKET_FAMILY_IPV6, &port, &v6) &&
            g_error_matches(v6, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
          ok = false;
          g_propagate_error(&error, v6);
        } else {
          g_clear_error(&v6);
        }
      }
    }
    if (!ok) {
      std::string reason = "PORT " + std::to_string(config_.port);
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
        reason += " IS IN USE";
      } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)) {
        reason += " IS NOT ALLOWED";
      } else {
        reason = "THE FEED CANNOT LISTEN ON " + reason;
      }
      g_clear_error(&error);
      g_socket_listener_close(listener);
      g_object_unref(service);
      return reason;
    }
    g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), this);
    g_socket_service_start(service);
    service_ = service;
    port_ = port;
    return "";
  }

  // Listens on the loopback address of `family` at `*port`, 0 for any; `*port` is then the one
  // taken.
  static bool listenLoopback(GSocketListener* listener, GSocketFamily family, guint16* port,
                             GError** error) {
    GInetAddress* loopback = g_inet_address_new_loopback(family);
    GSocketAddress* address = g_inet_socket_address_new(loopback, *port);
    g_object_unref(loopback);
    GSocketAddress* effective = nullptr;
    const bool ok = g_socket_listener_add_address(
        listener, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &effective, error);
    g_object_unref(address);
    if (ok) {
      *port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
      g_object_unref(effective);
    }
    return ok;
  }

  void stop() {
    if (service_) {
      g_signal_handlers_disconnect_by_data(service_, this);
      g_socket_service_stop(service_);
      g_socket_listener_close(G_SOCKET_LISTENER(service_));
      g_object_unref(service_);
      service_ = nullptr;
    }
    port_ = 0;
    // Every client goes now; each leaves its bookkeeping as libsoup lets go of it.
    for (auto& [stream, connection] : connections_) {
      g_socket_shutdown(connection->socket, TRUE, TRUE, nullptr);
    }
    soup_server_disconnect(server_);
  }

  static void release(Connection& connection) {
    if (connection.deadline != 0) {
      g_source_remove(connection.deadline);
    }
    g_object_unref(connection.socket);
    g_object_unref(connection.remote);
  }

  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                             gpointer data) noexcept {
    auto* self = static_cast<SoupFeedServer*>(data);
    try {
      self->accept(connection);
    } catch (...) {
    }
    // A connection not taken here is closed as the service lets go of it.
    return TRUE;
  }

  void accept(GSocketConnection* connection) {
    if (static_cast<int>(connections_.size()) >= limits_.maxConnections) {
      return;
    }
    GSocketAddress* local = g_socket_connection_get_local_address(connection, nullptr);
    GSocketAddress* remote = g_socket_connection_get_remote_address(connection, nullptr);
    if (!local || !remote) {
      g_clear_object(&local);
      g_clear_object(&remote);
      return;
    }
    GConverter* budget = newByteBudget(limits_.maxInboundBytes);
    GInputStream* in =
        g_converter_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)), budget);
    g_object_unref(budget);
    GIOStream* stream =
        g_simple_io_stream_new(in, g_io_stream_get_output_stream(G_IO_STREAM(connection)));
    g_object_unref(in);
    // The socket connection closes its descriptor when it goes, so it lives as long as the stream.
    g_object_set_data_full(G_OBJECT(stream), "vantrel-connection", g_object_ref(connection),
                           g_object_unref);

    auto record = std::make_unique<Connection>();
    record->socket = G_SOCKET(g_object_ref(g_socket_connection_get_socket(connection)));
    record->remote = G_SOCKET_ADDRESS(g_object_ref(remote));
    record->deadline = g_timeout_add(limits_.httpDeadlineMs, cutConnection, record.get());
    g_object_weak_ref(G_OBJECT(stream), onGone, this);
    connections_.emplace(G_OBJECT(stream), std::move(record));

    GError* error = nullptr;
    if (!soup_server_accept_iostream(server_, stream, local, remote, &error)) {
      g_clear_error(&error);
    }
    g_object_unref(stream);
    g_object_unref(local);
    g_object_unref(remote);
  }

  static void onGone(gpointer data, GObject* stream) noexcept {
    auto* self = static_cast<SoupFeedServer*>(data);
    const auto it = self->connections_.find(stream);
    if (it != self->connections_.end()) {
      release(*it->second);
      self->connections_.erase(it);
    }
  }

  Connection* connectionOf(SoupServerMessage* msg) {
    GSocketAddress* remote = soup_server_message_get_remote_address(msg);
    for (auto& [stream, connection] : connections_) {
      if (connection->remote == remote) {
        return connection.get();
      }
    }
    return nullptr;
  }

  // The names this machine answers to on the connection's port: the loopback names always, and
  // with the local network on, the address the client reached and this host's name. Any other
  // Host is a page of some other site whose name now points here (DNS rebinding).
  bool allowedHost(std::string_view host, SoupServerMessage* msg) const {
    GSocketAddress* local = soup_server_message_get_local_address(msg);
    if (!local || !G_IS_INET_SOCKET_ADDRESS(local)) {
      return false;
    }
    auto* inet = G_INET_SOCKET_ADDRESS(local);
    const std::string port = ":" + std::to_string(g_inet_socket_address_get_port(inet));
    const std::string name = lowered(std::string(host).c_str());
    for (const char* loopback : {"127.0.0.1", "localhost", "[::1]"}) {
      if (name == loopback + port) {
        return true;
      }
    }
    if (!config_.localNetwork) {
      return false;
    }
    if (name == hostOf(g_inet_socket_address_get_address(inet)) + port) {
      return true;
    }
    const std::string machine = lowered(g_get_host_name());
    return name == machine + port || name == machine + ".local" + port;
  }

  static void refuse(SoupServerMessage* msg, guint status, std::string_view why) {
    // libsoup 3.2 has no phrase of its own for 431.
    soup_server_message_set_status(
        msg, status, status == kHeadersTooLarge ? "Request Header Fields Too Large" : nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Connection", "close");
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, why.data(),
                                     why.size());
  }

  static void onEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                      gpointer data) noexcept {
    try {
      static_cast<SoupFeedServer*>(data)->check(msg, path ? path : "");
    } catch (...) {
      soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    }
  }

  // Runs once the headers are in, before any body is read.
  void check(SoupServerMessage* msg, std::string_view path) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const std::string_view method = soup_server_message_get_method(msg);
    if (method != "GET" && method != "HEAD") {
      refuse(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "read-only: GET and HEAD\n");
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                   "GET, HEAD");
      return;
    }
    size_t headerBytes = path.size();
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer total) noexcept {
          *static_cast<size_t*>(total) += std::strlen(name) + std::strlen(value) + 4;
        },
        &headerBytes);
    if (headerBytes > limits_.maxHeaderBytes) {
      refuse(msg, kHeadersTooLarge, "headers too large\n");
      return;
    }
    const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    if (encoding == SOUP_ENCODING_CHUNKED || encoding == SOUP_ENCODING_EOF ||
        (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
         soup_message_headers_get_content_length(headers) > 0)) {
      refuse(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "no request bodies\n");
      return;
    }
    const char* host = soup_message_headers_get_one(headers, "Host");
    if (!host || !allowedHost(host, msg)) {
      refuse(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "unknown host\n");
      return;
    }
    if (path == "/ws" || path.starts_with("/ws/")) {
      // Browsers send their page's origin; tools send none. Only this server's own pages may
      // listen: a WebSocket is not bound by the same-origin rule.
      const char* origin = soup_message_headers_get_one(headers, "Origin");
      if (origin) {
        const std::string text = lowered(origin);
        if (!text.starts_with("http://") || !allowedHost(text.substr(7), msg)) {
          refuse(msg, SOUP_STATUS_FORBIDDEN, "other origin\n");
          return;
        }
      }
      if (listeners() >= limits_.maxListeners) {
        refuse(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "too many listeners\n");
        return;
      }
    }
  }

  static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                        gpointer data) noexcept {
    try {
      static_cast<SoupFeedServer*>(data)->answer(msg, path ? path : "", query);
    } catch (...) {
      soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
    }
  }

  static void respond(SoupServerMessage* msg, const char* type, std::string_view body) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, type, SOUP_MEMORY_COPY, body.data(), body.size());
  }

  // No CORS headers anywhere: the overlays come from this same origin, and other sites' pages
  // have no business reading tonight's set.
  void answer(SoupServerMessage* msg, std::string_view path, GHashTable* query) {
    if (path == "/now") {
      respond(msg, "application/json", nowJson_);
    } else if (path == "/set") {
      respond(msg, "application/json", setJson_);
    } else if (path == "/overlay") {
      const char* look =
          query ? static_cast<const char*>(g_hash_table_lookup(query, "look")) : nullptr;
      const std::string page = overlayPage(look ? look : "lower-third");
      if (page.empty()) {
        refuse(msg, SOUP_STATUS_NOT_FOUND, "looks: lower-third, ticker, text\n");
        return;
      }
      // Titles are the library's text, shown with textContent; the policy keeps anything that
      // slipped through from reaching further than this server.
      const char* host =
          soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
      const std::string policy =
          "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
          "connect-src 'self' ws://" +
          std::string(host ? host : "127.0.0.1") + "; img-src 'self' data:";
      respond(msg, "text/html; charset=utf-8", page);
      soup_message_headers_replace(soup_server_message_get_response_headers(msg),
                                   "Content-Security-Policy", policy.c_str());
    } else if (path == "/overlay.js") {
      respond(msg, "text/javascript; charset=utf-8", overlayScript());
    } else if (path.starts_with("/overlay/")) {
      const std::string_view relative = path.substr(std::string_view("/overlay/").size());
      const OverlayFile file =
          readOverlayFile(config_.overlayFolder, relative, limits_.maxFileBytes);
      if (file.kind == OverlayFile::kFound) {
        respond(msg,
                contentType(relative.empty() || relative.ends_with('/') ? "index.html" : relative),
                file.bytes);
      } else if (file.kind == OverlayFile::kDirectory) {
        const std::string to = std::string(path) + "/";
        soup_server_message_set_redirect(msg, SOUP_STATUS_MOVED_PERMANENTLY, to.c_str());
      } else if (file.kind == OverlayFile::kTooLarge) {
        refuse(msg, SOUP_STATUS_NOT_FOUND, "file too large\n");
      } else {
        refuse(msg, SOUP_STATUS_NOT_FOUND, "not found\n");
      }
    } else {
      refuse(msg, SOUP_STATUS_NOT_FOUND, "feed: /now /set /overlay /ws\n");
    }
  }

  static void onWebSocket(SoupServer*, SoupServerMessage* msg, const char*,
                          SoupWebsocketConnection* socket, gpointer data) noexcept {
    try {
      static_cast<SoupFeedServer*>(data)->listen(msg, socket);
    } catch (...) {
      soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, nullptr);
    }
  }

  void listen(SoupServerMessage* msg, SoupWebsocketConnection* socket) {
    if (listeners() >= limits_.maxListeners) {
      soup_websocket_connection_close(socket, kTryAgainLater, nullptr);
      return;
    }
    if (Connection* connection = connectionOf(msg)) {
      connection->listener = true;
      if (connection->deadline != 0) {
        g_source_remove(connection->deadline);
        connection->deadline = 0;
      }
    }
    // Incoming messages are never read: no "message" handler; a larger frame closes the socket.
    soup_websocket_connection_set_max_incoming_payload_size(socket, limits_.maxFrameBytes);
    soup_websocket_connection_set_keepalive_interval(socket, limits_.keepaliveSeconds);
    g_signal_connect(socket, "closed", G_CALLBACK(onClosed), this);
    sockets_.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(socket)));
    soup_websocket_connection_send_text(socket, nowJson_.c_str());
    listenersChanged();
  }

  static void onClosed(SoupWebsocketConnection* socket, gpointer data) noexcept {
    auto* self = static_cast<SoupFeedServer*>(data);
    const auto it = std::find(self->sockets_.begin(), self->sockets_.end(), socket);
    if (it == self->sockets_.end()) {
      return;
    }
    self->sockets_.erase(it);
    g_signal_handlers_disconnect_by_data(socket, self);
    // libsoup is still inside the connection while it reports the close.
    g_idle_add(dropReference, socket);
    try {
      self->listenersChanged();
    } catch (...) {
    }
  }

  void listenersChanged() {
    if (listenersChanged_) {
      listenersChanged_(listeners());
    }
  }

  FeedLimits limits_;
  FeedConfig config_;
  SoupServer* server_ = nullptr;
  GSocketService* service_ = nullptr;
  uint16_t port_ = 0;
  std::string nowJson_ = R"({"onAir":false})";
  std::string setJson_ = R"({"session":"","events":[]})";
  std::map<GObject*, std::unique_ptr<Connection>> connections_;
  std::vector<SoupWebsocketConnection*> sockets_;
  std::function<void(int)> listenersChanged_;
};

}  // namespace

std::unique_ptr<FeedServer> makeSoupFeedServer(const FeedLimits& limits) {
  return std::make_unique<SoupFeedServer>(limits);
}

std::string overlayPage(const std::string& look) {
  if (look != "lower-third" && look != "ticker" && look != "text") {
    return {};
  }
  std::string page(overlayHtmlTemplate());
  const auto put = [&page](std::string_view marker, std::string_view text) {
    const size_t at = page.find(marker);
    if (at != std::string::npos) {
      page.replace(at, marker.size(), text);
    }
  };
  // Inlined in <script> elements, where any "</script" ends the element early (the feed
  // script's own comment shows one): "<\/" means the same to JavaScript in a comment, a string
  // or a regular expression, and nothing to the HTML parser.
  const auto inlined = [](std::string_view script) {
    std::string out;
    out.reserve(script.size());
    for (size_t i = 0; i < script.size(); ++i) {
      out += script[i];
      if (script[i] == '<' && i + 1 < script.size() && script[i + 1] == '/') out += '\\';
    }
    return out;
  };
  put("@LOOK@", look);
  put("/*@FEED@*/", inlined(overlayScript()));
  put("/*@SHOW@*/", inlined(overlayLookScript()));
  return page;
}

}  // namespace vantrel
