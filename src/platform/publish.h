#pragma once
// Moving a finished file onto its final name without ever replacing what is
// there.
#include <cstdint>
#include <string>

namespace quarn::platform {

// Renames `from` to `to`, failing with EEXIST when `to` exists. Answers 0 or
// the errno of the failure. Where the file system cannot rename without
// replacing, a regular file is hard-linked to the new name and its old name
// removed; a folder then fails with EINVAL.
int rename_no_replace(const std::string& from, const std::string& to);

// Starts writing a written range of a file to stable storage without waiting,
// so that the final full sync of a large download has little left to do.
// Failures are ignored (the final sync reports them).
void start_writeback(int fd, uint64_t offset, uint64_t length);

}  // namespace quarn::platform
