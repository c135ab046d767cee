#include "onair/feed_settings.h"

#include <cmath>
#include <system_error>

#include <kainjow/mustache.hpp>

#include "text/utf.h"

namespace vantrel::onair {
namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// Whether `path` (absolute, normal) is `folder` or lies below it, letter case aside.
bool within(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || lower(p->string()) != lower(f->string())) return false;
  }
  return true;
}

bool inSerato(const fs::path& path, const fs::path& home) {
  for (const auto& part : path) {
    if (lower(part.string()) == "_serato_") return true;
  }
  const fs::path support = "Library/Application Support/Serato";
  if (within(path, (home / support).lexically_normal())) return true;
  // The home folder may be reached through a link (/home -> /usr/home).
  std::error_code ec;
  const fs::path realHome = fs::weakly_canonical(home, ec);
  return !ec && within(path, (realHome / support).lexically_normal());
}

}  // namespace

std::string folderRefusal(std::string_view folder, const fs::path& home) {
  if (folder.empty()) return {};
  if (folder.size() > kMaxFolderBytes) return "THE FOLDER'S PATH IS TOO LONG";
  for (unsigned char c : folder) {
    if (c < 0x20 || c == 0x7f) return "THE FOLDER'S PATH HOLDS A CONTROL CHARACTER";
  }
  if (text::sanitizeUtf8(folder) != folder) return "THE FOLDER'S PATH IS NOT VALID TEXT";
  const fs::path path = fs::path(folder).lexically_normal();
  if (!path.is_absolute()) return "THE FOLDER MUST BE A FULL PATH, STARTING WITH /";
  constexpr const char* kSerato = "VANTREL NEVER WRITES INTO SERATO'S FOLDERS: CHOOSE ANOTHER";
  if (inSerato(path, home)) return kSerato;
  // Links followed as far as the path exists: a link elsewhere that leads into Serato's folders
  // is refused too. Nothing is opened (realpath looks names up only).
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return "THE FOLDER CANNOT BE LOOKED UP";
  if (inSerato(real, home)) return kSerato;
  return {};
}

std::string templateRefusal(std::string_view text) {
  if (text.size() > kMaxTemplateBytes) {
    return "THE LINE'S TEMPLATE IS LONGER THAN " + std::to_string(kMaxTemplateBytes) +
           " CHARACTERS";
  }
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return "THE LINE'S TEMPLATE MUST BE ONE LINE OF TEXT";
  }
  if (text::sanitizeUtf8(text) != text) return "THE LINE'S TEMPLATE IS NOT VALID TEXT";
  const kainjow::mustache::mustache parsed{std::string(text)};
  if (!parsed.is_valid()) return "THE LINE'S TEMPLATE DOES NOT READ: " + parsed.error_message();
  return {};
}

std::string refusal(const FeedSettings& s, bool owner, const fs::path& home) {
  if (s.port < kMinPort || s.port > kMaxPort) {
    return "THE PORT MUST BE A NUMBER FROM " + std::to_string(kMinPort) + " TO " +
           std::to_string(kMaxPort);
  }
  if (!std::isfinite(s.hold) || s.hold < kMinHold || s.hold > kMaxHold) {
    return "THE HOLD MUST BE 3 TO 60 SECONDS";
  }
  if (!std::isfinite(s.blendLimit) || s.blendLimit < kMinBlendLimit ||
      s.blendLimit > kMaxBlendLimit) {
    return "THE BLEND LIMIT MUST BE 15 TO 300 SECONDS";
  }
  if (s.localNetwork && !owner) return "ONLY THE OWNER CAN OPEN THE FEED TO THE LOCAL NETWORK";
  if (auto why = folderRefusal(s.folder, home); !why.empty()) return why;
  return templateRefusal(s.textTemplate);
}

FeedSettings sanitized(FeedSettings s, bool owner, const fs::path& home) {
  const FeedSettings defaults;
  if (s.port < kMinPort || s.port > kMaxPort) s.port = defaults.port;
  if (!std::isfinite(s.hold) || s.hold < kMinHold || s.hold > kMaxHold) s.hold = defaults.hold;
  if (!std::isfinite(s.blendLimit) || s.blendLimit < kMinBlendLimit ||
      s.blendLimit > kMaxBlendLimit) {
    s.blendLimit = defaults.blendLimit;
  }
  if (!owner) s.localNetwork = false;
  if (!folderRefusal(s.folder, home).empty()) s.folder.clear();
  if (!templateRefusal(s.textTemplate).empty()) s.textTemplate = defaults.textTemplate;
  return s;
}

}  // namespace vantrel::onair
