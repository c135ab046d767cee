#include "platform/gtk/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace vantrel {

constexpr const char* kMainGroup = "Vantrel";
constexpr const char* kPanelGroup = "VantrelPanel";
constexpr const char* kEndpointKey = "similarityEndpoint";
constexpr const char* kFeedKey = "onAirFeed";
constexpr const char* kPortKey = "onAirPort";
constexpr const char* kNetworkKey = "onAirLocalNetwork";
constexpr const char* kHoldKey = "onAirHold";
constexpr const char* kBlendKey = "onAirBlendLimit";
constexpr const char* kFolderKey = "onAirFolder";
constexpr const char* kTemplateKey = "onAirTemplate";
constexpr const char* kLibraryFoldersKey = "libraryFolders";

struct SettingsFile::Contents {
  enum class Kind { Missing, Text, Refused };
  Kind kind = Kind::Missing;
  std::string text;
  std::string problem;  // why it was refused
};

namespace {

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Why a file of this status is not read, or nothing when it is a regular file within the cap.
std::string refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "it is " + kindOf(st.st_mode) + ", not a regular file";
  if (st.st_size > off_t(SettingsFile::kMaxBytes)) {
    return "it is larger than " + std::to_string(SettingsFile::kMaxBytes / 1024) + " KiB";
  }
  return {};
}

KeyFile parse(const std::string& text) {
  KeyFile file(g_key_file_new());
  if (!text.empty()) {
    g_key_file_load_from_data(file.get(), text.data(), text.size(),
                              GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS), nullptr);
  }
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

std::optional<bool> readBool(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const gboolean value = g_key_file_get_boolean(file, kMainGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value != FALSE;
}

std::optional<double> readDouble(GKeyFile* file, const char* key) {
  GError* error = nullptr;
  const double value = g_key_file_get_double(file, kMainGroup, key, &error);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> readText(GKeyFile* file, const char* group, const char* key) {
  gchar* value = g_key_file_get_string(file, group, key, nullptr);
  if (!value) return std::nullopt;
  std::string text(value);
  g_free(value);
  return text;
}

}  // namespace

std::string xdgFolder(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : g_get_home_dir()) + "/" + fallback;
}

std::string SettingsFile::defaultPath() {
  return xdgFolder("XDG_CONFIG_HOME", ".config") + "/vantrel/settings.ini";
}

