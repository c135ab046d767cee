#pragma once

// The loader's index of Serato 5's library (the asset table of master.sqlite) with the
// comparison keys of every track, the word count and exact-match searches over it, and the
// plan of searches the loader types into Serato.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serato/query.h"

namespace vantrel::SeratoDB {

// One library track with its comparison keys.
struct Asset {
  int64_t id = 0;
  std::string name;
  std::string artist;
  std::string hay;  // fold(name + " " + artist + " " + album + " " + genre)
  std::string nName;
  std::string nArtist;

  bool operator==(const Asset&) const = default;
};

// "id" as a base-10 integer (optional sign, digits only; 0 when it is not one), the texts
// and the keys.
Asset assetFromRow(const Row& row);

// The cached library, refreshed from master.sqlite when older than 900 seconds. A failed or
// empty read keeps the previous list. Blocks while another call is reading. A copy: callers
// that only search should use the functions below, which share the cached index.
std::vector<Asset> assets();

// How many assets hold every folded word as a substring of their hay; 0 without words.
int64_t matchCount(const std::vector<std::string>& words);

// Assets whose norm'd name equals norm(title) and whose artist agrees, in index order.
std::vector<Asset> exactMatches(std::string_view title, std::string_view artist);

}  // namespace vantrel::SeratoDB

namespace vantrel {

// An immutable library index. Each asset's texts and keys sit in one shared buffer and its
// hay in another, laid out for fast substring scans; an Asset is put together again when
// one is handed out.
class Library {
 public:
  Library() = default;
  explicit Library(const std::vector<SeratoDB::Asset>& assets);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Asset i, whole; and every asset, whole, in index order.
  SeratoDB::Asset asset(std::size_t i) const;
  std::vector<SeratoDB::Asset> assets() const;
  std::string_view hay(std::size_t i) const {
    return std::string_view(hays_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1);
  }

  // See SeratoDB::matchCount and SeratoDB::exactMatches.
  int64_t matchCount(const std::vector<std::string>& words) const;
  std::vector<SeratoDB::Asset> exactMatches(std::string_view title, std::string_view artist) const;

  // 256 bits, each set when the text holds a pair of adjacent bytes that hashes to it.
  using Signature = std::array<uint64_t, 4>;
  static Signature signatureOf(std::string_view text);

  // Bytes held by the index.
  std::size_t memoryBytes() const;

 private:
  friend Library buildLibrary(const SeratoDB::Rows& rows);

  // name, artist, nName and nArtist one after another in texts_, from `text` on.
  struct Entry {
    int64_t id = 0;
    std::size_t text = 0;
    uint32_t nameSize = 0, artistSize = 0, nNameSize = 0, nArtistSize = 0;
  };
  std::string_view text(std::size_t at, uint32_t size) const {
    return std::string_view(texts_.data() + at, size);
  }
  std::string_view nName(const Entry& e) const {
    return text(e.text + e.nameSize + e.artistSize, e.nNameSize);
  }
  std::string_view nArtist(const Entry& e) const {
    return text(e.text + e.nameSize + e.artistSize + e.nNameSize, e.nArtistSize);
  }

  void reserve(std::size_t assets, std::size_t textBytes, std::size_t hayBytes);
  // One asset from its parts; the hay is what has been appended to hays_ since `hayStart`.
  void finishHay(std::size_t hayStart);
  void add(const SeratoDB::Asset& asset);
  void addRow(const SeratoDB::Row& row);
  // Takes over another library's assets, after this one's.
  void append(const Library& other);

  // Counts assets from..to-1 whose hay holds every key: through the signatures when
  // `filter`, else by one substring scan for keys[0] (the longest).
  int64_t countRange(std::size_t from, std::size_t to, const std::vector<std::string>& keys,
                     const Signature& wanted, bool filter) const;

  std::vector<Entry> entries_;
  std::string texts_;
  // Every hay followed by a NUL byte (which no SQLite text holds), so a key never matches
  // across two tracks; hay i starts at starts_[i], and starts_ ends with the buffer size.
  std::string hays_;
  std::vector<std::size_t> starts_ = {0};
  std::vector<Signature> signatures_;
  // Set when a hay holds a NUL of its own; the scan then goes track by track.
  bool hasNul_ = false;
};

// Converts query rows to an index, spreading the key computation over a few threads.
Library buildLibrary(const SeratoDB::Rows& rows);

// The process-wide index behind SeratoDB::assets, refreshed the same way; shared, not copied.
std::shared_ptr<const Library> libraryIndex();

// Empties the process-wide index and its time, as at start-up. For tests.
void resetLibraryIndex();

// One planned search: what is typed into Serato's search box, and under which label.
struct PlanStep {
  std::string label;  // "TITLE + ARTIST + VERSION", "TITLE + ARTIST", "TITLE" or "ARTIST"
  std::vector<std::string> words;

  bool operator==(const PlanStep&) const = default;
};

// Appends the step unless its words are empty or equal to those of a step already planned.
void addStep(std::vector<PlanStep>& plan, std::string label, std::vector<std::string> words);

// The searches to try for a song, most specific first; at most four steps.
std::vector<PlanStep> searchPlan(std::string_view title, std::string_view artist);

}  // namespace vantrel
