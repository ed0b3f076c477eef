/*
 * Publishes a file under a new name without replacing one there, using renameat2's no-replace flag
 * or, where that is refused, a hard link and an unlink. It also starts background writeback of
 * file ranges.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/publish.h"

namespace quarn::platform {

int rename_no_replace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // On EINVAL or ENOSYS the fallback runs; linkat itself fails with EEXIST on an existing name,
  // and lstat makes a symbolic link count as not regular.
  if (err != EINVAL && err != ENOSYS) return err;
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
  if (unlinkat(AT_FDCWD, from.c_str(), 0) != 0) return errno;
  return 0;
}

// A length of 0 reaches to the end of the file.
void start_writeback(int fd, uint64_t offset, uint64_t length) {
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace quarn::platform
