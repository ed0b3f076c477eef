#pragma once
// Files without a name while they are written (O_TMPFILE): nothing
// half-written ever stands under any name, and a complete file is given its
// name by one link, which never replaces an existing entry.
#include <sys/types.h>

#include "util/unique_fd.h"

namespace quarn::platform {

// A new unnamed file for writing in the folder `dir` (permission bits
// `mode` before the file-creation mask). None, with errno set, where the
// file system has no unnamed files or they could not be named afterwards
// (no /proc/self/fd).
util::UniqueFd open_unnamed(int dir, mode_t mode);

// Names the unnamed file `fd` `name` in the folder `dir`. Answers 0 or the
// errno of the failure: EEXIST when anything stands under that name.
int link_unnamed(int fd, int dir, const char* name);

}  // namespace quarn::platform
