#pragma once

// The loader's index of Serato 5's library (the asset table of master.sqlite) with the
// comparison keys of every track, the word count and exact-match searches over it, and the
// plan of searches the loader types into Serato.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serato/query.h"

namespace vantrel {
class LibraryIndex;
}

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

// The cached library of `index` (see LibraryIndex::current), as a copy: callers that only
// search should use the functions below, which share the cached index.
std::vector<Asset> assets(LibraryIndex& index);

// How many assets of `index` hold every folded word as a substring of their hay; 0 without
// words.
int64_t matchCount(LibraryIndex& index, const std::vector<std::string>& words);

// Assets of `index` whose norm'd name equals norm(title) and whose artist agrees, in index
// order.
std::vector<Asset> exactMatches(LibraryIndex& index, std::string_view title,
                                std::string_view artist);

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

  // For the builders: `rows` rows in a run per thread, each run one part, row i added to its
  // part by add(part, i) on one of a few of the pool's threads. Nothing when `stop` was
  // requested before every row was added.
  template <class Add>
  static std::optional<Library> build(std::size_t rows, TaskPool& pool, const std::stop_token& stop,
                                      Add&& add);
  // The index of parts already built, in row order; its scans share `pool`.
  static Library assemble(std::vector<std::unique_ptr<LibraryPart>> parts, TaskPool& pool);

 private:
  friend std::optional<Library> buildLibrary(const SeratoDB::Rows& rows, TaskPool& pool,
                                             const std::stop_token& stop);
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
// threads; the index's scans then share the same pool. Nothing when `stop` was requested
// before every row was converted.
std::optional<Library> buildLibrary(const SeratoDB::Rows& rows, TaskPool& pool,
                                    const std::stop_token& stop = {});

// The loader's library index: the cached Library and when it was filled. The program holds one
// for its whole run (its services); tests and benchmarks make their own.
class LibraryIndex {
 public:
  // `pool` builds the index and shares its scans out. A requested `stop` leaves a build
  // unfinished and the cache as it was.
  explicit LibraryIndex(TaskPool& pool, std::stop_token stop = {});
  LibraryIndex(const LibraryIndex&) = delete;
  LibraryIndex& operator=(const LibraryIndex&) = delete;

  // The index, shared, not copied: the cached one while it is not empty and younger than 900
  // seconds, else one read again from master.sqlite. A missing file or a failed or empty read
  // keeps the cached one and its time, so the next call tries again. Callable from any
  // thread; the whole call holds the cache, so a search arriving during a read waits for it
  // and then uses its result.
  std::shared_ptr<const Library> current();

 private:
  TaskPool& pool_;
  std::stop_token stop_;
  std::mutex lock_;
  std::shared_ptr<const Library> list_;
  double indexTime_;
};

// One planned search: what is typed into Serato's search box, and under which label.
struct PlanStep {
  std::string label;  // "TITLE + ARTIST + VERSION", "TITLE + ARTIST", "TITLE" or "ARTIST"
  std::vector<std::string> words;

  bool operator==(const PlanStep&) const = default;
};

// Appends the step unless its words are empty or equal to those of a step already planned.
void addStep(std::vector<PlanStep>& plan, std::string label, std::vector<std::string> words);

// The searches to try for a song, most specific first; at most four steps. The word counts
// come from `index`.
std::vector<PlanStep> searchPlan(LibraryIndex& index, std::string_view title,
                                 std::string_view artist);

}  // namespace vantrel
