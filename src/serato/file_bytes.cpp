#include "serato/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vantrel::serato {

FileBytes::~FileBytes() {
  if (mapped_) {
    munmap(data_, mapped_);
  } else {
    std::free(data_);
  }
}

std::optional<FileBytes> FileBytes::read(const std::filesystem::path& file, std::size_t maxBytes) {
  // Non-blocking so that a FIFO under a reader's file name fails the regular-file test below
  // instead of hanging the open until some writer appears.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<uintmax_t>(st.st_size) > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  FileBytes out;
  auto capacity = static_cast<std::size_t>(st.st_size);
  constexpr std::size_t kLarge = std::size_t{4} << 20;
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
  std::size_t done = 0;
  while (done < capacity) {
    ssize_t n = ::pread(fd, out.data_ + done, capacity - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.size_ = done;
  return out;
}

}  // namespace vantrel::serato
