#include "platform/gtk/test_hook.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vantrel {
namespace {

constexpr const char* kRecorder = R"JS((function () {
  var calls = (window.__vantrelCalls = []);
  function brief(doc) {
    var out = { keys: [], sizes: {}, numbers: {} };
    if (doc && typeof doc === 'object') {
      out.keys = Object.keys(doc);
      out.keys.forEach(function (k) {
        if (Array.isArray(doc[k])) out.sizes[k] = doc[k].length;
        else if (typeof doc[k] === 'number') out.numbers[k] = doc[k];
      });
    }
    return out;
  }
  function wrap(target) {
    if (!target || (typeof target !== 'object' && typeof target !== 'function')) return target;
    return new Proxy(target, {
      get: function (t, key, receiver) {
        var value = Reflect.get(t, key, receiver);
        if (typeof value !== 'function' || typeof key !== 'string') return value;
        return function () {
          var args = Array.prototype.slice.call(arguments);
          try {
            calls.push({ name: key, args: key === 'libraryFromMac' || key === 'libraryPart' ? [brief(args[0])] : args,
                         t: Date.now() });
          } catch (e) {}
          return value.apply(this, arguments);
        };
      }
    });
  }
  // The longest stretch the page could not answer, watched from the document's start so that no
  // page call goes unseen: a timer chain every 10 ms for two minutes; gaps over 50 ms are kept
  // with the time they ended (performance.now()).
  var block = (window.__vantrelBlock = { max: 0, gaps: [] });
  var last = performance.now(), started = last;
  (function tick() {
    var now = performance.now(), gap = now - last - 10;
    if (gap > block.max) block.max = gap;
    if (gap > 50 && block.gaps.length < 200) block.gaps.push([Math.round(now), Math.round(gap)]);
    last = now;
    if (now - started < 120000) setTimeout(tick, 10);
  })();
  var current;
  Object.defineProperty(window, 'Dravio', {
    configurable: true, enumerable: true,
    get: function () { return current; },
    set: function (v) { current = wrap(v); }
  });
})();)JS";

// The whole of `name` in the folder when it is a regular file there (a link is not followed).
std::optional<std::string> readFile(int folder, const char* name) {
  const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.emplace();
    char buf[8192];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out->append(buf, std::size_t(n));
    if (n < 0) out.reset();
  }
  ::close(fd);
  return out;
}

void writeResult(int folder, const std::string& json) {
  const int fd = ::openat(folder, "result.json.tmp",
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < json.size()) {
    const ssize_t n = ::write(fd, json.data() + done, json.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  const bool written = ::close(fd) == 0 && done == json.size();
  if (written) ::renameat(folder, "result.json.tmp", folder, "result.json");
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      g_snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::optional<HookFolder> HookFolder::open(const std::string& path, std::string& why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      why = std::string("cannot look at it: ") + g_strerror(errno);
      return std::nullopt;
    }
    if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
      why = std::string("cannot make it: ") + g_strerror(errno);
      return std::nullopt;
    }
  } else if (S_ISLNK(st.st_mode)) {
    why = "a link, not a folder";
    return std::nullopt;
  } else if (!S_ISDIR(st.st_mode)) {
    why = "not a folder";
    return std::nullopt;
  }
  // Should the path change after the look, a link or a file in its place is still not opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("cannot open it: ") + g_strerror(errno);
    return std::nullopt;
  }
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot read its owner: ") + g_strerror(errno);
  } else if (st.st_uid != ::geteuid()) {
    why = "owned by another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "writable by its group or by others";
  } else {
    return HookFolder(path, fd);
  }
  ::close(fd);
  return std::nullopt;
}

HookFolder::HookFolder(HookFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

HookFolder& HookFolder::operator=(HookFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HookFolder::~HookFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<HookFolder> TestHook::folderFromEnvironment() {
  const char* path = std::getenv("VANTREL_TEST_HOOK");
  if (!path || !*path) return std::nullopt;
  std::string why;
  auto folder = HookFolder::open(path, why);
  if (!folder) g_printerr("vantrel: test hook off: %s: %s\n", path, why.c_str());
  return folder;
}

void TestHook::addRecorder(WebKitUserContentManager* manager) {
  WebKitUserScript* script =
      webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

TestHook::TestHook(HookFolder folder, WebKitPage& page)
    : folder_(std::make_shared<HookFolder>(std::move(folder))), page_(page) {
  timer_ = g_timeout_add(100, poll, this);
}

TestHook::~TestHook() {
  if (timer_) g_source_remove(timer_);
}

gboolean TestHook::poll(gpointer data) noexcept {
  auto* self = static_cast<TestHook*>(data);
  const int folder = self->folder_->fd();
  try {
    auto script = readFile(folder, "eval.js");
    if (!script) return G_SOURCE_CONTINUE;
    ::unlinkat(folder, "eval.js", 0);
    std::weak_ptr<HookFolder> weak = self->folder_;
    self->page_.evaluate(*script, [weak](bool ok, const std::string& text) {
      const auto held = weak.lock();
      if (!held) return;
      writeResult(held->fd(), ok ? "{\"ok\":true,\"value\":" + text + "}"
                                 : "{\"ok\":false,\"error\":" + quoted(text) + "}");
    });
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace vantrel
