#pragma once
// Opening a folder below a held folder in one step, without following any
// symbolic link on the way and without leaving the held folder (openat2).
#include <string>

#include "util/unique_fd.h"

namespace quarn::platform {

// The folder `rel` (a relative path of plain names) below the folder `root`,
// opened read-only. None when it cannot be opened so, for whatever reason
// (a missing folder, a link or a file on the way, no openat2): the caller
// then walks the path itself.
util::UniqueFd open_folder_beneath(int root, const std::string& rel);

}  // namespace quarn::platform
