#pragma once
#include <string>

namespace quarn::commands::filesystem {

// The guard of the rename, new-folder, copy and move commands. Throws
// "Invalid filesystem path: {}" for an empty path or one holding NUL, and
// "Path must not contain . or ..: {}" when a piece between '/' or '\' is
// exactly "." or "..". Empty pieces and relative paths pass.
void validate_operation_path(const std::string& path);

}  // namespace quarn::commands::filesystem
