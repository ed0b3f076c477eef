#pragma once
// Opening and reading local files for the viewer, the editor and the search,
// in bounded memory and without ever waiting on a FIFO or a device.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "util/unique_fd.h"

namespace quarn::commands::viewer {

inline constexpr const char* kSelectRegularFile = "Select a regular file.";

struct OpenedFile {
  util::UniqueFd fd;
  struct stat st {};
};

// Opens a path (links followed) read-only and non-blocking, and answers it
// with its status when it is a regular file. Anything else fails with
// "Select a regular file." before it is opened where the path's status shows
// it, and after the open otherwise; system failures with their error text.
OpenedFile regular_file(const std::string& path);

// The same for an entry of an open folder, links not followed.
OpenedFile regular_file_at(int dir_fd, const char* name);

// Reads from the descriptor's current position until `limit` bytes or the end
// of the file into `out` (replacing its contents; `size_hint` sizes the first
// allocation). Throws Error with the system error text on a failed read.
void read_up_to(int fd, uint64_t limit, uint64_t size_hint, std::string& out);

}  // namespace quarn::commands::viewer
