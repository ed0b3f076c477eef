// The C library's inline checking wrappers would clash with the definitions
// of recv and poll below.
#undef _FORTIFY_SOURCE
#include "net/ssh/read_ahead.h"

#include <sys/socket.h>

#include <cstring>
#include <ctime>
#include <new>

namespace quarn::net::ssh {

namespace {

thread_local ReadAhead* t_ahead = nullptr;

// The C library's own calls, under names nothing here replaces.
ssize_t system_recv(int fd, void* data, size_t n, int flags) { return ::recvfrom(fd, data, n, flags, nullptr, nullptr); }

int system_poll(pollfd* fds, nfds_t n, int timeout_ms) {
  if (timeout_ms < 0) return ::ppoll(fds, n, nullptr, nullptr);
  timespec ts{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
  return ::ppoll(fds, n, &ts, nullptr);
}

}  // namespace

ssize_t ReadAhead::recv(void* data, size_t n, int flags) {
  if (n == 0) return 0;
  if (begin_ == end_) {
    if (!buffer_) buffer_.reset(new (std::nothrow) char[kCapacity]);
    if (!buffer_) return system_recv(fd_, data, n, flags);
    begin_ = end_ = 0;
    ssize_t got = system_recv(fd_, buffer_.get(), kCapacity, flags & ~MSG_PEEK);
    if (got <= 0) return got;
    end_ = static_cast<size_t>(got);
  }
  size_t take = n < pending() ? n : pending();
  std::memcpy(data, buffer_.get() + begin_, take);
  if (!(flags & MSG_PEEK)) begin_ += take;
  return static_cast<ssize_t>(take);
}

ReadAheadScope::ReadAheadScope(ReadAhead& ahead) : previous_(t_ahead) { t_ahead = &ahead; }

ReadAheadScope::~ReadAheadScope() { t_ahead = previous_; }

int poll_with(ReadAhead* ahead, pollfd* fds, nfds_t n, int timeout_ms) {
  nfds_t held = n;  // the socket's entry, when it asks for input that is already here
  if (ahead && ahead->fd() >= 0 && ahead->pending() > 0) {
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == ahead->fd() && (fds[i].events & POLLIN)) {
        held = i;
        break;
      }
    }
  }
  if (held == n) return system_poll(fds, n, timeout_ms);
  // Input first: room to write is not reported while bytes are held. libssh
  // keeps asking for room after any poll that also found input, so reporting
  // both would cost the kernel's answer on every read; its queued output
  // goes out once the held bytes are taken (a few dozen reads at most).
  if (n == 1) {
    fds[0].revents = POLLIN;
    return 1;
  }
  // Other descriptors: the kernel answers for them at once, without waiting.
  int ready = system_poll(fds, n, 0);
  if (ready < 0) return ready;
  if (fds[held].revents == 0) ++ready;
  fds[held].revents |= POLLIN;
  return ready;
}

}  // namespace quarn::net::ssh

// The C library's recv(2) and poll(2) for this program and its libraries:
// unchanged except for the socket of a ReadAhead in scope on the calling thread.
extern "C" ssize_t recv(int fd, void* data, size_t n, int flags) {
  quarn::net::ssh::ReadAhead* ahead = quarn::net::ssh::t_ahead;
  if (ahead && fd >= 0 && fd == ahead->fd()) return ahead->recv(data, n, flags);
  return quarn::net::ssh::system_recv(fd, data, n, flags);
}

extern "C" int poll(pollfd* fds, nfds_t n, int timeout_ms) {
  return quarn::net::ssh::poll_with(quarn::net::ssh::t_ahead, fds, n, timeout_ms);
}
