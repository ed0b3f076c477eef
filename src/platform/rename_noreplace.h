#pragma once
// A rename that never replaces an existing destination, in one step.
#include <string>

namespace quarn::platform {

// Renames `from` to `to` unless `to` exists. Answers 0, or the errno of the
// failure: EEXIST when `to` exists (a dangling link counts as existing).
// Where the file system refuses the no-replace flag, a non-folder is moved by
// a hard link to the new name and removal of the old one (the link itself
// refuses an existing name); a folder then fails with EOPNOTSUPP.
int rename_noreplace(const std::string& from, const std::string& to) noexcept;

// The same with folder-relative names (AT_FDCWD for the current folder).
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) noexcept;

// The fallback for file systems that refuse the no-replace flag (exposed for
// tests): a hard link under the new name, then removal of the old name; a
// folder fails with EOPNOTSUPP.
int rename_by_link_at(int from_dir, const char* from, int to_dir, const char* to) noexcept;

// The failure text: the system error text, completed for the folder case
// that the file system cannot rename without the risk of replacing.
std::string rename_noreplace_error_text(int err);

}  // namespace quarn::platform
