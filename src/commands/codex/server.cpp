#include "commands/codex/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <list>
#include <optional>

#include "commands/codex/masking/masking.h"
#include "commands/codex/masking/redact.h"
#include "commands/codex/settings.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "lib/io_loop.h"
#include "net/http/server.h"
#include "util/constant_time.h"
#include "util/decimal.h"
#include "util/error.h"
#include "util/net_timeouts.h"
#include "util/sha256.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using namespace std::chrono_literals;

// --- The request head --------------------------------------------------------

namespace {

using util::constant_time_equal;

}  // namespace

std::pair<HttpRequestHead, uint64_t> parse_http_head(std::string_view bytes) {
  std::string text = utf8_lossy(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  for (;;) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }

  HttpRequestHead head;
  auto words = split_unicode_space(lines.front());
  head.method = words.empty() ? std::string("GET") : ascii_upper(words[0]);
  head.path = words.size() < 2 ? std::string("/") : std::string(words[1].substr(0, words[1].find('?')));
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    head.headers.emplace_back(std::string(trim_unicode_space(lines[i].substr(0, colon))),
                              std::string(trim_unicode_space(lines[i].substr(colon + 1))));
  }

  uint64_t declared = 0;
  for (const auto& [name, value] : head.headers) {
    if (ascii_lower(name) != "content-length") continue;
    declared = util::parse_decimal_u64(value).value_or(0);
    break;
  }
  return {std::move(head), declared};
}

bool HttpRequestHead::is_authorized(std::string_view token) const {
  const std::string bearer = "Bearer " + std::string(token);
  for (const auto& [name, value] : headers) {
    std::string lower = ascii_lower(name);
    std::string_view given = trim_unicode_space(value);
    if (lower == "authorization" && constant_time_equal(given, bearer)) return true;
    if (lower == "x-quarn-token" && constant_time_equal(given, token)) return true;
  }
  return false;
}

// --- Responses ---------------------------------------------------------------

namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    default: return "Bad Request";
  }
}

// `extra`: further header lines, each ended by CR LF.
std::string response_text(int status, const std::string& body, const std::string& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n" + extra + "\r\n";
  out += body;
  return out;
}

Json error_body(const std::string& text) {
  Json body = Json::object();
  body["error"] = text;
  return body;
}

}  // namespace

std::string json_response_text(int status, const Json& value) { return response_text(status, bridge_json_text(value)); }

std::string bridge_proof(std::string_view token, uint16_t port, std::string_view challenge) {
  return util::hmac_sha256_hex(token, "quarn-bridge-proof:" + std::to_string(port) + ":" + std::string(challenge));
}

