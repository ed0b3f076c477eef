/*
 * Asks the kernel to start writing a file range, returning without waiting; the result is ignored.
 */
#include <fcntl.h>

#include "platform/writeback.h"

namespace quarn::platform {

void start_writeback(int fd, uint64_t offset, uint64_t length) {
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace quarn::platform
