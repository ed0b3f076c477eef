#pragma once
// The guard of local commands that take paths from the interface.
#include <string>

namespace quarn::services::local {

// Throws Error "Invalid filesystem path: {}" for an empty path or one holding
// a NUL character, and "Path must not contain . or ..: {}" when a piece
// between '/' or '\' is exactly "." or "..". Empty pieces and relative paths pass.
void validate_operation_path(const std::string& path);

}  // namespace quarn::services::local
