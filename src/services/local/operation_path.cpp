/*
 * Guards interface paths against being empty, holding NUL bytes, or having "." or ".." pieces.
 */
#include "services/local/operation_path.h"

#include "util/error.h"
#include "util/utf8.h"

namespace quarn::services::local {

void validate_operation_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) {
    throw Error("Invalid filesystem path: " + utf8_lossy(path));
  }
  size_t start = 0;
  // Running to i == size treats the end as a separator, so a final piece such as the ".." of
  // "a/.." is checked too.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view piece(path.data() + start, i - start);
      if (piece == "." || piece == "..") throw Error("Path must not contain . or ..: " + path);
      start = i + 1;
    }
  }
}

}  // namespace quarn::services::local
