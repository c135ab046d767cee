#pragma once

// A whole file read into memory. Large files go into an anonymous mapping advised for huge
// pages: reading 70 MB into freshly allocated small pages costs far more than the parse.
// (Mapping the file itself would be cheaper still, but Serato may truncate it under us.)

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

namespace vantrel::serato {

class FileBytes {
 public:
  // Nothing when the file cannot be opened, is not a regular file, or holds more than
  // `maxBytes` (a sparse file of many gigabytes would otherwise be read, zeros and all).
  static std::optional<FileBytes> read(const std::filesystem::path& file,
                                       std::size_t maxBytes = kDefaultMaxBytes);
  // Ten times the largest library seen (100,000 tracks: 70 MB).
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{1} << 30;

  FileBytes(FileBytes&& o) noexcept : data_(o.data_), size_(o.size_), mapped_(o.mapped_) {
    o.data_ = nullptr;
    o.size_ = o.mapped_ = 0;
  }
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes();

  std::span<const unsigned char> bytes() const { return {data_, size_}; }

  // Reads the file front to back in pieces of at most `pieceBytes` through one buffer, handing
  // each to `each` until it returns false, so a reader that works as the bytes arrive never
  // holds the whole file. False when the file cannot be opened, is not a regular file, holds
  // more than `maxBytes`, or a read fails (the pieces handed over are then to be dropped).
  static bool readPieces(const std::filesystem::path& file, std::size_t maxBytes,
                         std::size_t pieceBytes,
                         const std::function<bool(std::span<const unsigned char>)>& each);

 private:
  FileBytes() = default;
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // mapping length, 0 when the data came from the heap
};

}  // namespace vantrel::serato
