#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "platform/send_queue.h"

namespace quarn::platform {

uint64_t unacknowledged_bytes(int fd) {
  int queued = 0;
  if (fd < 0 || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<uint64_t>(queued);
}

}  // namespace quarn::platform
