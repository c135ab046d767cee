#include "platform/gtk/settings_file.h"

#include <glib.h>

#include <cstdlib>
#include <memory>

namespace vantrel {
namespace {

constexpr const char* kMainGroup = "Vantrel";
constexpr const char* kPanelGroup = "VantrelPanel";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

KeyFile load(const std::string& path) {
  KeyFile file(g_key_file_new());
  g_key_file_load_from_file(file.get(), path.c_str(), GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS),
                            nullptr);
  return file;
}

std::optional<int> readInt(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const int value = g_key_file_get_integer(file, kPanelGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string SettingsFile::defaultPath() {
  // Read at each call (not g_get_user_config_dir's cached copy) so tests can point it elsewhere.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : g_get_home_dir()) + "/.config";
  }
  return base + "/vantrel/settings.ini";
}

std::optional<std::string> SettingsFile::ownerAccountName() const {
  KeyFile file = load(path_);
  gchar* value = g_key_file_get_string(file.get(), kMainGroup, "ownerAccountName", nullptr);
  if (!value) return std::nullopt;
  std::string name(value);
  g_free(value);
  return name;
}

std::optional<SavedFrame> SettingsFile::panelFrame() const {
  KeyFile file = load(path_);
  const auto x = readInt(file.get(), "x");
  const auto y = readInt(file.get(), "y");
  const auto w = readInt(file.get(), "width");
  const auto h = readInt(file.get(), "height");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return SavedFrame{*x, *y, *w, *h};
}

bool SettingsFile::savePanelFrame(const SavedFrame& frame) const {
  KeyFile file = load(path_);
  g_key_file_set_integer(file.get(), kPanelGroup, "x", frame.x);
  g_key_file_set_integer(file.get(), kPanelGroup, "y", frame.y);
  g_key_file_set_integer(file.get(), kPanelGroup, "width", frame.width);
  g_key_file_set_integer(file.get(), kPanelGroup, "height", frame.height);
  gchar* dir = g_path_get_dirname(path_.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  return g_key_file_save_to_file(file.get(), path_.c_str(), nullptr);
}

}  // namespace vantrel
