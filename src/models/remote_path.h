#pragma once
#include <string>
#include <string_view>

namespace quarn::models {

// "{base}/{relative}" after removing '/' from the end of base and the start of
// relative; nothing else is normalised.
std::string join_remote_path(std::string_view base, std::string_view relative);

// The absolute form of `path`: a relative path is taken below the absolute
// folder `base`; empty and "." components are dropped and ".." removes the
// component before it (never climbing above "/"). No trailing '/': "/" is the
// only path that ends in one.
std::string normalize_remote_path(std::string_view path, std::string_view base);

// Whether the normalised `path` is `folder` itself or lies below it, compared
// by whole components ("/site" holds "/site/a", not "/sites").
bool remote_path_within(std::string_view path, std::string_view folder);

// Refuses the root ("Refusing to delete the remote root directory.") and paths
// with an empty, "." or ".." component ("Invalid remote delete path: {}").
void validate_remote_delete_path(std::string_view path);

}  // namespace quarn::models
