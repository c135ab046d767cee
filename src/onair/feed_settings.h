#pragma once

// The checks every on-air setting passes before it is used or kept, whether it comes from the
// page or from the settings file (which anyone can edit).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/feed_settings.h"

namespace vantrel::onair {

// Ports below 1024 need privileges on Linux (and belong to well-known services).
inline constexpr int64_t kMinPort = 1024;
inline constexpr int64_t kMaxPort = 65535;
inline constexpr double kMinHold = 3;
inline constexpr double kMaxHold = 60;
inline constexpr double kMinBlendLimit = 15;
inline constexpr double kMaxBlendLimit = 300;
// A line for an overlay: far more than any title and artist need, bounded all the same.
inline constexpr std::size_t kMaxTemplateBytes = 200;
inline constexpr std::size_t kMaxFolderBytes = 1024;

// Why `folder` may not take the text files, in the page's words; empty when it may. An empty
// folder (no files) may. It must be absolute, and neither it nor what it resolves to (links
// followed as far as they exist) may lie inside Serato's folders: any "_Serato_" folder (the
// library folder on the home drive and on external drives) or Serato's application data below
// `home`/Library/Application Support/Serato. Compared ignoring case: a case-insensitive file
// system names the same folder either way.
std::string folderRefusal(std::string_view folder, const std::filesystem::path& home);

// Why `text` cannot be the line's template; empty when it can: at most kMaxTemplateBytes, valid
// UTF-8 without control characters (one line), and a template the Mustache parser takes.
std::string templateRefusal(std::string_view text);

// Why `settings` cannot be kept as they are; empty when every value is good. Local-network
// access is refused to anyone but the owner.
std::string refusal(const FeedSettings& settings, bool owner, const std::filesystem::path& home);

// Values read back from the settings file: each one that would be refused goes back to its
// default (local-network access off unless `owner`), so a hand-edited file never opens a port
// below 1024, the network, or a Serato folder.
FeedSettings sanitized(FeedSettings settings, bool owner, const std::filesystem::path& home);

}  // namespace vantrel::onair