bool valid_challenge(std::string_view challenge) {
  if (challenge.size() < kMinChallengeChars || challenge.size() > kMaxChallengeChars) return false;
  for (char c : challenge) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// --- The listener ------------------------------------------------------------

namespace {
class Connection;
}

class BridgeListener : public std::enable_shared_from_this<BridgeListener> {
 public:
  BridgeListener(App& app, IoLoop& loop, util::UniqueFd fd, uint16_t port, std::string token,
                 std::chrono::milliseconds read_timeout)
      : app_(app),
        loop_(loop),
        acceptor_(loop.context()),
        backoff_timer_(loop.context()),
        pending_fd_(std::move(fd)),
        port_(port),
        host_names_{"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)},
        token_(std::move(token)),
        read_timeout_(read_timeout) {}

  App& app() { return app_; }
  IoLoop& loop() { return loop_; }
  const std::string& token() const { return token_; }
  std::chrono::milliseconds read_timeout() const { return read_timeout_; }

  // True when the request names the bridge itself as its one Host and comes
  // from no browser page (no Origin): a page on another site that resolves
  // its own name to 127.0.0.1 must not reach the tools.
  bool addressed_to_bridge(const HttpRequestHead& head) const {
    int hosts = 0;
    bool host_ok = false;
    for (const auto& [name, value] : head.headers) {
      std::string lower = ascii_lower(name);
      if (lower == "origin") return false;
      if (lower != "host") continue;
      ++hosts;
      std::string host = ascii_lower(value);
      host_ok = host == host_names_[0] || host == host_names_[1];
    }
    return hosts == 1 && host_ok;
  }

  // The header line that answers a status request's challenge (see
  // bridge_proof), or nothing when it brings none.
  std::string proof_header(const HttpRequestHead& head) const {
    for (const auto& [name, value] : head.headers) {
      if (ascii_lower(name) != kChallengeHeader) continue;
      if (!valid_challenge(value)) return {};
      return std::string(kProofHeader) + ": " + bridge_proof(token_, port_, value) + "\r\n";
    }
    return {};
  }

  // Takes the socket into the event loop and starts accepting (loop thread).
  void begin() {
    if (stopped_) return;
    error_code ec;
    acceptor_.assign(tcp::v4(), pending_fd_.get(), ec);
    if (ec) {
      pending_fd_.reset();
      stopped_ = true;
      app_.emit("quarn-codex-bridge-error",
                error_body(wrap_error("Codex bridge listener failed", os_error_text(ec.value()))));
      return;
    }
    pending_fd_.release();
    accept_next();
  }

  // Closes the listening socket (loop thread, or any thread once the loop has
  // stopped). Connections already accepted go on.
  void close() {
    stopped_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    backoff_timer_.cancel();
    pending_fd_.reset();
    // Refusals still counted are written before the server goes.
    flush_refused_audit();
  }

  // Every open connection.
  quarn::net::http::ConnectionSet& connections() { return connections_; }

  void connection_closed(quarn::net::http::ConnectionSet::Handle handle) {
    connections_.remove(handle);
    accept_next();
  }

 private:

  void accept_next() {
    if (stopped_ || accepting_ || connections_.size() > kMaxConnections) return;
    accepting_ = true;
    acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
      self->accepting_ = false;
      if (self->stopped_) return;
      if (ec) return self->back_off();
      self->backoff_.reset();
      self->keep_if_local(std::move(socket));
      self->accept_next();
    });
  }

  // A failed accept (out of descriptors, for one) is tried again after a
  // pause that grows up to a second, instead of at once.
  void back_off() {
    backoff_timer_.expires_after(backoff_.next());
    backoff_timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->stopped_) return;
      self->accept_next();
    });
  }

  void keep_if_local(tcp::socket socket);

  App& app_;
  IoLoop& loop_;
  tcp::acceptor acceptor_;
  net::steady_timer backoff_timer_;
  util::UniqueFd pending_fd_;
  uint16_t port_;
  std::array<std::string, 2> host_names_;
  std::string token_;
  std::chrono::milliseconds read_timeout_;
  quarn::net::http::AcceptBackoff backoff_{50ms, 1s};
  bool accepting_ = false;
  bool stopped_ = false;
  quarn::net::http::ConnectionSet connections_;
};

// --- One connection ----------------------------------------------------------

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
// After the answer, what the peer still sends is read and dropped for this
// long at most, so that closing does not reset the connection before the peer
// has read the answer.
constexpr std::chrono::milliseconds kLingerTime = 2s;

struct ToolReply {
  int status = 200;
  std::string body;
  std::optional<std::string> error;
};

ToolReply failed_reply(const std::string& text) {
  return {400, bridge_json_text(error_body(redact_text(text))), text};
}

ToolReply run_tool(App& app, const std::string& route, const Json& args) {
  try {
    Json result = handle_bridge_tool(app, route, args);
    return {200, bridge_json_text(redact_value(std::move(result))), std::nullopt};
  } catch (const Error& e) {
    return failed_reply(e.text());
  } catch (const std::exception& e) {
    return failed_reply(e.what());
  } catch (...) {
    return failed_reply("Bridge tool failed");
  }
}

// How an answered request goes into the audit log.
struct AuditEntry {
  bool ok;
  std::optional<std::string> error;
  bool refused = false;  // 401, 403, no such tool, status without token: collapsed when they flood
};

