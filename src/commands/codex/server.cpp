#include "commands/codex/server.h"

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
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
  BridgeListener(App& app, IoLoop& loop, BoundSocket bound, std::string token, std::chrono::milliseconds read_timeout)
      : app_(app),
        loop_(loop),
        port_(bound.port),
        localhost_ours_(bound.localhost_ours),
        token_(std::move(token)),
        read_timeout_(read_timeout) {
    sockets_.push_back(std::make_unique<Socket>(loop.context(), std::move(bound.fd), tcp::v4()));
    if (bound.fd6) sockets_.push_back(std::make_unique<Socket>(loop.context(), std::move(bound.fd6), tcp::v6()));
  }

  App& app() { return app_; }
  IoLoop& loop() { return loop_; }
  const std::string& token() const { return token_; }
  std::chrono::milliseconds read_timeout() const { return read_timeout_; }

  // 0 when the request names the bridge itself as its one Host and comes
  // from no browser page (no Origin): a page on another site that resolves
  // its own name to 127.0.0.1 must not reach the tools. 400 for two Host or
  // two Origin headers (which would count is unclear), 403 otherwise.
  // localhost counts only where [::1] on the port is the bridge's too.
  int refusal_for_host(const HttpRequestHead& head) const {
    int hosts = 0;
    int origins = 0;
    bool host_ok = false;
    for (const auto& [name, value] : head.headers) {
      std::string lower = ascii_lower(name);
      if (lower == "origin") ++origins;
      if (lower != "host") continue;
      ++hosts;
      std::string host = ascii_lower(value);
      const std::string port = ":" + std::to_string(port_);
      host_ok = host == "127.0.0.1" + port || (localhost_ours_ && host == "localhost" + port);
    }
    if (hosts > 1 || origins > 1) return 400;
    return hosts == 1 && host_ok && origins == 0 ? 0 : 403;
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

  // Takes the sockets into the event loop and starts accepting (loop thread).
  void begin() {
    if (stopped_) return;
    for (auto& socket : sockets_) {
      error_code ec;
      socket->acceptor.assign(socket->protocol, socket->pending.get(), ec);
      if (ec) {
        close();
        app_.emit("quarn-codex-bridge-error",
                  error_body(wrap_error("Codex bridge listener failed", os_error_text(ec.value()))));
        return;
      }
      socket->pending.release();
    }
    for (auto& socket : sockets_) accept_next(*socket);
  }

  // Closes the listening sockets (loop thread, or any thread once the loop
  // has stopped). Connections already accepted go on.
  void close() {
    stopped_ = true;
    for (auto& socket : sockets_) {
      error_code ignored;
      socket->acceptor.close(ignored);
      socket->backoff_timer.cancel();
      socket->pending.reset();
    }
    // Refusals still counted are written before the server goes.
    flush_refused_audit();
  }

  // Every open connection.
  quarn::net::http::ConnectionSet& connections() { return connections_; }

  void connection_closed(quarn::net::http::ConnectionSet::Handle handle) {
    connections_.remove(handle);
    for (auto& socket : sockets_) accept_next(*socket);
  }

 private:
  // One listening socket: 127.0.0.1's, or [::1]'s.
  struct Socket {
    Socket(net::io_context& context, util::UniqueFd fd, tcp protocol)
        : acceptor(context), backoff_timer(context), pending(std::move(fd)), protocol(protocol) {}
    tcp::acceptor acceptor;
    net::steady_timer backoff_timer;
    util::UniqueFd pending;  // until the loop takes it
    tcp protocol;
    quarn::net::http::AcceptBackoff backoff{50ms, 1s};
    bool accepting = false;
  };

  void accept_next(Socket& socket) {
    if (stopped_ || socket.accepting || connections_.size() > kMaxConnections) return;
    socket.accepting = true;
    socket.acceptor.async_accept([self = shared_from_this(), &socket](error_code ec, tcp::socket peer) {
      socket.accepting = false;
      if (self->stopped_) return;
      if (ec) return self->back_off(socket);
      socket.backoff.reset();
      self->keep_if_local(std::move(peer));
      self->accept_next(socket);
    });
  }

  // A failed accept (out of descriptors, for one) is tried again after a
  // pause that grows up to a second, instead of at once.
  void back_off(Socket& socket) {
    socket.backoff_timer.expires_after(socket.backoff.next());
    socket.backoff_timer.async_wait([self = shared_from_this(), &socket](error_code ec) {
      if (ec || self->stopped_) return;
      self->accept_next(socket);
    });
  }

  void keep_if_local(tcp::socket socket);

  App& app_;
  IoLoop& loop_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  uint16_t port_;
  bool localhost_ours_;
  std::string token_;
  std::chrono::milliseconds read_timeout_;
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

// The answer of a connection there is no room for: come back shortly.
const std::string& busy_text() {
  static const std::string text = response_text(503, bridge_json_text(error_body("Too many connections")),
                                                "Retry-After: " + std::to_string(kBusyRetrySeconds) + "\r\n");
  return text;
}

// Writes what the socket takes at once of a short answer (all of it: a
// connection that is still sending its request has read nothing yet), then
// closes it as a refusal is closed: what the peer already sent is dropped
// first, since closing on unread bytes would reset the connection before
// the peer reads the answer.
void answer_and_close_at_once(tcp::socket& socket, std::string_view answer) {
  error_code ec;
  socket.non_blocking(true, ec);
  net::write(socket, net::buffer(answer.data(), answer.size()), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, kReadChunk> chunk{};
  for (size_t dropped = 0; !ec && dropped < kMaxBodyBytes;) dropped += socket.read_some(net::buffer(chunk), ec);
  socket.close(ec);
}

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
    // What came with the connection is taken at once: a request that
    // arrived whole is judged before the next connection is accepted, and
    // one refused on its head never waits for anything.
    error_code ec;
    socket_.non_blocking(true, ec);
    const size_t n = socket_.read_some(net::buffer(chunk_), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return read_head();
    took_head_bytes(ec, n);
  }

  // While the request is still being read (since when no byte came), and
  // while it lingers after its answer; a head that has shown the token makes
  // it the last to give way. Not while its tool runs or an answer goes out.
  std::optional<Waiting> waiting() const override {
    if (closed_) return std::nullopt;
    if (reading_request_) return Waiting{last_byte_, authenticated_, false};
    if (lingering_) return Waiting{last_byte_, false, true};
    return std::nullopt;
  }

  // Makes room: a connection still waiting for its request is told to come
  // back (503, Retry-After) rather than closed without a word; one that had
  // its answer is closed.
  void evict() override {
    if (reading_request_) {
      reading_request_ = false;
      answer_and_close_at_once(socket_, busy_text());
    }
    finish();
  }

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
    read_some(request_time_left(),
              [this, self = shared_from_this()](error_code ec, size_t n) { took_head_bytes(ec, n); });
  }

  void took_head_bytes(error_code ec, size_t n) {
    if (ec || n == 0) return finish();  // timed out, failed, or ended before the blank line
    last_byte_ = std::chrono::steady_clock::now();
    size_t search_from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    buffer_.append(chunk_.data(), n);
    look_for_token();
    size_t end = buffer_.find(kBlankLine, search_from);
    if (end != std::string::npos) return on_head(end + kBlankLine.size());
    if (buffer_.size() > kMaxHeadBytes) return finish();
    read_head();
  }

  // The header lines that have arrived whole, looked at for the token before
  // the head is complete: a slow caller that has shown it is the last to
  // make room for others. (The request is judged on its whole head.)
  void look_for_token() {
    for (size_t lf = buffer_.find('\n', scanned_); lf != std::string::npos && !authenticated_;
         lf = buffer_.find('\n', scanned_)) {
      const bool request_line = scanned_ == 0;
      const std::string_view line(buffer_.data() + scanned_, lf + 1 - scanned_);
      scanned_ = lf + 1;
      if (request_line) continue;
      authenticated_ = parse_http_head("- /\r\n" + std::string(line)).first.is_authorized(listener_->token());
    }
  }

  void on_head(size_t head_size) {
    auto [head, declared] = parse_http_head(std::string_view(buffer_).substr(0, head_size));
    buffer_.erase(0, head_size);  // what follows is the start of the body
    if (declared > kMaxBodyBytes) return finish();
    declared_ = declared;
    route_ = head.path.substr(std::min(head.path.find_first_not_of('/'), head.path.size()));

    // Refusals are decided on the head: the body is never read, and the
    // connection is closed once the answer is written.
    if (int status = listener_->refusal_for_host(head); status == 400) {
      return refuse(json_response_text(400, error_body("Bad request")), AuditEntry{false, "Bad request", true});
    } else if (status != 0) {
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
  size_t scanned_ = 0;  // the head's bytes looked at for the token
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
  // At the cap a waiting peer makes room for the new one; when every
  // connection is busy with a request, the new one is told to come back.
  if (connections_.size() >= kMaxConnections && !connections_.evict_one()) {
    answer_and_close_at_once(socket, busy_text());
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
  quarn::net::http::LoopbackSockets sockets;
  if (const int err = quarn::net::http::listen_loopback(port, sockets)) {
    throw Error(wrap_error("Codex bridge bind failed", os_error_text(err)));
  }
  if (!sockets.localhost_ours) {
    std::fprintf(stderr, "quarn: the Codex bridge: %s\n",
                 quarn::net::http::localhost_refused_note(sockets.port).c_str());
    std::fflush(stderr);
  }
  return {std::move(sockets.v4), std::move(sockets.v6), sockets.port, sockets.localhost_ours};
}

std::unique_ptr<BridgeStopSignal> run_bridge_server(App& app, BoundSocket bound, std::string token) {
  IoLoop& loop = app.runtime().io();
  auto server = std::make_shared<BridgeListener>(app, loop, std::move(bound), std::move(token),
                                                 util::bridge_request_timeout());
  net::post(loop.context(), [server] { server->begin(); });
  return std::make_unique<BridgeStopSignal>(server);
}

}  // namespace quarn::commands::codex
