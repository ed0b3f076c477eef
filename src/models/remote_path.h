#pragma once
#include <string>
#include <string_view>

namespace quarn::models {

// "{base}/{relative}" after removing '/' from the end of base and the start of
// relative; nothing else is normalised.
std::string join_remote_path(std::string_view base, std::string_view relative);

// Refuses the root ("Refusing to delete the remote root directory.") and paths
// with an empty, "." or ".." component ("Invalid remote delete path: {}").
void validate_remote_delete_path(std::string_view path);

}  // namespace quarn::models
