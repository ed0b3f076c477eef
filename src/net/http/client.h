#pragma once
// An HTTPS client on libcurl for the services that speak HTTP APIs. Every
// request of a client gets the same handle setup: https only (unless the
// request allows plain http), TLS verification always on against the
// system's trust store (or the file named by SSL_CERT_FILE), no redirects
// followed unless the request asks (a 3xx answer comes back as it is), the
// shared connect time-out,
// and an abort when nothing moves for the I/O time-out
// (util/net_timeouts.h); a limit on the whole exchange only when the request
// sets one. Bodies stream both ways through callbacks; a cancel flag is
// looked at by libcurl's progress callback, which runs at least once a
// second, so a cancel works while the server is silent. A client may be
// used by several threads at once; idle connections are kept for its later
// requests.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::net::http {

// The final response's status line and headers.
struct Head {
  long status = 0;
  std::optional<uint64_t> content_length;
  bool success() const { return status >= 200 && status <= 299; }
};

struct Request {
  std::string method = "GET";  // GET, PUT, POST or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // an empty value is sent empty
  // POST: the whole body, sent with its length and without an Expect header.
  std::string payload;
  // Plain http:// URLs too (a service on the user's own machine).
  bool allow_http = false;
  // Redirects followed, at most this many and to https only; head and body
  // are then the final answer's. libcurl's failure when there are more.
  long max_redirects = 0;
  // A limit on the whole exchange, from the first connect to the end of the
  // body; libcurl's "Operation timed out" failure when it runs out.
  std::optional<std::chrono::milliseconds> total_timeout;
  // on_body also gets the body of an answer outside 2xx (an error page).
  bool read_any_status = false;
  // PUT: fills the buffer with the next piece of the body and answers its
  // length, 0 at the end. The body then goes without a declared length
  // (chunked) and without an Expect header. A PUT without it sends an empty
  // body (Content-Length 0).
  std::function<size_t(char* buffer, size_t capacity)> body;
  // PUT with `body`: told the bytes of the body the server has taken so far
  // (those sent less what the socket still holds unsent or unacknowledged),
  // from libcurl's progress callback: as they move, and at least once a
  // second while the exchange lasts. A rewound body counts from 0 again.
  std::function<void(uint64_t)> on_sent;
  // PUT with `body`: starts the body again from its first byte, for libcurl
  // to send it once more on a fresh connection when a reused one died before
  // any answer. Answers false when it cannot; without it such a request
  // fails.
  std::function<bool()> rewind;
  // Called once with the final response head, before any body byte.
  std::function<void(const Head&)> on_head;
  // Each piece of a successful (2xx) response's body, as it arrives. Without
  // it the body is not read: the exchange ends once the head is in. The body
  // of any other status is read only with read_any_status.
  std::function<void(std::string_view)> on_body;
  // Read only; when set the exchange stops with "Transfer cancelled".
  const std::atomic<bool>* cancel = nullptr;
};

struct Result {
  Head head;                 // status 0 when no final head arrived
  bool head_complete = false;
  // Why the exchange broke off (name lookup, connection, TLS, time-out,
  // a cut body, a cancel): libcurl's description. Empty when it completed.
  std::optional<std::string> failure;
  bool cancelled = false;
  // The connection closed before the body that the head announced was
  // complete (the failure says so too).
  bool cut_short = false;
};

class Client {
 public:
  // Throws quarn::Error with libcurl's description when it cannot start.
  static std::shared_ptr<Client> create();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Runs one exchange. An exception thrown by one of the request's callbacks
  // stops the exchange and is rethrown here; every other failure is in the
  // result.
  Result send(const Request& request);

 private:
  // A libcurl easy handle with its connection cache, and the sockets of
  // those connections.
  struct Handle;

  Client() = default;
  Handle* take_handle();
  void give_back(Handle* handle);

  std::mutex mutex_;
  std::vector<Handle*> idle_;
};

// "{code} {reason}", e.g. "404 Not Found"; a code without a standard reason
// phrase gives "{code} <unknown status code>".
std::string status_text(long code);

}  // namespace quarn::net::http
