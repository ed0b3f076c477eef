/*
 * Opens a folder below a held folder with openat2, refusing symbolic links, magic links and any
 * escape above the root, and remembers when the call is unavailable.
 */
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quarn::platform {

util::UniqueFd open_folder_beneath(int root, const std::string& rel) {
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return util::UniqueFd();
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
  // After ENOSYS or EPERM, every later call returns none at once without trying the system call.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) unavailable.store(true, std::memory_order_relaxed);
  return util::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

}  // namespace quarn::platform
