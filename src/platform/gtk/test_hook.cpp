#include "platform/gtk/test_hook.h"

#include <glib/gstdio.h>

#include <cstdlib>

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
  var current;
  Object.defineProperty(window, 'Dravio', {
    configurable: true, enumerable: true,
    get: function () { return current; },
    set: function (v) { current = wrap(v); }
  });
})();)JS";

std::string readAll(const std::string& path) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
  std::string out(text, length);
  g_free(text);
  return out;
}

void writeResult(const std::string& folder, const std::string& json) {
  const std::string tmp = folder + "/result.json.tmp";
  if (g_file_set_contents(tmp.c_str(), json.data(), gssize(json.size()), nullptr)) {
    g_rename(tmp.c_str(), (folder + "/result.json").c_str());
  }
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

std::optional<std::string> TestHook::folderFromEnvironment() {
  const char* folder = std::getenv("VANTREL_TEST_HOOK");
  if (!folder || !*folder) return std::nullopt;
  return std::string(folder);
}

void TestHook::addRecorder(WebKitUserContentManager* manager) {
  WebKitUserScript* script =
      webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

TestHook::TestHook(std::string folder, WebKitPage& page)
    : folder_(std::move(folder)), page_(page), alive_(std::make_shared<bool>(true)) {
  g_mkdir_with_parents(folder_.c_str(), 0700);
  timer_ = g_timeout_add(100, poll, this);
}

TestHook::~TestHook() {
  *alive_ = false;
  if (timer_) g_source_remove(timer_);
}

gboolean TestHook::poll(gpointer data) noexcept {
  auto* self = static_cast<TestHook*>(data);
  const std::string path = self->folder_ + "/eval.js";
  if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
  try {
    const std::string script = readAll(path);
    g_unlink(path.c_str());
    std::weak_ptr<bool> alive = self->alive_;
    const std::string folder = self->folder_;
    self->page_.evaluate(script, [alive, folder](bool ok, const std::string& text) {
      if (alive.expired()) return;
      writeResult(folder, ok ? "{\"ok\":true,\"value\":" + text + "}"
                             : "{\"ok\":false,\"error\":" + quoted(text) + "}");
    });
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace vantrel
