#pragma once
// Which local paths the bridge may touch: only what lies inside the folders
// the interface shows in its local panels, plus the folders listed in
// QUARN_CODEX_ALLOWED_ROOTS (':'-separated). Every path is compared in its
// canonical form (links, "." and ".." resolved by the file system), component
// by component, so neither a link nor ".." leads out of a root. Nothing is
// cached: every call reads the context, the variable and the roots afresh.
// Pure policy: metadata is read, nothing is changed.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/unique_fd.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// The environment variable that widens the allowed roots.
inline constexpr const char* kAllowedRootsVariable = "QUARN_CODEX_ALLOWED_ROOTS";

// The canonical roots: the context's local roots and the variable's pieces
// that resolve (the others are dropped silently), sorted component-wise,
// without duplicates. Never fails.
std::vector<std::string> allowed_local_roots(App& app);

// For a path that must exist (read, list, scan, analyse, build folder): its
// canonical form when that lies inside a root. Throws "No active Quarn local
// context is available. Open the target folder in a Quarn local panel
// first.", "Local path is outside the active Quarn local context" (for every
// path that leads outside the roots, whether or not it exists) or "Resolve
// local path failed: {}" (for a path inside a root that cannot be opened).
std::string resolve_allowed_local_path(App& app, const std::string& path);

// A local path the agent named, opened beneath the root that holds it: every
// step below the root is taken without following a link (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one
// component at a time with O_NOFOLLOW), so what is read afterwards through
// `fd` is the entry that was checked, whatever its path leads to by then.
struct LocalHandle {
  util::UniqueFd fd;  // an O_PATH handle of the entry itself
  std::string path;   // its canonical path, as shown to the agent
  struct stat st {};  // its status when it was opened
};

// The same checks and texts as resolve_allowed_local_path, plus "Local path
// goes through a link: {}" for a link below a root that stays inside it and
// "Local path leaves {root} through \"..\": {}" for a ".." that climbs out
// of the root the path starts in (to a place that is allowed all the same).
LocalHandle open_allowed_local(App& app, const std::string& path);

// Opens `relative` below the folder `dir` without following any link and
// without leaving the folder (".." may step back up to it): an O_PATH handle,
// or -1 with errno set (ELOOP for a link, EXDEV for a way out).
int open_beneath(int dir, const std::string& relative);
// Tests: resolve one component at a time, as on a kernel without openat2.
void walk_components_for_test(bool on);

// A readable descriptor of the entry behind an O_PATH handle (the same
// inode, never its path looked up again). Throws the system's text.
util::UniqueFd reopen_handle(int path_fd, int flags);

// Opens the regular file behind a handle for reading. A folder gives EISDIR's
// text, anything else but a regular file "Not a regular file"; a file with
// more than one hard link (its content may be a file's outside the roots)
// "{shown} has several hard links; Quarn does not show it to the agent".
util::UniqueFd open_checked_regular(const LocalHandle& handle);
std::string several_links_text(const std::string& shown);

// For the local target of a download, which may or may not exist. It must
// be absolute and without ".." ("Local write path must be an absolute path
// without parent traversal") and lead inside a root ("Local write path is
// outside the active Quarn local context", whether or not it exists). An
// existing target must then be a regular file reached without any link,
// relative step or ".." (its canonical path is answered); a new one must lie
// below an existing ancestor reached without links (the path is answered as
// given). Folders missing below that ancestor are left to the download.
std::string resolve_allowed_local_path_for_write(App& app, const std::string& path);

// The canonical base joined with a remote relative path; refuses an absolute
// relative path or one with a ".." component ("Remote relative path cannot be
// mapped safely to a local path"). The result itself is not checked here.
std::string safe_join_local_path(const std::string& base, const std::string& relative);

// The canonical form of a path (realpath), or Error with the system's text.
std::string canonicalize(const std::string& path);

// Whether two paths name the same components ("/a//b/./c/" and "/a/b/c").
bool same_components(std::string_view a, std::string_view b);

// Whether `path` equals `root` or lies below it, compared by components
// ("/srv/site-old" is not inside "/srv/site").
bool path_is_inside(std::string_view path, std::string_view root);

}  // namespace quarn::commands::codex