SettingsFile::Contents SettingsFile::read() const {
  Contents out;
  // Looked at before opening: opening a device can have effects of its own. A symbolic link is
  // followed to what it names.
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      out.kind = Contents::Kind::Refused;
      out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
    }
    return out;
  }
  out.kind = Contents::Kind::Refused;
  if (out.problem = refusal(st); !out.problem.empty()) return out;
  // Never blocks, even if the name now leads to a FIFO with no writer; checked again on the
  // descriptor, since the name may have changed hands since.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Contents{};
    out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
    return out;
  }
  if (::fstat(fd, &st) != 0) {
    out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
  } else {
    out.problem = refusal(st);
  }
  if (out.problem.empty()) {
    // One byte past the cap tells a file that grew since.
    std::string text(kMaxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        out.problem = std::string("it cannot be read (") + std::strerror(errno) + ")";
        break;
      }
      if (n == 0) break;
      got += std::size_t(n);
    }
    if (out.problem.empty() && got > kMaxBytes) {
      out.problem = "it is larger than " + std::to_string(kMaxBytes / 1024) + " KiB";
    }
    if (out.problem.empty()) {
      text.resize(got);
      out.kind = Contents::Kind::Text;
      out.text = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

// Said once while the problem lasts, on standard error: standard output carries the loader's
// lines.
void SettingsFile::refused(const Contents& contents) const {
  const std::string problem = contents.kind == Contents::Kind::Refused ? contents.problem : "";
  if (problem == refusal_) return;
  refusal_ = problem;
  if (problem.empty()) return;
  std::cerr << "vantrel: ignoring the settings file " << path_ << ": " << problem
            << "; it is replaced at the next save\n"
            << std::flush;
}

std::optional<std::string> SettingsFile::ownerAccountName() const {
  const Contents contents = read();
  refused(contents);
  return readText(parse(contents.text).get(), kMainGroup, "ownerAccountName");
}

std::optional<std::string> SettingsFile::similarityEndpoint() const {
  const Contents contents = read();
  refused(contents);
  auto url = readText(parse(contents.text).get(), kMainGroup, kEndpointKey);
  if (url && url->empty()) return std::nullopt;
  return url;
}

std::vector<std::string> SettingsFile::libraryFolders() const {
  const Contents contents = read();
  refused(contents);
  const KeyFile file = parse(contents.text);
  gsize count = 0;
  gchar** list =
      g_key_file_get_string_list(file.get(), kMainGroup, kLibraryFoldersKey, &count, nullptr);
  std::vector<std::string> folders;
  for (gsize i = 0; list && i < count && folders.size() < kMaxLibraryFolders; ++i) {
    const std::string folder(list[i]);
    // A relative path would depend on where the program was started from.
    if (folder.empty() || folder.front() != '/') continue;
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
  }
  g_strfreev(list);
  return folders;
}

FeedSettings SettingsFile::feedSettings() const {
  const Contents contents = read();
  refused(contents);
  const KeyFile file = parse(contents.text);
  FeedSettings s;
  s.enabled = readBool(file.get(), kFeedKey).value_or(s.enabled);
  // Read as a double so that a huge number is still a number (refused by the check), not an
  // error that would hide it; a fraction is not a port.
  if (const auto port = readDouble(file.get(), kPortKey)) {
    s.port = *port == double(int64_t(*port)) && *port > -1e9 && *port < 1e9 ? int64_t(*port) : -1;
  }
  s.localNetwork = readBool(file.get(), kNetworkKey).value_or(s.localNetwork);
  s.hold = readDouble(file.get(), kHoldKey).value_or(s.hold);
  s.blendLimit = readDouble(file.get(), kBlendKey).value_or(s.blendLimit);
  s.folder = readText(file.get(), kMainGroup, kFolderKey).value_or(s.folder);
  s.textTemplate = readText(file.get(), kMainGroup, kTemplateKey).value_or(s.textTemplate);
  return s;
}

std::optional<SavedFrame> SettingsFile::panelFrame() const {
  const Contents contents = read();
  refused(contents);
  const KeyFile file = parse(contents.text);
  const auto x = readInt(file.get(), "x");
  const auto y = readInt(file.get(), "y");
  const auto w = readInt(file.get(), "width");
  const auto h = readInt(file.get(), "height");
  if (!x || !y || !w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  return SavedFrame{*x, *y, *w, *h};
}

bool SettingsFile::savePanelFrame(const SavedFrame& frame) const {
  return update([&](GKeyFile* file) {
    g_key_file_set_integer(file, kPanelGroup, "x", frame.x);
    g_key_file_set_integer(file, kPanelGroup, "y", frame.y);
    g_key_file_set_integer(file, kPanelGroup, "width", frame.width);
    g_key_file_set_integer(file, kPanelGroup, "height", frame.height);
  });
}

bool SettingsFile::saveSimilarityEndpoint(const std::string& url) const {
  return update([&](GKeyFile* file) {
    if (url.empty()) {
      g_key_file_remove_key(file, kMainGroup, kEndpointKey, nullptr);
    } else {
      g_key_file_set_string(file, kMainGroup, kEndpointKey, url.c_str());
    }
  });
}

bool SettingsFile::saveFeedSettings(const FeedSettings& s) const {
  return update([&](GKeyFile* file) {
    g_key_file_set_boolean(file, kMainGroup, kFeedKey, s.enabled);
    g_key_file_set_int64(file, kMainGroup, kPortKey, s.port);
    g_key_file_set_boolean(file, kMainGroup, kNetworkKey, s.localNetwork);
    g_key_file_set_double(file, kMainGroup, kHoldKey, s.hold);
    g_key_file_set_double(file, kMainGroup, kBlendKey, s.blendLimit);
    g_key_file_set_string(file, kMainGroup, kFolderKey, s.folder.c_str());
    g_key_file_set_string(file, kMainGroup, kTemplateKey, s.textTemplate.c_str());
  });
}

bool SettingsFile::update(const std::function<void(GKeyFile*)>& change) const {
  const Contents old = read();
  refused(old);
  const KeyFile file = parse(old.text);  // a refused file's keys are not known: none are kept
  change(file.get());
  gsize size = 0;
  gchar* data = g_key_file_to_data(file.get(), &size, nullptr);
  const std::string text(data ? data : "", data ? size : 0);
  g_free(data);
  if (old.kind == Contents::Kind::Text && old.text == text) return true;

  // Through a symbolic link to a regular file, the target is replaced and the link stays.
  // Anything else at the path (a FIFO, a device, a link to one) is replaced by the rename itself;
  // a folder only when empty, since what is in it is not ours to delete.
  // A regular file keeps its permissions; a new one is the user's alone.
  std::string target = path_;
  int mode = 0600;
  if (char* real = ::realpath(path_.c_str(), nullptr)) {
    struct stat st {};
    if (::stat(real, &st) == 0 && S_ISREG(st.st_mode)) {
      target = real;
      mode = int(st.st_mode & 0777);
    }
    std::free(real);
  }
  struct stat own {};
  if (::lstat(path_.c_str(), &own) == 0 && S_ISDIR(own.st_mode)) ::rmdir(path_.c_str());
  gchar* dir = g_path_get_dirname(target.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  GError* error = nullptr;
  const bool saved = g_file_set_contents_full(
      target.c_str(), text.data(), gssize(text.size()),
      GFileSetContentsFlags(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_ONLY_EXISTING),
      mode, &error);
  if (!saved && !writeFailed_) {
    std::cerr << "vantrel: cannot write the settings file " << path_ << ": "
              << (error && error->message ? error->message : "unknown error") << "\n"
              << std::flush;
  }
  writeFailed_ = !saved;
  if (error) g_error_free(error);
  return saved;
}

}  // namespace vantrel
