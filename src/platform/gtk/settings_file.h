#pragma once

// The settings file: $XDG_CONFIG_HOME/vantrel/settings.ini (a GKeyFile).
//
//   [Vantrel]
//   ownerAccountName=dj          (a login name; absent: nobody is the owner)
//   [VantrelPanel]
//   x=... y=... width=... height=...   (the panel frame, top-left desktop coordinates)

#include <optional>
#include <string>

namespace vantrel {

struct SavedFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SavedFrame&) const = default;
};

class SettingsFile {
 public:
  // $XDG_CONFIG_HOME/vantrel/settings.ini, with ~/.config when XDG_CONFIG_HOME is unset.
  static std::string defaultPath();

  explicit SettingsFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Each read looks at the file as it is now; an unreadable file gives nothing.
  std::optional<std::string> ownerAccountName() const;
  std::optional<SavedFrame> panelFrame() const;
  // Rewrites the file with the frame, keeping every other key. False when it cannot be written.
  bool savePanelFrame(const SavedFrame& frame) const;

 private:
  std::string path_;
};

}  // namespace vantrel