class Connection : public quarn::net::http::ServerConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<BridgeListener> listener, tcp::socket socket, std::string peer)
      : listener_(std::move(listener)),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        peer_(std::move(peer)),
        request_deadline_(std::chrono::steady_clock::now() + listener_->read_timeout()),
        last_byte_(std::chrono::steady_clock::now()) {}

  void start() {
    handle_ = listener_->connections().add(weak_from_this());
    read_head();
  }

  // While the request is still being read (since when no byte came), while
  // a refusal goes out, and while it lingers after its answer; a head that
  // carried the token makes it the last to give way.
  std::optional<Waiting> waiting() const override {
    if (closed_) return std::nullopt;
    if (reading_request_) return Waiting{last_byte_, authenticated_};
    if (refusing_ || lingering_) return Waiting{last_byte_, false};
    return std::nullopt;
  }

  // Closes a connection that waits for its request, to make room.
  void evict() override { finish(); }

 private:
  // What is left of the time the whole request may take: its head and body
  // must arrive within the read time of the connection's start, however
  // slowly the bytes trickle in.
  std::chrono::milliseconds request_time_left() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request_deadline_ -
                                                                      std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
  }

  // Reads once, allowing the listener's read time for it; a read that times
  // out completes with an error.
  template <class F>
  void read_some(std::chrono::milliseconds limit, F&& on_read) {
    uint64_t generation = ++timer_generation_;
    timer_.expires_after(limit);
    timer_.async_wait([weak = weak_from_this(), generation](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->timer_generation_ != generation) return;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
    socket_.async_read_some(net::buffer(chunk_),
                            [self = shared_from_this(), f = std::forward<F>(on_read)](error_code ec, size_t n) mutable {
                              ++self->timer_generation_;
                              self->timer_.cancel();
                              f(ec, n);
                            });
  }

  void read_head() {
    read_some(request_time_left(), [this, self = shared_from_this()](error_code ec, size_t n) {
      if (ec || n == 0) return finish();  // timed out, failed, or ended before the blank line
      last_byte_ = std::chrono::steady_clock::now();
      size_t search_from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
      buffer_.append(chunk_.data(), n);
      size_t end = buffer_.find(kBlankLine, search_from);
      if (end != std::string::npos) return on_head(end + kBlankLine.size());
      if (buffer_.size() > kMaxHeadBytes) return finish();
      read_head();
    });
  }

  void on_head(size_t head_size) {
    auto [head, declared] = parse_http_head(std::string_view(buffer_).substr(0, head_size));
    buffer_.erase(0, head_size);  // what follows is the start of the body
    if (declared > kMaxBodyBytes) return finish();
    declared_ = declared;
    route_ = head.path.substr(std::min(head.path.find_first_not_of('/'), head.path.size()));

    // Refusals are decided on the head: the body is never read, and the
    // connection is closed once the answer is written.
    if (!listener_->addressed_to_bridge(head)) {
      return refuse(json_response_text(403, error_body("Forbidden")), AuditEntry{false, "Forbidden", true});
    }
    if (head.method != "GET" && head.method != "POST") {
      return refuse(json_response_text(405, error_body("Method not allowed")), std::nullopt);
    }
    bool open_route = route_ == "status" || route_ == "quarn_get_status";
    authenticated_ = head.is_authorized(listener_->token());
    if (!open_route && !authenticated_) {
      return refuse(json_response_text(401, error_body("Unauthorized")), AuditEntry{false, "Unauthorized", true});
    }
    if (open_route) proof_ = listener_->proof_header(head);
    read_body();
  }

  void read_body() {
    if (buffer_.size() >= declared_) {
      buffer_.resize(declared_);
      return call_tool();
    }
    read_some(request_time_left(), [this, self = shared_from_this()](error_code ec, size_t n) {
      if (ec == net::error::eof || (!ec && n == 0)) return call_tool();  // served with what arrived
      if (ec) return finish();
      last_byte_ = std::chrono::steady_clock::now();
      buffer_.append(chunk_.data(), n);
      if (buffer_.size() > kMaxBodyBytes) return finish();
      read_body();
    });
  }

  void call_tool() {
    reading_request_ = false;
    std::string body = utf8_lossy(buffer_);
    buffer_.clear();
    Json args = Json::object();
    if (!trim_unicode_space(body).empty()) {
      try {
        args = parse_json_strict(body);
      } catch (...) {
        args = Json::object();
      }
    }
    const bool queued =
        listener_->app().runtime().spawn([self = shared_from_this(), args = std::move(args)]() mutable {
          ToolReply reply = run_tool(self->listener_->app(), self->route_, args);
          auto& io = self->listener_->loop().context();
          // The connection's last reference goes back to its loop with the answer.
          net::post(io, [self = std::move(self), reply = std::move(reply)]() mutable { self->answer(std::move(reply)); });
        });
    // No thread to run the tool on: the caller is told so at once.
    if (!queued) answer({503, bridge_json_text(error_body(kNoThreadText)), std::string(kNoThreadText)});
  }

  // On the loop: writes a tool's answer. A call of no tool is audited as a
  // refusal: a flood of them is counted, not written one by one. So is a
  // status request without the token: anyone may send it.
  void answer(ToolReply reply) {
    const bool throttled = !is_bridge_tool(route_) || !authenticated_;
    AuditEntry entry{reply.status == 200, std::move(reply.error), throttled};
    write_response(response_text(reply.status, reply.body, proof_), std::move(entry));
  }

  // Writes the whole answer, allowing the read time for it; once written the
  // call is audited (when it counts as one) and the connection closed.
  void write_response(std::string text, std::optional<AuditEntry> entry) {
    reading_request_ = false;
    response_ = std::move(text);
    uint64_t generation = ++timer_generation_;
    timer_.expires_after(listener_->read_timeout());
    timer_.async_wait([weak = weak_from_this(), generation](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->timer_generation_ != generation) return;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
    net::async_write(socket_, net::buffer(response_),
                     [this, self = shared_from_this(), entry = std::move(entry)](error_code ec, size_t) {
                       ++timer_generation_;
                       timer_.cancel();
                       if (ec) return finish();
                       if (entry && entry->refused) {
                         audit_throttled(route_, entry->ok, entry->error, peer_);
                       } else if (entry) {
                         audit(route_, entry->ok, entry->error);
                       }
                       if (refusing_) return close_at_once();
                       linger();
                     });
  }

  void refuse(std::string text, std::optional<AuditEntry> entry) {
    refusing_ = true;
    write_response(std::move(text), std::move(entry));
  }

  // After a refusal: what the peer already sent is dropped (closing on
  // unread bytes would reset the connection before the peer reads the
  // answer), then the connection is closed without waiting for more.
  void close_at_once() {
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.non_blocking(true, ec);
    for (size_t dropped = 0; !ec && dropped < kMaxBodyBytes;) dropped += socket_.read_some(net::buffer(chunk_), ec);
    finish();
  }

  void linger() {
    if (!lingering_) {
      lingering_ = true;
      linger_until_ = std::chrono::steady_clock::now() + kLingerTime;
      error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(linger_until_ - std::chrono::steady_clock::now());
    if (left.count() <= 0 || drained_ > kMaxBodyBytes) return finish();
    read_some(left, [this, self = shared_from_this()](error_code ec, size_t n) {
      if (ec || n == 0) return finish();
      drained_ += n;
      linger();
    });
  }

  void finish() {
    if (closed_) return;
    closed_ = true;
    ++timer_generation_;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    if (handle_) listener_->connection_closed(*handle_);
    handle_.reset();
  }

  std::shared_ptr<BridgeListener> listener_;
  tcp::socket socket_;
  net::steady_timer timer_;
  uint64_t timer_generation_ = 0;
  std::array<char, kReadChunk> chunk_{};
  std::string buffer_;
  uint64_t declared_ = 0;
  std::string route_;
  std::string response_;
  bool lingering_ = false;
  bool refusing_ = false;
  bool authenticated_ = false;
  std::string proof_;  // the answer to a status request's challenge, if any
  std::chrono::steady_clock::time_point linger_until_{};
  size_t drained_ = 0;
  bool closed_ = false;
  std::string peer_;
  std::chrono::steady_clock::time_point request_deadline_;
  std::chrono::steady_clock::time_point last_byte_;
  bool reading_request_ = true;
  std::optional<quarn::net::http::ConnectionSet::Handle> handle_;
};

}  // namespace

void BridgeListener::keep_if_local(tcp::socket socket) {
  error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec || !quarn::net::http::is_loopback_peer(peer)) {
    socket.close(ec);
    return;
  }
  // At the cap a slow or idle peer gives way to the new one; when every
  // connection is busy with a request, the new one is closed.
  if (connections_.size() >= kMaxConnections && !connections_.evict_one()) {
    socket.close(ec);
    return;
  }
  std::make_shared<Connection>(shared_from_this(), std::move(socket), peer.address().to_string())->start();
}

