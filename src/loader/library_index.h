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
#include <utility>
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

class LibraryPart;
class TaskPool;

// An immutable library index. The assets' texts and keys sit in shared buffers and their
// hays in another, laid out for fast substring scans, in a few parts built side by side;
// an Asset is put together again when one is handed out.
class Library {
 public:
  Library();
  // `pool` shares the scans of large libraries out; without one they run on the caller alone.
  explicit Library(const std::vector<SeratoDB::Asset>& assets, TaskPool* pool = nullptr);
  Library(Library&&) noexcept;
  Library& operator=(Library&&) noexcept;
  ~Library();

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Asset i, whole; its hay; and every asset, whole, in index order.
  SeratoDB::Asset asset(std::size_t i) const;
  std::string_view hay(std::size_t i) const;
  std::vector<SeratoDB::Asset> assets() const;

  // See SeratoDB::matchCount and SeratoDB::exactMatches.
  int64_t matchCount(const std::vector<std::string>& words) const;
  std::vector<SeratoDB::Asset> exactMatches(std::string_view title, std::string_view artist) const;

  // 256 bits, each set when the text holds a pair of adjacent bytes that hashes to it.
  using Signature = std::array<uint64_t, 4>;
  static Signature signatureOf(std::string_view text);

  // Bytes in use by the index.
  std::size_t memoryBytes() const;

 private:
  friend Library buildLibrary(const SeratoDB::Rows& rows, TaskPool& pool);
  void adopt(std::unique_ptr<LibraryPart> part);
  // The part holding asset i, and i's place in it.
  std::pair<const LibraryPart*, std::size_t> locate(std::size_t i) const;
  // Counts assets from..to-1 holding every key (see LibraryPart::countRange).
  int64_t countAssets(std::size_t from, std::size_t to, const std::vector<std::string>& keys,
                      const Signature& wanted, bool filter) const;

  std::vector<std::unique_ptr<LibraryPart>> parts_;
  std::vector<std::size_t> firsts_;  // index of each part's first asset
  std::size_t size_ = 0;
  TaskPool* pool_ = nullptr;
};

// Converts query rows to an index, spreading the key computation over a few of the pool's
// threads; the index's scans then share the same pool.
Library buildLibrary(const SeratoDB::Rows& rows, TaskPool& pool);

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
