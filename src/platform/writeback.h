#pragma once
// Early writeback of large files being written.
#include <cstdint>

namespace quarn::platform {

// Starts writing a written range of a file to stable storage without waiting,
// so that the final full sync of a large download has little left to do.
// Failures are ignored (the final sync reports them).
void start_writeback(int fd, uint64_t offset, uint64_t length);

}  // namespace quarn::platform
