#include "util/tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "util/unique_fd.h"

namespace quarn {

int connect_first_address(const addrinfo* list, int& last_errno) {
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    util::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      last_errno = errno;
      continue;
    }
    int r;
    do {
      r = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return fd.release();
    last_errno = errno;
  }
  return -1;
}

}  // namespace quarn
