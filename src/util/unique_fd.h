#pragma once
// Owned file descriptors and folder streams, and whole-buffer reads and
// writes that retry on EINTR and short transfers. Every descriptor the back
// end opens is held by a UniqueFd (or a DirStream), so no path closes one by
// hand.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace quarn::util {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports close's own result (0, or -1 with errno set), for
  // callers that must know a written file reached the disk.
  int close() {
    int fd = std::exchange(fd_, -1);
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_ = -1;
};

// Writes all `n` bytes; false with errno set on failure.
bool write_all(int fd, const void* data, size_t n);
inline bool write_all(int fd, std::string_view data) { return write_all(fd, data.data(), data.size()); }
// The same at an offset, without moving the file position.
bool pwrite_all(int fd, const void* data, size_t n, off_t offset);
// Reads until `n` bytes or end of file; answers the count read, or -1 with
// errno set on failure.
ssize_t read_all(int fd, void* data, size_t n);
// The same at an offset, without moving the file position.
ssize_t pread_all(int fd, void* data, size_t n, off_t offset);

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open folder stream (it holds a descriptor too), closed when it goes out
// of scope.
using DirStream = std::unique_ptr<DIR, DirCloser>;
// A stream over an open folder descriptor, which it then owns. On failure the
// descriptor is closed and the stream is empty, with errno set.
DirStream dir_stream(UniqueFd fd);

}  // namespace quarn::util
