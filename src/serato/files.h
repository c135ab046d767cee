#pragma once

// Serato's library folder (home/Music/_Serato_) and the readers of the files in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace vantrel {

struct Played {
  std::string title;
  std::string artist;
  int64_t deck = 0;
  int64_t start = 0;
};

struct LibraryDocument {
  std::string json;  // {"mtime":..,"sawPlays":..,"tracks":[..]}
  double mtime = 0;
};

struct SeratoFiles {
  struct SessionEntry {
    std::string title;
    std::string artist;
    int64_t deck = 0;
    int64_t start = 0;
    int64_t end = 0;
    int64_t field45 = 0;
    int64_t played = 1;
    bool playedPresent = false;
    int64_t rowId = 0;  // field 1, when present
    bool rowIdPresent = false;
  };

  std::filesystem::path base;

  // base := home + "Music/_Serato_"
  static SeratoFiles forCurrentUser();

  std::filesystem::path libraryFile() const { return base / "database V2"; }
  std::filesystem::path historyFolder() const { return base / "History" / "Sessions"; }

  // Seconds since 1970 rounded to the nearest second; nothing when missing or unreadable.
  static std::optional<double> modificationTime(const std::filesystem::path& file);

  // The whole library as the page's document; nothing when the file cannot be read.
  std::optional<LibraryDocument> libraryJSON() const;

  // The newest played entry of the newest session file, and the history text.
  std::pair<std::optional<Played>, std::string> history() const;
};

}  // namespace vantrel
