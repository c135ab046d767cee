#include "platform/gtk/page_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// zlib's input as const, as it is.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

struct PageScheme::State {
  std::mutex mutex;  // guards serial and library
  std::uint64_t serial = 0;
  std::shared_ptr<const std::string> library;  // put out last, not yet fetched
  int folder = -1;                             // the page's folder, open
  WebKitWebView* view = nullptr;               // main thread; cleared when the view goes

  ~State() {
    if (folder >= 0) ::close(folder);
    if (view) g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }
};

namespace {

// No page file comes near this; anything bigger is not one.
constexpr off_t kFileLimit = off_t{8} << 20;

void refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The bytes of `text`, kept alive by the stream that WebKit reads them from.
void answer(WebKitURISchemeRequest* request, std::shared_ptr<const std::string> text,
            const char* type) {
  auto* held = new std::shared_ptr<const std::string>(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      (*held)->data(), (*held)->size(),
      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, gint64(g_bytes_get_size(bytes)), type);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A page file's content type, by its name; null for a name that is not a page file's: letters,
// digits, '_', '-' and '.', not starting with a dot, ending in .html, .js or .css.
const char* fileType(std::string_view name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return nullptr;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    if (!plain) return nullptr;
  }
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return nullptr;
}

// The whole of a regular file of the folder, not through a link; nothing for anything else (a
// FIFO is opened without waiting and refused).
std::shared_ptr<const std::string> readFile(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::shared_ptr<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kFileLimit) {
    out = std::make_shared<std::string>();
    out->reserve(std::size_t(st.st_size));
    char buf[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && off_t(out->size()) <= kFileLimit) {
      out->append(buf, std::size_t(n));
    }
    if (n < 0 || off_t(out->size()) > kFileLimit) out.reset();
  }
  ::close(fd);
  return out;
}

// What the context's handler serves: the PageScheme made last on that context. WebKit keeps the
// first handler registered for a scheme, so the handler stays and what it serves changes.
struct Slot {
  std::shared_ptr<PageScheme::State> state;
};
constexpr const char* kSlotKey = "vantrel-page-scheme";

void handle(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto state = static_cast<Slot*>(data)->state;
  try {
    if (!state) {
      refuse(request, "not served");
      return;
    }
    // Only the page's own view, and only reads of this page's address space.
    if (!state->view || webkit_uri_scheme_request_get_web_view(request) != state->view) {
      refuse(request, "not served to this view");
      return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!uri || !path || !std::string_view(uri).starts_with(PageScheme::kOrigin) ||
        (method && std::string_view(method) != "GET")) {
      refuse(request, "not served");
      return;
    }
    const std::string_view name = std::string_view(path).substr(path[0] == '/' ? 1 : 0);
    if (name.starts_with("library/")) {
      std::shared_ptr<const std::string> library;
      {
        std::lock_guard lock(state->mutex);
        if (name.substr(8) == std::to_string(state->serial)) library = std::move(state->library);
      }
      // Fetched once: the page's worker takes it whole, and the memory goes once it has.
      if (!library) {
        refuse(request, "no such library");
        return;
      }
      answer(request, std::move(library), "application/octet-stream");  // deflated
      return;
    }
    const char* type = fileType(name);
    auto text = type && state->folder >= 0 ? readFile(state->folder, std::string(name)) : nullptr;
    if (!text) {
      refuse(request, "no such page file");
      return;
    }
    answer(request, std::move(text), type);
  } catch (...) {
    refuse(request, "not served");
  }
}

}  // namespace

std::shared_ptr<const std::string> PageScheme::deflated(std::string_view bytes) {
  // WebKit takes a scheme's answer in 8 KB reads, each with a cost: a library of tens of
  // megabytes reached the page several times faster deflated (the worker inflates it with its
  // own DecompressionStream). Pieces are deflated on threads of their own, each ending on a full
  // flush, so that joined they are one raw deflate stream: nothing in a piece refers back past its
  // start. The fastest level: the point is fewer bytes soon.
  constexpr std::size_t kPiece = std::size_t{4} << 20;
  const std::size_t pieces = std::max<std::size_t>(1, (bytes.size() + kPiece - 1) / kPiece);
  std::vector<std::string> out(pieces);
  std::vector<char> ok(pieces, 0);
  auto deflatePiece = [&](std::size_t k) {
    const std::string_view in = bytes.substr(std::min(bytes.size(), k * kPiece), kPiece);
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    std::string& o = out[k];
    o.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = reinterpret_cast<const Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(o.data());
    z.avail_out = static_cast<uInt>(o.size());
    const int flush = k + 1 == pieces ? Z_FINISH : Z_FULL_FLUSH;
    const int r = deflate(&z, flush);
    ok[k] = (flush == Z_FINISH ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0;
    o.resize(z.total_out);
    deflateEnd(&z);
  };
  {
    // A few threads at most: the program's other work goes on meanwhile.
    const std::size_t threads = std::min<std::size_t>(pieces, 4);
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (std::size_t k = t; k < pieces; k += threads) deflatePiece(k);
      });
    }
    for (std::size_t k = 0; k < pieces; k += threads) deflatePiece(k);
  }
  std::size_t size = 0;
  for (std::size_t k = 0; k < pieces; ++k) {
    if (!ok[k]) return nullptr;
    size += out[k].size();
  }
  auto joined = std::make_shared<std::string>();
  joined->reserve(size);
  for (auto& o : out) {
    joined->append(o);
    o = {};
  }
  return joined;
}

PageScheme::PageScheme(WebKitWebContext* context, const std::string& pageFolder)
    : state_(std::make_shared<State>()), context_(context) {
  state_->folder = ::open(pageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto* slot = static_cast<Slot*>(g_object_get_data(G_OBJECT(context), kSlotKey));
  if (!slot) {
    // The slot lives as long as the context, which keeps the handler as long.
    slot = new Slot;
    g_object_set_data_full(G_OBJECT(context), kSlotKey, slot,
                           [](gpointer p) { delete static_cast<Slot*>(p); });
    webkit_web_context_register_uri_scheme(context, kScheme, handle, slot, nullptr);
  }
  slot->state = state_;
  g_object_add_weak_pointer(G_OBJECT(context_), reinterpret_cast<gpointer*>(&context_));
}

PageScheme::~PageScheme() {
  // The context keeps the handler: from here on it serves nothing.
  if (context_) {
    auto* slot = static_cast<Slot*>(g_object_get_data(G_OBJECT(context_), kSlotKey));
    if (slot && slot->state == state_) slot->state.reset();
    g_object_remove_weak_pointer(G_OBJECT(context_), reinterpret_cast<gpointer*>(&context_));
  }
  if (state_->view) {
    g_object_remove_weak_pointer(G_OBJECT(state_->view),
                                 reinterpret_cast<gpointer*>(&state_->view));
    state_->view = nullptr;
  }
  if (state_->folder >= 0) ::close(std::exchange(state_->folder, -1));
  std::lock_guard lock(state_->mutex);
  state_->library.reset();
}

void PageScheme::serve(WebKitWebView* view) {
  if (state_->view) {
    g_object_remove_weak_pointer(G_OBJECT(state_->view),
                                 reinterpret_cast<gpointer*>(&state_->view));
  }
  state_->view = view;
  if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
}

std::string PageScheme::offer(std::shared_ptr<const std::string> doc) {
  if (!doc) return {};
  doc = deflated(*doc);
  if (!doc) return {};
  std::lock_guard lock(state_->mutex);
  state_->library = std::move(doc);
  return "library/" + std::to_string(++state_->serial);
}

}  // namespace vantrel
