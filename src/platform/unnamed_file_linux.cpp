#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace quarn::platform {

namespace {

// A link by descriptor alone needs privileges on older kernels; an unnamed
// file can always be linked through its /proc/self/fd entry.
bool fd_paths_available() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

util::UniqueFd open_unnamed(int dir, mode_t mode) {
  if (!fd_paths_available()) {
    errno = EOPNOTSUPP;
    return util::UniqueFd();
  }
  return util::UniqueFd(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
}

int link_unnamed(int fd, int dir, const char* name) {
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
    by_descriptor.store(false, std::memory_order_relaxed);
  }
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace quarn::platform
