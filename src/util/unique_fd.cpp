/*
 * Wraps read, write, pread and pwrite in loops that go on after EINTR and partial transfers, and
 * turns an owned folder descriptor into a DIR stream.
 */
#include "util/unique_fd.h"

#include <cerrno>

namespace quarn::util {

bool write_all(int fd, const void* data, size_t n) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool pwrite_all(int fd, const void* data, size_t n, off_t offset) {
  auto p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return true;
}

ssize_t read_all(int fd, void* data, size_t n) {
  auto p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A zero read is end of file, so the count answered may be below n without being an error.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

ssize_t pread_all(int fd, void* data, size_t n, off_t offset) {
  auto p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

DirStream dir_stream(UniqueFd fd) {
  DIR* d = ::fdopendir(fd.get());
  if (!d) {
    int err = errno;
    // fdopendir did not take the descriptor, so it is closed here, with errno saved around the
    // close.
    fd.reset();
    errno = err;
    return nullptr;
  }
  // The DIR now owns the descriptor and closedir closes it, so the UniqueFd lets go to avoid a
  // second close.
  fd.release();
  return DirStream(d);
}

}  // namespace quarn::util
