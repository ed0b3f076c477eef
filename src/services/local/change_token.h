#pragma once
// The change token of a local entry: the `revision` of its listing row.
// "{device}:{inode}:{ctime seconds}:{ctime nanoseconds}" from the entry's own
// status (a link is not followed). Opaque: compared only for equality with a
// token computed the same way later.
#include <sys/stat.h>

#include <string>

namespace quarn::services::local {

std::string change_token(const struct stat& st);
// The same from the three parts of the status it is made of.
std::string change_token(dev_t device, ino_t inode, const struct timespec& changed);

// The token of the entry at `path` (links not followed). Throws Error with the
// system error text when its status cannot be read.
std::string path_change_token(const std::string& path);

}  // namespace quarn::services::local
