#include "platform/gtk/network_filter.h"

#include <glib/gstdio.h>

#include <iostream>
#include <optional>
#include <utility>

#include "platform/gtk/settings_file.h"

namespace vantrel {
namespace {

// One filter, replaced in the store and in the content manager by each apply.
constexpr const char* kIdentifier = "vantrel-network";

}  // namespace

struct NetworkFilter::State {
  struct Request {
    std::string rules;
    std::function<void(bool)> done;
  };

  State(WebKitUserContentManager* manager, std::string storeFolder)
      : content(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
        store(webkit_user_content_filter_store_new(storeFolder.c_str())),
        folder(std::move(storeFolder)) {}

  ~State() {
    g_object_unref(store);
    g_object_unref(content);
    if (temporary) {
      // The compiled rules stay mapped in WebKit while it uses them; the names can go.
      if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
        while (const char* name = g_dir_read_name(dir)) {
          gchar* path = g_build_filename(folder.c_str(), name, nullptr);
          g_remove(path);
          g_free(path);
        }
        g_dir_close(dir);
      }
      g_rmdir(folder.c_str());
    }
  }

  WebKitUserContentManager* content;
  WebKitUserContentFilterStore* store;
  std::string folder;
  bool temporary = false;  // the store is this run's own folder under the temporary folder
  bool alive = true;       // the NetworkFilter is still there: apply and tell
  bool busy = false;       // a compile is under way
  std::optional<std::string> applied;  // the rules in place
  Request current;                     // the rules being compiled
  std::optional<Request> next;         // the latest asked for meanwhile

  using Holder = std::shared_ptr<State>;
  static Holder take(gpointer data) {
    Holder self = *static_cast<Holder*>(data);
    delete static_cast<Holder*>(data);
    return self;
  }

  static void apply(const Holder& self, Request request) {
    if (self->busy) {
      if (self->next && self->next->done) self->next->done(false);
      self->next = std::move(request);
      return;
    }
    if (self->applied == request.rules) {
      if (request.done) request.done(true);
      return;
    }
    self->busy = true;
    self->current = std::move(request);
    compile(self);
  }

  static void compile(const Holder& self) {
    GBytes* source = g_bytes_new(self->current.rules.data(), self->current.rules.size());
    webkit_user_content_filter_store_save(self->store, kIdentifier, source, nullptr, saved,
                                          new Holder(self));
    g_bytes_unref(source);
  }

  static void saved(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    const Holder self = take(data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    if (!filter && self->alive && !self->temporary) {
      try {
        std::cerr << "vantrel: cannot keep the page's network rules in " << self->folder << " ("
                  << (error && error->message ? error->message : "unknown error")
                  << "); using a temporary folder\n"
                  << std::flush;
      } catch (...) {
      }
      if (self->useTemporaryFolder()) {
        g_clear_error(&error);
        compile(self);
        return;
      }
    }
    g_clear_error(&error);
    finish(self, filter);
  }

  // Puts `filter` (none: the rules could not be compiled) in place, tells, and goes on to the
  // next.
  static void finish(const Holder& self, WebKitUserContentFilter* filter) noexcept {
    self->busy = false;
    try {
      Request request = std::move(self->current);
      const bool applied = filter != nullptr && self->alive;
      if (applied) {
        // Under the same name, it takes the place of the filter before for every later request.
        webkit_user_content_manager_add_filter(self->content, filter);
        self->applied = std::move(request.rules);
      }
      if (self->alive && request.done) request.done(applied);
      if (self->alive && self->next) {
        Request later = std::move(*self->next);
        self->next.reset();
        apply(self, std::move(later));
      }
    } catch (...) {
    }
    if (filter) webkit_user_content_filter_unref(filter);
  }

  // Moves the store to a private temporary folder; false when none can be made.
  bool useTemporaryFolder() {
    GError* error = nullptr;
    gchar* made = g_dir_make_tmp("vantrel-filters-XXXXXX", &error);
    if (!made) {
      g_error_free(error);
      return false;
    }
    g_object_unref(store);
    folder = made;
    g_free(made);
    store = webkit_user_content_filter_store_new(folder.c_str());
    temporary = true;
    return true;
  }
};

NetworkFilter::NetworkFilter(WebKitUserContentManager* content, std::string storeFolder)
    : state_(std::make_shared<State>(content, std::move(storeFolder))) {}

NetworkFilter::~NetworkFilter() {
  // A compile under way finishes on its own; its result is then dropped.
  state_->alive = false;
  state_->next.reset();
}

void NetworkFilter::apply(const std::string& rules, std::function<void(bool)> done) {
  State::apply(state_, {rules, std::move(done)});
}

std::string NetworkFilter::defaultStoreFolder() {
  return xdgFolder("XDG_CACHE_HOME", ".cache") + "/vantrel/content-filters";
}

}  // namespace vantrel
