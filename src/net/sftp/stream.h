#pragma once
// The byte stream an SFTP client speaks over: the "sftp" subsystem channel of
// an SSH connection in the application, a socket to a scripted peer in tests.
// Its calls never block except `wait`, so the client decides how long it waits
// and notices a cancel or a silent server in time.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace quarn::net::sftp {

class Stream {
 public:
  virtual ~Stream() = default;
  // Takes as many bytes as it can without waiting; answers the count (0 when
  // none fits now). Throws ssh::SessionError when the stream is broken.
  virtual size_t write_some(const char* data, size_t n) = 0;
  // Moves up to n bytes that have arrived; answers the count, 0 when none has.
  // Throws ssh::SessionError at the end of the stream or when it is broken.
  virtual size_t read_some(char* data, size_t n) = 0;
  // Waits at most `at_most` until the stream may be readable (or writable,
  // when `want_write`). May return early.
  virtual void wait(bool want_write, std::chrono::milliseconds at_most) = 0;
  // Bytes moved on the wire so far, both ways: a wait after which this has not
  // changed made no progress.
  virtual uint64_t bytes_moved() = 0;
  // The client gave up on a stream that stayed silent for the whole I/O
  // time-out: whatever carries it is dead.
  virtual void abandon() {}
};

}  // namespace quarn::net::sftp
