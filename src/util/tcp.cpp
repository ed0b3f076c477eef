/*
 * Opens outgoing TCP connections by trying the resolved addresses in list order until one
 * connects, keeping the errno of the last failure. One version connects in blocking mode; the
 * other opens the socket non-blocking, waits with poll under a deadline and an optional cancel
 * flag, then restores blocking mode before answering the descriptor. A UniqueFd closes each failed
 * socket as the loop moves on, and release hands it over only on success.
 */
#include "util/tcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/net_timeouts.h"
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

namespace {

// A non-blocking connect waited for at most `timeout`; 0 or the error number.
int connect_within(int fd, const addrinfo* ai, std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
  // An interrupted non-blocking connect goes on in the background, so EINTR is waited for like
  // EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    // A cancel flag makes poll wake at least every cancel_poll to look at it, while the deadline
    // still bounds the whole wait.
    if (cancel) left = std::min(left, util::cancel_poll);
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) {
      // Only a connect that is still waiting gives up on a cancel.
      if (cancel && cancel->load(std::memory_order_relaxed)) return ECANCELED;
      continue;
    }
    // POLLOUT only says the connect finished; SO_ERROR holds its outcome, 0 on success or an error
    // such as ECONNREFUSED.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

}  // namespace

int connect_first_address(const addrinfo* list, std::chrono::milliseconds timeout, int& last_errno,
                          const std::atomic<bool>* cancel) {
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    util::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd) {
      last_errno = errno;
      continue;
    }
    int err = connect_within(fd.get(), ai, timeout, cancel);
    // A cancel ends the whole list, not just this address.
    if (err == ECANCELED) {
      last_errno = err;
      return -1;
    }
    if (err == 0) {
      int flags = ::fcntl(fd.get(), F_GETFL);
      // When blocking mode cannot be restored, the address counts as failed and the next one is
      // tried.
      if (flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) return fd.release();
      err = errno;
    }
    last_errno = err;
  }
  return -1;
}

void set_keepalive_nodelay(int fd) {
  int on = 1, idle = 30, interval = 10, count = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace quarn
