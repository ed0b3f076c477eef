#include "util/tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace quarn {

int connect_first_address(const addrinfo* list, int& last_errno) {
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int r;
    do {
      r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return fd;
    last_errno = errno;
    ::close(fd);
  }
  return -1;
}

}  // namespace quarn
