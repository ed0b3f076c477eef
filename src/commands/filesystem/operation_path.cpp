/*
 * Rejects operation paths that are empty, hold a NUL byte, or have a piece that is exactly "." or
 * "..".
 */
#include "commands/filesystem/operation_path.h"

#include "commands/filesystem/local_ops_util.h"
#include "util/error.h"

namespace quarn::commands::filesystem {

void validate_operation_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    throw Error("Invalid filesystem path: " + path_text(path));
  }
  size_t start = 0;
  // Using <= also checks the piece after a trailing separator. "a/../b" throws, while "a//b"
  // passes because an empty piece is allowed.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    std::string_view piece(path.data() + start, end - start);
    if (piece == "." || piece == "..") throw Error("Path must not contain . or ..: " + path_text(path));
    start = end + 1;
  }
}

}  // namespace quarn::commands::filesystem
