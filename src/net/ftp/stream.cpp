#include "net/ftp/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/send_queue.h"
#include "util/error.h"
#include "util/net_timeouts.h"
#include "util/tcp.h"

namespace quarn::net::ftp {

namespace {

bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool is_set(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

}  // namespace

std::string connection_error_text(int err) { return "Connection error: " + os_error_text(err); }

namespace {

// Keep-alive probes, no delay for small writes, and non-blocking I/O: every
// wait goes through Stream::wait.
void tune_socket(int fd) {
  set_keepalive_nodelay(fd);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw Error(connection_error_text(errno));
}

// A failed connect: the connect time-out and a cancel are waits that ended.
[[noreturn]] void connect_failed(int err) {
  if (err == ETIMEDOUT) throw WaitTimedOut();
  if (err == ECANCELED) throw Interrupted(kCancelledIo);
  throw Error(connection_error_text(err));
}

}  // namespace

void Stream::wait(bool for_write) {
  const auto start = std::chrono::steady_clock::now();
  auto until = start + util::io_timeout();
  if (deadline_ && *deadline_ < until) until = *deadline_;
  for (;;) {
    if (hook_ && (*hook_)()) {
      until = std::chrono::steady_clock::now() + util::io_timeout();
      if (deadline_ && *deadline_ < until) until = *deadline_;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw WaitTimedOut();
    pollfd p{fd_.get(), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min(left, util::cancel_poll).count()));
    if (r > 0) return;  // ready, or an error the next call reports
    if (r < 0 && errno != EINTR) throw Error(connection_error_text(errno));
    // Only a wait that is still waiting gives up on a cancel: a server that
    // answers finishes the exchange, and the transfer stops at its next chunk.
    if (is_set(cancel_)) throw Interrupted(kCancelledIo);
  }
}

bool Stream::wait_for_tls(int code) {
  if (code == SSL_ERROR_WANT_READ) {
    wait(false);
    return true;
  }
  if (code == SSL_ERROR_WANT_WRITE) {
    wait(true);
    return true;
  }
  return false;
}

std::string secure_error_text(std::string_view what) {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  if (text.empty()) text = std::string(what);
  return "Secure error: " + text;
}

SslCtxPtr make_client_tls_context() {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  auto fail = [](const char* what) -> SslCtxPtr {
    std::string t;
    unsigned long code = ERR_get_error();
    if (code) {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      t = buf;
    } else {
      t = what;
    }
    ERR_clear_error();
    throw Error(t);
  };
  if (!ctx) return fail("cannot create the TLS context");
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) return fail("cannot set the TLS version");
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return fail("cannot load the system trust store");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Keep the sessions the server hands out so that data connections can
  // resume the control connection's session.
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  // Read whole bursts of records per system call on bulk data connections.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_default_read_buffer_len(ctx.get(), 256 * 1024);
  return ctx;
}

Stream::~Stream() { close(false); }

Stream& Stream::operator=(Stream&& o) noexcept {
  if (this != &o) {
    close(false);
    fd_ = std::move(o.fd_);
    ssl_ = std::move(o.ssl_);
    cancel_ = o.cancel_;
    deadline_ = o.deadline_;
    hook_ = o.hook_;
    written_ = o.written_;
  }
  return *this;
}

Stream Stream::connect_tcp(const std::string& host, uint16_t port, const std::atomic<bool>* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    hints.ai_flags = 0;
    rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  }
  if (rc != 0) {
    if (rc == EAI_SYSTEM) throw Error(connection_error_text(errno));
    throw Error(std::string("Connection error: ") + gai_strerror(rc));
  }
  int last_err = ECONNREFUSED;
  util::UniqueFd fd(connect_first_address(res, util::connect_timeout(), last_err, cancel));
  freeaddrinfo(res);
  if (!fd) connect_failed(last_err);
  tune_socket(fd.get());
  Stream s(std::move(fd));
  s.set_cancel(cancel);
  return s;
}

Stream Stream::connect_addr(const sockaddr_storage& addr, socklen_t len, const std::atomic<bool>* cancel) {
  addrinfo ai{};
  ai.ai_family = addr.ss_family;
  ai.ai_socktype = SOCK_STREAM;
  ai.ai_addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&addr));
  ai.ai_addrlen = len;
  int last_err = ECONNREFUSED;
  util::UniqueFd fd(connect_first_address(&ai, util::connect_timeout(), last_err, cancel));
  if (!fd) connect_failed(last_err);
  tune_socket(fd.get());
  Stream s(std::move(fd));
  s.set_cancel(cancel);
  return s;
}

