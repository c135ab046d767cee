#include "serato/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vantrel::serato {

FileBytes::~FileBytes() {
  if (mapped_) {
    munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
}

namespace {

constexpr std::size_t kLarge = std::size_t{4} << 20;

// The file opened for reading and its size, or -1 when it cannot be opened, is not a regular
// file or holds more than `maxBytes`.
int openRegular(const std::filesystem::path& file, std::size_t maxBytes, std::size_t& size) {
  // Non-blocking so that a FIFO under a reader's file name fails the regular-file test below
  // instead of hanging the open until some writer appears.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return -1;
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

// Up to n bytes at `offset`; fewer only at the end of the file, -1 on an error.
ssize_t readAt(int fd, unsigned char* to, std::size_t n, std::size_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool FileBytes::readPieces(const std::filesystem::path& file, std::size_t maxBytes,
                           std::size_t pieceBytes,
                           const std::function<bool(std::span<const unsigned char>)>& each) {
  std::size_t size = 0;
  int fd = openRegular(file, maxBytes, size);
  if (fd < 0) return false;
  const std::size_t piece = std::max<std::size_t>(1, std::min(pieceBytes, size));
  // Written over and over, so a large buffer is mapped whole as large pages (a multiple of
  // 2 MB is mapped on a 2 MB boundary): touched once, not a small page at a time.
  std::unique_ptr<unsigned char[]> heap;
  unsigned char* buffer = nullptr;
  std::size_t mapped = 0;
  if (piece >= kLarge / 2) {
    mapped = (piece + (kLarge / 2) - 1) & ~((kLarge / 2) - 1);
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      return false;
    }
#ifdef MADV_HUGEPAGE
    madvise(p, mapped, MADV_HUGEPAGE);
#endif
    buffer = static_cast<unsigned char*>(p);
  } else {
    heap = std::make_unique_for_overwrite<unsigned char[]>(piece);
    buffer = heap.get();
  }
  // The size seen by fstat bounds the read; a file that shrinks meanwhile gives what is there.
  bool ok = true;
  for (std::size_t offset = 0; offset < size;) {
    const ssize_t got = readAt(fd, buffer, std::min(piece, size - offset), offset);
    if (got < 0) ok = false;
    if (got <= 0 || !each({buffer, static_cast<std::size_t>(got)})) break;
    offset += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (mapped) munmap(buffer, mapped);
  return ok;
}

std::optional<FileBytes> FileBytes::read(const std::filesystem::path& file, std::size_t maxBytes) {
  std::size_t capacity = 0;
  int fd = openRegular(file, maxBytes, capacity);
  if (fd < 0) return std::nullopt;
  FileBytes out;
  if (capacity >= kLarge) {
    void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      return std::nullopt;
    }
#ifdef MADV_HUGEPAGE
    madvise(p, capacity, MADV_HUGEPAGE);
#endif
    out.data_ = static_cast<unsigned char*>(p);
    out.mapped_ = capacity;
  } else {
    out.data_ = static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1));
    if (out.data_ == nullptr) {
      ::close(fd);
      return std::nullopt;
    }
  }
  // The size seen by fstat bounds the read; a file that shrinks meanwhile gives what is there.
  const ssize_t done = readAt(fd, out.data_, capacity, 0);
  ::close(fd);
  if (done < 0) return std::nullopt;
  out.size_ = static_cast<std::size_t>(done);
  return out;
}

}  // namespace vantrel::serato
