#pragma once

// The page's storage as WebKitGTK kept it while the page was loaded from a file URL: in the
// view's local storage folder, `file__0.localstorage`, an SQLite database with the table
// ItemTable(key TEXT UNIQUE, value BLOB) whose values are UTF-16 little-endian text, and its
// write-ahead log beside it. Carried over once to the page under its own address; a mark in
// the data folder above the storage folder says it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/page_carry.h"

namespace vantrel {

struct StorageCarryLimits {
  std::uintmax_t fileBytes = std::uintmax_t{64} << 20;  // the database, and its log; WebKit
                                                        // allows an origin 5 MB
  std::size_t valueBytes = std::size_t{1} << 20;        // one value, in UTF-8
  std::size_t totalBytes = std::size_t{4} << 20;        // everything carried
};

class WebKitStorageCarry final : public PageCarry {
 public:
  // `storageFolder`: WebKit's local storage folder (localStorageFolder()).
  explicit WebKitStorageCarry(std::filesystem::path storageFolder);

  std::optional<Values> values() override;
  void carried() override;

  // Where WebKit keeps local storage for the views of the default web context:
  // $XDG_DATA_HOME/<program name>/localstorage.
  static std::filesystem::path localStorageFolder();
  // The mark, in the data folder above `storageFolder`.
  static std::filesystem::path markFile(const std::filesystem::path& storageFolder);

  using Limits = StorageCarryLimits;
  // The carried keys (carriedKey) of the local storage database `file` with its log: read from
  // a copy in a private folder made in `scratch` and removed after, so WebKit's files are only
  // ever read. A value that is not valid UTF-16 or is over the limit is left out; the settings,
  // the endpoint and the requests come before the similarity answers when the total runs out.
  // No file is empty; nothing when the file or its log is not a regular file, is too big or
  // cannot be read as such a database.
  static std::optional<Values> read(const std::filesystem::path& file,
                                    const std::filesystem::path& scratch,
                                    const Limits& limits = {});

 private:
  std::filesystem::path folder_;
};

// UTF-16 little-endian bytes to UTF-8; nothing when they are not valid UTF-16 (an odd length, an
// unpaired surrogate).
std::optional<std::string> utf16leToUtf8(std::span<const unsigned char> bytes);

// Whether the page's storage key `key` is carried: its settings (vt.settings), the similarity
// endpoint (vt.ai), the requests (vt.requests) and the similarity answers (vt.sim.<hash>).
bool carriedKey(std::string_view key);

}  // namespace vantrel