void Stream::start_tls(SSL_CTX* ctx, const std::string& server_name, SSL_SESSION* resume, bool ignore_unexpected_eof) {
  ERR_clear_error();
  SslPtr ssl(SSL_new(ctx));
  if (!ssl) throw Error(secure_error_text("cannot create the TLS session"));
  if (is_ip_literal(server_name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), server_name.c_str()) != 1) {
      throw Error(secure_error_text("invalid server address"));
    }
  } else {
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl.get(), server_name.c_str()) != 1 ||
        SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1) {
      throw Error(secure_error_text("invalid server name"));
    }
  }
  if (ignore_unexpected_eof) SSL_set_options(ssl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (resume && SSL_set_session(ssl.get(), resume) != 1) throw Error(secure_error_text("cannot resume the TLS session"));
  // A write returns as each record leaves, so that the bytes written are
  // known while a long write waits on a slow peer.
  SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
  SSL_set_fd(ssl.get(), fd_.get());
  int r;
  while ((r = SSL_connect(ssl.get())) != 1 && wait_for_tls(SSL_get_error(ssl.get(), r))) {
    ERR_clear_error();
  }
  if (r != 1) {
    long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK) {
      ERR_clear_error();
      throw Error(std::string("Secure error: certificate verify failed: ") + X509_verify_cert_error_string(verify));
    }
    int err = SSL_get_error(ssl.get(), r);
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      int e = errno;
      throw Error(e ? secure_error_text(os_error_text(e)) : secure_error_text("connection closed during the handshake"));
    }
    throw Error(secure_error_text("handshake failed"));
  }
  ssl_ = std::move(ssl);
}

size_t Stream::read_some(char* buf, size_t n) {
  if (!fd_) throw Error(connection_error_text(ENOTCONN));
  while (ssl_) {
    ERR_clear_error();
    size_t got = 0;
    int r = SSL_read_ex(ssl_.get(), buf, n, &got);
    if (r == 1) return got;
    int err = SSL_get_error(ssl_.get(), 0);
    if (wait_for_tls(err)) continue;
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err == SSL_ERROR_SYSCALL) {
      int e = errno;
      if (ERR_peek_error() == 0) {
        if (e == 0) return 0;
        throw Error(connection_error_text(e));
      }
    }
    throw Error(secure_error_text("read failed"));
  }
  while (true) {
    ssize_t r = ::recv(fd_.get(), buf, n, 0);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait(false);
      continue;
    }
    throw Error(connection_error_text(errno));
  }
}

void Stream::write_all(std::string_view data) {
  if (!fd_) throw Error(connection_error_text(ENOTCONN));
  while (!data.empty()) {
    if (ssl_) {
      ERR_clear_error();
      size_t put = 0;
      if (SSL_write_ex(ssl_.get(), data.data(), data.size(), &put) != 1) {
        int err = SSL_get_error(ssl_.get(), 0);
        if (wait_for_tls(err)) continue;  // retried with the same bytes, as OpenSSL requires
        if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) throw Error(connection_error_text(errno ? errno : EPIPE));
        throw Error(secure_error_text("write failed"));
      }
      data.remove_prefix(put);
      written_ += put;
    } else {
      ssize_t r = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (r < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          wait(true);
          continue;
        }
        throw Error(connection_error_text(errno));
      }
      data.remove_prefix(static_cast<size_t>(r));
      written_ += static_cast<uint64_t>(r);
    }
  }
}

void Stream::finish_writing() {
  if (!fd_) return;
  if (ssl_) {
    int r;
    do {
      ERR_clear_error();
      r = SSL_shutdown(ssl_.get());
    } while (r < 0 && wait_for_tls(SSL_get_error(ssl_.get(), r)));
    if (r < 0) throw Error(secure_error_text("shutdown failed"));
  }
  ::shutdown(fd_.get(), SHUT_WR);
}

void Stream::close(bool notify) {
  if (!fd_) return;
  if (ssl_) {
    if (notify) {
      ERR_clear_error();
      SSL_shutdown(ssl_.get());
    } else {
      SSL_set_quiet_shutdown(ssl_.get(), 1);
    }
    ERR_clear_error();
    ssl_.reset();
  }
  fd_.reset();
}

platform::SendState Stream::send_state() const { return fd_ ? platform::read_send_state(fd_.get()) : platform::SendState{}; }

sockaddr_storage Stream::peer_address(socklen_t* len) const {
  sockaddr_storage addr{};
  *len = sizeof addr;
  if (getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) throw Error(connection_error_text(errno));
  return addr;
}

}  // namespace quarn::net::ftp
