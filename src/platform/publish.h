#pragma once
// Moving a finished file onto its final name without ever replacing what is
// there.
#include <string>

namespace quarn::platform {

// Renames `from` to `to`, failing with EEXIST when `to` exists. Answers 0 or
// the errno of the failure. Where the file system cannot rename without
// replacing, a regular file is hard-linked to the new name and its old name
// removed; a folder then fails with EINVAL.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace quarn::platform
