#pragma once
// Large reads of an SSH connection's socket, for libssh.
//
// libssh 0.10 takes at most 4 KiB from its socket per read, and asks poll(2)
// before every read: a fast download costs two system calls per 4 KiB. A
// ReadAhead holds what one large read brought in, and while a ReadAheadScope
// of it is open on a thread, libssh's socket calls on that thread (it calls
// recv(2) and poll(2) through the C library) are answered from those bytes:
// a read takes from them, and a poll finds the socket readable while any are
// left, without a system call. Only the connection's own socket is affected,
// only on the thread that opened the scope; every other descriptor, and
// every other thread, goes straight to the C library.
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace quarn::net::ssh {

class ReadAhead {
 public:
  // Bytes one read may bring in.
  static constexpr size_t kCapacity = 256 * 1024;

  explicit ReadAhead(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  // Bytes read from the socket that libssh has not taken yet.
  size_t pending() const { return end_ - begin_; }
  // recv(2) on the socket: hands over what is held, and when nothing is,
  // reads as much as the socket has (up to kCapacity) first.
  ssize_t recv(void* data, size_t n, int flags);
  // The socket is given up: what is held is dropped and nothing more is read.
  void detach() {
    fd_ = -1;
    begin_ = end_ = 0;
  }

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0, end_ = 0;
};

// Makes `ahead` the one that answers libssh's socket calls on this thread
// until the scope ends (scopes nest; the innermost counts).
class ReadAheadScope {
 public:
  explicit ReadAheadScope(ReadAhead& ahead);
  ~ReadAheadScope();
  ReadAheadScope(const ReadAheadScope&) = delete;
  ReadAheadScope& operator=(const ReadAheadScope&) = delete;

 private:
  ReadAhead* previous_;
};

// poll(2) as libssh sees it within a scope: `ahead`'s socket counts as
// readable while it holds bytes. Answers as poll(2) does.
int poll_with(ReadAhead* ahead, pollfd* fds, nfds_t n, int timeout_ms);

}  // namespace quarn::net::ssh
