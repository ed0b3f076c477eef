#pragma once
// A byte stream over a TCP socket, optionally wrapped in TLS. Used for the FTP
// control connection and for each data connection. Every failure throws
// quarn::Error with the protocol layer's inner text: "Connection error: {}"
// for socket failures and "Secure error: {}" for TLS failures.
//
// The socket is non-blocking and every wait is bounded: a connect gives up
// after util::connect_timeout(), any other wait that sees no byte move for
// util::io_timeout() throws WaitTimedOut, and a wait wakes every
// util::cancel_poll to look at the cancel flag (Interrupted once it is set).
// TCP keep-alive is on.
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/send_queue.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quarn::net::ftp {

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct SessionDeleter {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionDeleter>;

// The client TLS settings: TLS 1.2 or newer, the peer's chain verified against
// the system trust store (which honours SSL_CERT_FILE / SSL_CERT_DIR) and its
// name against the host. Throws Error with the OpenSSL text on failure.
SslCtxPtr make_client_tls_context();

// A wait on the server that ended without an answer: the transfer's cancel
// flag was found set ("Connection error: Transfer cancelled"), or nothing
// moved for the whole I/O time-out ("FTP server {host} did not answer within
// {N} seconds: {step}"). The connection is closed with it. Fall-backs never
// swallow it: the operation fails at once, and the session reconnects on its
// next use.
class Interrupted : public Error {
 public:
  using Error::Error;
};

// What a Stream's wait throws after the whole I/O time-out without a byte;
// the client turns it into Interrupted with its server and step.
class WaitTimedOut : public Error {
 public:
  WaitTimedOut() : Error("timed out") {}
};

// The text of a cancelled wait.
inline constexpr const char* kCancelledIo = "Connection error: Transfer cancelled";

// "Secure error: {}" with OpenSSL's queued error texts (or `what`).
std::string secure_error_text(std::string_view what);
// "Connection error: {}" with the system's error text.
std::string connection_error_text(int err);

class Stream {
 public:
  Stream() = default;
  explicit Stream(util::UniqueFd fd) : fd_(std::move(fd)) {}
  ~Stream();
  Stream(Stream&& o) noexcept = default;
  Stream& operator=(Stream&& o) noexcept;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Resolves host and tries each address in turn, each for at most the
  // connect time-out (WaitTimedOut when the last one did not answer).
  static Stream connect_tcp(const std::string& host, uint16_t port, const std::atomic<bool>* cancel = nullptr);
  // Connects to an already known address.
  static Stream connect_addr(const sockaddr_storage& addr, socklen_t len, const std::atomic<bool>* cancel = nullptr);

  // The flag that waits look at (null: none).
  void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }
  // A moment after which every wait fails with WaitTimedOut, however much
  // moved before it (none: only the I/O time-out of each wait). Bounds an
  // exchange that a server trickles out byte by byte.
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  // Runs while a wait blocks: when it starts and each time it wakes without
  // the socket being ready (at least every util::cancel_poll). Answers true
  // when the transfer it watches moved meanwhile; the wait then counts its
  // I/O time-out from that moment (null: none).
  using WaitHook = std::function<bool()>;
  void set_wait_hook(const WaitHook* hook) { hook_ = hook; }

  bool is_open() const { return static_cast<bool>(fd_); }
  bool is_secure() const { return ssl_ != nullptr; }
  int fd() const { return fd_.get(); }
  SSL* ssl() const { return ssl_.get(); }

  // TLS client handshake on the open socket. `server_name` is checked against
  // the certificate (an IP literal against its IP addresses) and sent as SNI
  // when it is a name. `resume` is a session of the control connection to
  // reuse (data connections); `ignore_unexpected_eof` treats a bare TCP close
  // as the end of the data (the control connection's final reply decides
  // whether the transfer completed).
  void start_tls(SSL_CTX* ctx, const std::string& server_name, SSL_SESSION* resume, bool ignore_unexpected_eof);

  // Reads at most n bytes; 0 at the end of the stream.
  size_t read_some(char* buf, size_t n);
  void write_all(std::string_view data);
  // Ends the TLS session with a close alert (when secure) and shuts the
  // sending side, so that the peer sees the end of an upload.
  void finish_writing();
  // Waits until the socket is readable (or writable): WaitTimedOut after the
  // I/O time-out, Interrupted when the cancel flag is set.
  void wait(bool for_write);
  // Closes the socket; a secure stream first sends its close alert when
  // `notify` is set.
  void close(bool notify = true);

  // Bytes handed over by write_all so far, also while one still runs.
  uint64_t written() const { return written_; }
  // The socket's sending side now: the bytes the peer has not acknowledged
  // yet (unsent and unacknowledged, a secure stream's record framing
  // included; 0 when not known) and the window it advertised last.
  platform::SendState send_state() const;

  // The peer's address (the control connection's: data connections go there).
  sockaddr_storage peer_address(socklen_t* len) const;

 private:
  // Waits as OpenSSL asks after a call that could not finish (`code` from
  // SSL_get_error); false when the code is no wait.
  bool wait_for_tls(int code);

  util::UniqueFd fd_;
  SslPtr ssl_;
  const std::atomic<bool>* cancel_ = nullptr;
  Deadline deadline_;
  const WaitHook* hook_ = nullptr;
  uint64_t written_ = 0;
};

}  // namespace quarn::net::ftp
