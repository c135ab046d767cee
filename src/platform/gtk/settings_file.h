#pragma once

// The settings file: $XDG_CONFIG_HOME/vantrel/settings.ini (a GKeyFile).
//
//   [Vantrel]
//   ownerAccountName=dj          (a login name; absent: nobody is the owner)
//   similarityEndpoint=https://…  (the one web address the page may reach; absent: none)
//   onAirFeed=false  onAirPort=17380  onAirLocalNetwork=false  onAirHold=10
//   onAirBlendLimit=60  onAirFolder=/home/dj/obs  onAirTemplate={{title}} - {{artist}}
//                                (the on-air feed; read unchecked, the core checks each value)
//   libraryFolders=/srv/music;/home/dj/Gig drive
//                                (more drives or _Serato_ folders the library is read from)
//   [VantrelPanel]
//   x=... y=... width=... height=...   (the panel frame, top-left desktop coordinates)
//
// Only a regular file (or a symbolic link to one) of at most kMaxBytes is read: anything else
// at that path (a FIFO, a folder, a device, a huge file) is ignored with one line on standard
// error, never opened in a way that could block, and replaced by the next save.

#include <glib.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/feed_settings.h"

namespace vantrel {

// A base folder of the XDG layout: `variable` when set and not empty, else `fallback` below the
// home folder. Read at each call (not GLib's cached copy) so tests can point it elsewhere.
std::string xdgFolder(const char* variable, const char* fallback);

struct SavedFrame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const SavedFrame&) const = default;
};

class SettingsFile {
 public:
  // A handful of keys take a few hundred bytes; a file far past that is not one Vantrel wrote,
  // and reading or rewriting it at every start and move would cost for nothing.
  static constexpr std::size_t kMaxBytes = std::size_t{64} * 1024;

  // $XDG_CONFIG_HOME/vantrel/settings.ini, with ~/.config when XDG_CONFIG_HOME is unset.
  static std::string defaultPath();

  explicit SettingsFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Each read looks at the file as it is now; an unreadable or refused file gives nothing.
  std::optional<std::string> ownerAccountName() const;
  std::optional<SavedFrame> panelFrame() const;
  std::optional<std::string> similarityEndpoint() const;
  // The libraryFolders list (";"-separated, as GKeyFile writes lists): absolute paths only, at
  // most kMaxLibraryFolders of them, in order, each once; anything else is passed over.
  std::vector<std::string> libraryFolders() const;
  static constexpr std::size_t kMaxLibraryFolders = 32;
  // Each key missing or not of its type gives that value's default.
  FeedSettings feedSettings() const;

  // Each save keeps every other key of a readable file and writes nothing when the file would
  // not change. It replaces the file atomically (a new file in the same folder, renamed over
  // it); through a symbolic link to a regular file it replaces the link's target, keeping the
  // link. False when it cannot be written.
  bool savePanelFrame(const SavedFrame& frame) const;
  // An empty `url` removes the key.
  bool saveSimilarityEndpoint(const std::string& url) const;
  bool saveFeedSettings(const FeedSettings& settings) const;

 private:
  struct Contents;
  Contents read() const;
  bool update(const std::function<void(GKeyFile*)>& change) const;
  // A line on standard error when the file is refused for a new reason.
  void refused(const Contents& contents) const;

  std::string path_;
  mutable std::string refusal_;       // why the last read refused the file; empty: it did not
  mutable bool writeFailed_ = false;  // the last save failed (said once until one succeeds)
};

}  // namespace vantrel
