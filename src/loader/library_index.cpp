#include "loader/library_index.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "loader/text_rules.h"
#include "platform/clock.h"
#include "platform/task_pool.h"
#include "serato/database.h"
#include "serato/decks.h"

namespace vantrel {
namespace {

constexpr double kIndexLifetime = 900.0;
constexpr int64_t kRowLimit = 400000;
// Below this many assets a second thread costs more than it saves.
constexpr std::size_t kParallelScanAssets = 20000;
// With fewer byte pairs than this the signatures filter out too little to be worth reading.
constexpr int kMinFilterBits = 3;
constexpr std::size_t kParallelBuildRows = 4096;
constexpr std::size_t kBuildThreads = 4;
constexpr std::size_t kStopCheckRows = 4096;

int64_t parseId(std::string_view text) {
  std::size_t digits = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits = 1;
  if (digits == text.size()) return 0;
  for (std::size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  // from_chars takes a minus sign but no plus sign.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return 0;
  return value;
}

std::vector<std::string> foldedKeys(const std::vector<std::string>& words) {
  std::vector<std::string> keys;
  for (const auto& w : words) {
    std::string k = fold(w);
    if (!k.empty()) keys.push_back(std::move(k));
  }
  // The longest key is usually the rarest, so it is the one scanned for.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return keys;
}

bool holdsAll(std::string_view hay, const std::vector<std::string>& keys, std::size_t from) {
  for (std::size_t k = from; k < keys.size(); ++k)
    if (hay.find(keys[k]) == std::string_view::npos) return false;
  return true;
}

// Asset rows as read, a few thousand at a time: each row's id, name, artist, album and genre
// side by side in one text, with no object per row or per value.
struct AssetBatch {
  static constexpr std::size_t kFields = 5;
  static constexpr std::size_t kRows = 16384;
  std::string text;
  std::vector<std::size_t> ends;  // kFields per row: where each value ends in text

  std::size_t rows() const { return ends.size() / kFields; }
  std::string_view value(std::size_t row, std::size_t field) const {
    const std::size_t i = row * kFields + field;
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
};

}  // namespace

// A run of assets with their texts and keys in shared buffers; a library is a few of
// them, built side by side.
class LibraryPart {
 public:
  using Signature = Library::Signature;

  std::size_t size() const { return entries_.size(); }
  std::string_view hay(std::size_t i) const {
    return std::string_view(hays_.data() + starts_[i], starts_[i + 1] - starts_[i] - 1);
  }
  SeratoDB::Asset asset(std::size_t i) const;
  void reserve(std::size_t assets, std::size_t textBytes, std::size_t hayBytes);
  void add(const SeratoDB::Asset& asset);
  void addRow(const SeratoDB::Row& row);
  void addRow(std::string_view id, std::string_view name, std::string_view artist,
              std::string_view album, std::string_view genre);
  // Counts assets from..to-1 whose hay holds every key: through the signatures when
  // `filter`, else by one substring scan for keys[0] (the longest).
  int64_t countRange(std::size_t from, std::size_t to, const std::vector<std::string>& keys,
                     const Signature& wanted, bool filter) const;
  // Appends the exact matches of the norm'd title and artist.
  void exactMatches(const std::string& t, const std::string& a,
                    std::vector<SeratoDB::Asset>& out) const;
  std::size_t memoryBytes() const;

 private:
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
  // Ends the hay appended to hays_ since `hayStart`.
  void finishHay(std::size_t hayStart);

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

void LibraryPart::reserve(std::size_t assets, std::size_t textBytes, std::size_t hayBytes) {
  entries_.reserve(assets);
  texts_.reserve(textBytes);
  hays_.reserve(hayBytes);
  starts_.reserve(assets + 1);
  signatures_.reserve(assets);
}

void LibraryPart::finishHay(std::size_t hayStart) {
  const std::string_view hay(hays_.data() + hayStart, hays_.size() - hayStart);
  signatures_.push_back(Library::signatureOf(hay));
  if (hay.find('\0') != std::string_view::npos) hasNul_ = true;
  hays_.push_back('\0');
  starts_.push_back(hays_.size());
}

void LibraryPart::add(const SeratoDB::Asset& a) {
  Entry e;
  e.id = a.id;
  e.text = texts_.size();
  e.nameSize = static_cast<uint32_t>(a.name.size());
  e.artistSize = static_cast<uint32_t>(a.artist.size());
  e.nNameSize = static_cast<uint32_t>(a.nName.size());
  e.nArtistSize = static_cast<uint32_t>(a.nArtist.size());
  texts_.append(a.name).append(a.artist).append(a.nName).append(a.nArtist);
  entries_.push_back(e);
  const std::size_t hayStart = hays_.size();
  hays_ += a.hay;
  finishHay(hayStart);
}

SeratoDB::Asset LibraryPart::asset(std::size_t i) const {
  const Entry& e = entries_[i];
  SeratoDB::Asset a;
  a.id = e.id;
  a.name = text(e.text, e.nameSize);
  a.artist = text(e.text + e.nameSize, e.artistSize);
  a.hay = hay(i);
  a.nName = nName(e);
  a.nArtist = nArtist(e);
  return a;
}

Library::Signature Library::signatureOf(std::string_view text) {
  Signature sig{};
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const uint32_t pair =
        (static_cast<unsigned char>(text[i]) << 8) | static_cast<unsigned char>(text[i + 1]);
    const uint32_t bit = (pair * 2654435761u) >> 24;  // 0..255
    sig[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  return sig;
}

int64_t LibraryPart::countRange(std::size_t from, std::size_t to,
                                const std::vector<std::string>& keys, const Signature& wanted,
                                bool filter) const {
  int64_t count = 0;
  if (filter) {
    // A key inside a hay brings its byte pairs with it, so a hay whose signature lacks one
    // of the keys' pairs cannot hold the keys; only the others are searched.
    for (std::size_t i = from; i < to; ++i) {
      const Signature& sig = signatures_[i];
      if ((sig[0] & wanted[0]) != wanted[0] || (sig[1] & wanted[1]) != wanted[1] ||
          (sig[2] & wanted[2]) != wanted[2] || (sig[3] & wanted[3]) != wanted[3])
        continue;
      if (holdsAll(hay(i), keys, 0)) ++count;
    }
    return count;
  }
  if (hasNul_) {
    // A hay with a NUL of its own breaks the scan buffer's framing; compare track by track.
    for (std::size_t i = from; i < to; ++i) count += holdsAll(hay(i), keys, 0) ? 1 : 0;
    return count;
  }
  // Keys too short to filter on: one substring scan over the whole buffer for the first key.
  const char* base = hays_.data();
  const char* pos = base + starts_[from];
  const char* end = base + starts_[to];
  const std::string& first = keys.front();
  while (pos < end) {
    const void* hit = memmem(pos, end - pos, first.data(), first.size());
    if (!hit) break;
    const char* h = static_cast<const char*>(hit);
    const void* back = memrchr(base, '\0', h - base);
    const char* hayStart = back ? static_cast<const char*>(back) + 1 : base;
    const char* hayEnd = static_cast<const char*>(memchr(h, '\0', end - h));
    if (!hayEnd) hayEnd = end;
    if (holdsAll(std::string_view(hayStart, hayEnd - hayStart), keys, 1)) ++count;
    pos = hayEnd + 1;
  }
  return count;
}

std::size_t LibraryPart::memoryBytes() const {
  // Bytes in use: reserved but untouched capacity takes no memory.
  return sizeof(*this) + entries_.size() * sizeof(Entry) + texts_.size() + hays_.size() +
         starts_.size() * sizeof(std::size_t) + signatures_.size() * sizeof(Signature);
}

void LibraryPart::addRow(const SeratoDB::Row& row) {
  addRow(row.get("id"), row.get("name"), row.get("artist"), row.get("album"), row.get("genre"));
}

void LibraryPart::addRow(std::string_view id, std::string_view name, std::string_view artist,
                         std::string_view album, std::string_view genre) {
  Entry e;
  e.id = parseId(id);
  e.text = texts_.size();
  e.nameSize = static_cast<uint32_t>(name.size());
  e.artistSize = static_cast<uint32_t>(artist.size());
  texts_.append(name).append(artist);
  std::size_t mark = texts_.size();
  detail::normAppend(name, texts_);
  e.nNameSize = static_cast<uint32_t>(texts_.size() - mark);
  mark = texts_.size();
  detail::normAppend(artist, texts_);
  e.nArtistSize = static_cast<uint32_t>(texts_.size() - mark);
  entries_.push_back(e);

  const std::size_t hayStart = hays_.size();
  // Folding character by character, a field at a time gives the fold of the joined text.
  bool byTable = true;
  const std::string_view fields[] = {name, artist, album, genre};
  for (std::size_t f = 0; f < 4; ++f) {
    if (f) hays_.push_back(' ');
    if (!detail::foldByTable(fields[f], hays_)) {
      byTable = false;
      break;
    }
  }
  if (!byTable) {
    hays_.resize(hayStart);
    std::string all;
    all.reserve(name.size() + artist.size() + album.size() + genre.size() + 3);
    all.append(name).append(" ").append(artist).append(" ").append(album).append(" ").append(genre);
    hays_ += fold(all);
  }
  finishHay(hayStart);
}

void LibraryPart::exactMatches(const std::string& t, const std::string& a,
                               std::vector<SeratoDB::Asset>& out) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.nNameSize != t.size() || nName(e) != t) continue;
    const std::string_view candidate = nArtist(e);
    if (a.empty() || candidate == a || containsText(candidate, a) || containsText(a, candidate))
      out.push_back(asset(i));
  }
}

Library::Library() = default;
Library::~Library() = default;
Library::Library(Library&&) noexcept = default;
Library& Library::operator=(Library&&) noexcept = default;

Library::Library(const std::vector<SeratoDB::Asset>& assets, TaskPool* pool) : pool_(pool) {
  auto part = std::make_unique<LibraryPart>();
  std::size_t textBytes = 0, hayBytes = 0;
  for (const auto& a : assets) {
    textBytes += a.name.size() + a.artist.size() + a.nName.size() + a.nArtist.size();
    hayBytes += a.hay.size() + 1;
  }
  part->reserve(assets.size(), textBytes, hayBytes);
  for (const auto& a : assets) part->add(a);
  adopt(std::move(part));
}

void Library::adopt(std::unique_ptr<LibraryPart> part) {
  firsts_.push_back(size_);
  size_ += part->size();
  parts_.push_back(std::move(part));
}

std::pair<const LibraryPart*, std::size_t> Library::locate(std::size_t i) const {
  std::size_t k = parts_.size() - 1;
  while (firsts_[k] > i) --k;
  return {parts_[k].get(), i - firsts_[k]};
}

SeratoDB::Asset Library::asset(std::size_t i) const {
  const auto [part, local] = locate(i);
  return part->asset(local);
}

std::string_view Library::hay(std::size_t i) const {
  const auto [part, local] = locate(i);
  return part->hay(local);
}

std::vector<SeratoDB::Asset> Library::assets() const {
  std::vector<SeratoDB::Asset> out;
  out.reserve(size_);
  for (const auto& part : parts_)
    for (std::size_t i = 0; i < part->size(); ++i) out.push_back(part->asset(i));
  return out;
}

int64_t Library::countAssets(std::size_t from, std::size_t to, const std::vector<std::string>& keys,
                             const Signature& wanted, bool filter) const {
  int64_t count = 0;
  for (std::size_t k = 0; k < parts_.size(); ++k) {
    const std::size_t first = firsts_[k];
    const std::size_t lo = std::max(from, first);
    const std::size_t hi = std::min(to, first + parts_[k]->size());
    if (lo < hi) count += parts_[k]->countRange(lo - first, hi - first, keys, wanted, filter);
  }
  return count;
}

int64_t Library::matchCount(const std::vector<std::string>& words) const {
  const std::vector<std::string> keys = foldedKeys(words);
  if (keys.empty() || size_ == 0) return 0;
  Signature wanted{};
  for (const auto& k : keys) {
    const Signature s = signatureOf(k);
    for (int w = 0; w < 4; ++w) wanted[w] |= s[w];
  }
  int bits = 0;
  for (uint64_t w : wanted) bits += std::popcount(w);
  // The joined scan buffer frames hays with NULs, so a key holding one must go hay by hay.
  const bool keyHasNul = std::any_of(keys.begin(), keys.end(), [](const std::string& k) {
    return k.find('\0') != std::string::npos;
  });
  const bool filter = bits >= kMinFilterBits || keyHasNul;
  const std::size_t n = size_;
  if (n < kParallelScanAssets || pool_ == nullptr || std::thread::hardware_concurrency() < 2)
    return countAssets(0, n, keys, wanted, filter);
  // Two halves, side by side when the pool has a thread for the second.
  int64_t halves[2] = {0, 0};
  pool_->parallelFor(2, [&](std::size_t half) {
    halves[half] = half == 0 ? countAssets(0, n / 2, keys, wanted, filter)
                             : countAssets(n / 2, n, keys, wanted, filter);
  });
  return halves[0] + halves[1];
}

std::vector<SeratoDB::Asset> Library::exactMatches(std::string_view title,
                                                   std::string_view artist) const {
  const std::string t = norm(title);
  const std::string a = norm(artist);
  std::vector<SeratoDB::Asset> out;
  if (t.empty()) return out;
  for (const auto& part : parts_) part->exactMatches(t, a, out);
  return out;
}

std::size_t Library::memoryBytes() const {
  std::size_t bytes = sizeof(*this) + parts_.capacity() * sizeof(parts_[0]) +
                      firsts_.capacity() * sizeof(std::size_t);
  for (const auto& part : parts_) bytes += part->memoryBytes();
  return bytes;
}

template <class Add>
std::optional<Library> Library::build(std::size_t rows, TaskPool& pool, const std::stop_token& stop,
                                      Add&& add) {
  const std::size_t threads =
      rows < kParallelBuildRows
          ? 1
          : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kBuildThreads);
  const std::size_t runs = threads;
  const std::size_t chunk = (rows + runs - 1) / runs;
  std::vector<std::unique_ptr<LibraryPart>> parts(runs);
  std::atomic<std::size_t> next{0};
  auto convert = [&](std::size_t) {
    for (std::size_t run = next++; run < runs; run = next++) {
      const std::size_t from = std::min(rows, run * chunk);
      const std::size_t to = std::min(rows, from + chunk);
      auto part = std::make_unique<LibraryPart>();
      // Room for long texts: capacity that is never written takes no memory, while growing
      // a buffer would copy it.
      part->reserve(to - from, (to - from) * 256, (to - from) * 256);
      for (std::size_t i = from; i < to; ++i) {
        // A stop is looked at every few thousand rows: a fraction of a millisecond apart.
        if (i % kStopCheckRows == 0 && stop.stop_requested()) return;
        add(*part, i);
      }
      parts[run] = std::move(part);
    }
  };
  pool.parallelFor(threads, convert);
  if (stop.stop_requested()) return std::nullopt;
  return assemble(std::move(parts), pool);
}

std::optional<Library> buildLibrary(const SeratoDB::Rows& rows, TaskPool& pool,
                                    const std::stop_token& stop) {
  return Library::build(rows.size(), pool, stop,
                        [&rows](LibraryPart& part, std::size_t i) { part.addRow(rows[i]); });
}

namespace {

// The index read from master.sqlite: the rows by position, a batch at a time, each batch
// turned into a part on one of the pool's threads while the read goes on, so the keys cost
// little more than the read itself. Whatever batch no thread has started when the read ends,
// the caller converts. Nothing when the read fails or gives no rows, or on a stop.
class IndexRead {
 public:
  static std::optional<Library> run(const std::filesystem::path& db, TaskPool& pool,
                                    const std::stop_token& stop) {
    // Older libraries have no album or genre column: those read as empty.
    for (const char* sql : {"SELECT id, name, artist, album, genre FROM asset",
                            "SELECT id, name, artist FROM asset"}) {
      auto shared = std::make_shared<Shared>();
      shared->stop = stop;
      Slot* filling = nullptr;
      auto hand = [&pool, &shared](Slot& slot) {
        try {
          pool.async(QoS::UserInitiated, [shared, &slot] { convert(*shared, slot); });
        } catch (const std::system_error&) {
          // No thread to spare: the caller converts it after the read.
        }
      };
      const bool read =
          SeratoDB::eachValues(db, sql, kRowLimit, SeratoDB::kReaderLimits,
                               [&](std::span<const std::string_view> values) {
                                 if (!filling || filling->batch.rows() == AssetBatch::kRows) {
                                   if (filling) hand(*filling);
                                   filling = &shared->slots.emplace_back();
                                   filling->batch = shared->spareBatch();
                                 }
                                 AssetBatch& batch = filling->batch;
                                 for (std::size_t i = 0; i < AssetBatch::kFields; ++i) {
                                   if (i < values.size()) batch.text.append(values[i]);
                                   batch.ends.push_back(batch.text.size());
                                 }
                               });
      if (!read) {
        shared->cancel = true;  // what the threads have not started is dropped
        continue;
      }
      for (Slot& slot : shared->slots) convert(*shared, slot);
      std::unique_lock lock(shared->mutex);
      shared->done.wait(lock, [&] { return shared->finished == shared->slots.size(); });
      if (shared->error) std::rethrow_exception(shared->error);
      if (stop.stop_requested() || shared->slots.empty()) return std::nullopt;
      std::vector<std::unique_ptr<LibraryPart>> parts;
      for (Slot& slot : shared->slots) parts.push_back(std::move(slot.part));
      return Library::assemble(std::move(parts), pool);
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    AssetBatch batch;
    std::atomic<bool> claimed{false};
    std::unique_ptr<LibraryPart> part;
  };
  // Shared with the conversions, which may outlive a read that failed.
  struct Shared {
    std::deque<Slot> slots;  // a deque: a slot stays where it is while more are added
    std::atomic<bool> cancel{false};
    std::stop_token stop;
    std::mutex mutex;
    std::condition_variable done;
    std::size_t finished = 0;
    std::exception_ptr error;
    // Batches already converted, kept for the next: first touching fresh memory costs more
    // than the copy into it, so the read goes on in a few buffers.
    std::vector<AssetBatch> spare;

    AssetBatch spareBatch() {
      {
        std::lock_guard lock(mutex);
        if (!spare.empty()) {
          AssetBatch batch = std::move(spare.back());
          spare.pop_back();
          return batch;
        }
      }
      AssetBatch batch;
      batch.ends.reserve(AssetBatch::kRows * AssetBatch::kFields);
      // About what a real library's row holds; a longer one grows the text.
      batch.text.reserve(AssetBatch::kRows * 96);
      return batch;
    }
  };

  // Converts the slot's batch unless a thread (or the caller) already took it.
  static void convert(Shared& s, Slot& slot) {
    if (slot.claimed.exchange(true)) return;
    std::exception_ptr error;
    try {
      const AssetBatch& b = slot.batch;
      auto part = std::make_unique<LibraryPart>();
      // Room for long texts: capacity that is never written takes no memory, while growing a
      // buffer would copy it.
      part->reserve(b.rows(), b.rows() * 256, b.rows() * 256);
      bool whole = !s.cancel;
      for (std::size_t r = 0; whole && r < b.rows(); ++r) {
        // A stop is looked at every few thousand rows: a fraction of a millisecond apart.
        if (r % kStopCheckRows == 0 && s.stop.stop_requested()) whole = false;
        if (whole)
          part->addRow(b.value(r, 0), b.value(r, 1), b.value(r, 2), b.value(r, 3), b.value(r, 4));
      }
      if (whole) slot.part = std::move(part);
    } catch (...) {
      error = std::current_exception();
    }
    AssetBatch done = std::move(slot.batch);
    done.text.clear();
    done.ends.clear();
    std::lock_guard lock(s.mutex);
    s.spare.push_back(std::move(done));
    if (error && !s.error) s.error = error;
    ++s.finished;
    s.done.notify_all();
  }
};

}  // namespace

Library Library::assemble(std::vector<std::unique_ptr<LibraryPart>> parts, TaskPool& pool) {
  // The parts stay as they were built, in row order: nothing is copied again.
  Library lib;
  lib.pool_ = &pool;
  for (auto& part : parts) lib.adopt(std::move(part));
  return lib;
}

LibraryIndex::LibraryIndex(TaskPool& pool, std::stop_token stop)
    : pool_(pool),
      stop_(std::move(stop)),
      list_(std::make_shared<const Library>()),
      indexTime_(kDistantPast) {}

std::shared_ptr<const Library> LibraryIndex::current() {
  // Held for the whole call, the read included: a search arriving during the start-up
  // warm-up waits for it and then uses its result.
  std::lock_guard guard(lock_);
  if (!list_->empty() && clock().now() - indexTime_ < kIndexLifetime) return list_;
  const std::filesystem::path db = SeratoDB::masterDatabase();
  std::error_code ec;
  if (stop_.stop_requested() || !std::filesystem::exists(db, ec)) return list_;
  std::optional<Library> built = IndexRead::run(db, pool_, stop_);
  // An empty or failed read keeps the older list, and its time, so the next call retries.
  if (!built) return list_;
  list_ = std::make_shared<const Library>(std::move(*built));
  indexTime_ = clock().now();
  std::cout << "[Vantrel LOAD] Serato library: " + std::to_string(list_->size()) + " songs\n"
            << std::flush;
  return list_;
}

void addStep(std::vector<PlanStep>& plan, std::string label, std::vector<std::string> words) {
  if (words.empty()) return;
  for (const auto& step : plan)
    if (step.words == words) return;
  plan.push_back(PlanStep{std::move(label), std::move(words)});
}

std::vector<PlanStep> searchPlan(LibraryIndex& index, std::string_view title,
                                 std::string_view artist) {
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> T = searchWords(title, 6);
  if (T.empty()) {
    // A title that is one bracket group, "(Intro)", still has words inside it.
    // Bracket characters are ASCII, so replacing bytes matches a per-character replacement.
    std::string bare(title);
    for (char& c : bare)
      if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}') c = ' ';
    T = searchWords(bare, 6);
  }
  const std::vector<std::string> P = searchWords(primaryArtist(artist), 3);
  const std::vector<std::string> F = searchWords(artist, 5);
  const std::vector<std::string> withPrimary = uniqueWords(concat(T, P));
  const std::vector<std::string> withFull = uniqueWords(concat(T, F));
  const int64_t c = SeratoDB::matchCount(index, withPrimary);
  const int64_t e = SeratoDB::matchCount(index, withFull);
  // The full artist is used only when it narrows the matches without losing them all.
  const std::vector<std::string> base = (c >= 2 && e > 0 && e < c) ? withFull : withPrimary;
  int64_t m = SeratoDB::matchCount(index, base);