// --- Starting and stopping ---------------------------------------------------

BridgeStopSignal::~BridgeStopSignal() { send(); }

void BridgeStopSignal::send() {
  if (sent_) return;
  sent_ = true;
  auto listener = listener_.lock();
  if (!listener) return;
  // Once the loop has stopped, nothing else touches the listener: close it here.
  if (!listener->loop().run_and_wait([listener] { listener->close(); })) listener->close();
}

BoundSocket bind_bridge_socket(uint16_t port) {
  auto bind_failed = [](int err) { return Error(wrap_error("Codex bridge bind failed", os_error_text(err))); };
  util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw bind_failed(errno);
  // The port can be bound again right after a stop, while connections of the
  // former server still wait out their close.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw bind_failed(errno);
  if (::listen(fd.get(), SOMAXCONN) != 0) throw bind_failed(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw bind_failed(errno);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw Error(wrap_error("Codex bridge nonblocking setup failed", last_os_error_text()));
  }
  return {std::move(fd), ntohs(addr.sin_port)};
}

std::unique_ptr<BridgeStopSignal> run_bridge_server(App& app, util::UniqueFd listener, uint16_t port,
                                                    std::string token) {
  IoLoop& loop = app.runtime().io();
  auto server = std::make_shared<BridgeListener>(app, loop, std::move(listener), port, std::move(token),
                                                 util::bridge_request_timeout());
  net::post(loop.context(), [server] { server->begin(); });
  return std::make_unique<BridgeStopSignal>(server);
}

}  // namespace quarn::commands::codex