  std::vector<std::string> withVersion = base;
  int added = 0;
  for (const auto& v : versionWords(title)) {
    if (m < 2 || added >= 3) continue;
    const std::string lowered = lowerCase(v);
    if (std::any_of(withVersion.begin(), withVersion.end(),
                    [&](const std::string& w) { return lowerCase(w) == lowered; }))
      continue;
    const int64_t m2 = SeratoDB::matchCount(index, concat(withVersion, {v}));
    if (m2 >= 1 && m2 < m) {
      withVersion.push_back(v);
      ++added;
      m = m2;
    }
  }

  std::vector<PlanStep> plan;
  if (withVersion != base) addStep(plan, "TITLE + ARTIST + VERSION", withVersion);
  addStep(plan, "TITLE + ARTIST", base);
  addStep(plan, "TITLE", T);
  addStep(plan, "ARTIST", P.empty() ? F : P);
  return plan;
}

}  // namespace vantrel

namespace vantrel::SeratoDB {

Asset assetFromRow(const Row& row) {
  Asset a;
  a.id = parseId(row.get("id"));
  a.name = row.get("name");
  a.artist = row.get("artist");
  std::string all;
  const std::string& album = row.get("album");
  const std::string& genre = row.get("genre");
  all.reserve(a.name.size() + a.artist.size() + album.size() + genre.size() + 3);
  all.append(a.name).append(" ").append(a.artist).append(" ").append(album).append(" ").append(
      genre);
  a.hay = fold(all);
  a.nName = norm(a.name);
  a.nArtist = norm(a.artist);
  return a;
}

std::vector<Asset> assets(LibraryIndex& index) { return index.current()->assets(); }

int64_t matchCount(LibraryIndex& index, const std::vector<std::string>& words) {
  // Without a usable word the library is not consulted.
  if (std::all_of(words.begin(), words.end(), [](const std::string& w) { return fold(w).empty(); }))
    return 0;
  return index.current()->matchCount(words);
}

std::vector<Asset> exactMatches(LibraryIndex& index, std::string_view title,
                                std::string_view artist) {
  if (norm(title).empty()) return {};
  return index.current()->exactMatches(title, artist);
}

}  // namespace vantrel::SeratoDB
