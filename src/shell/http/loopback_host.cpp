#include "shell/http/loopback_host.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "lib/command_drain.h"
#include "lib/io_loop.h"
#include "net/http/server.h"
#include "shell/assets.h"
#include "util/constant_time.h"
#include "util/net_timeouts.h"
#include "util/random.h"

namespace quarn::shell {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kTokenHeader = "x-quarn-ipc-token";
// The page's own files are asked for below "/t/TOKEN/".
constexpr std::string_view kTokenPath = "/t/";

// What one connection may make the host hold.
constexpr uint64_t kBodyLimit = 512ull * 1024 * 1024;  // larger bodies: 413
constexpr uint32_t kHeadLimit = 64 * 1024;             // larger heads: 431
// Event frames waiting for a stream client that does not keep up; past this
// the client is disconnected (the page's event source connects again).
constexpr size_t kMaxQueuedEventBytes = 8 * 1024 * 1024;
// Queued frames written together at most.
constexpr size_t kEventWriteBatch = 256 * 1024;
// Open connections at most, and never more than half the descriptors the
// process may open, so that commands always have descriptors left.
constexpr size_t kMaxConnections = 256;
// After a finished exchange, how long unread request bytes are drained before
// the connection is closed (closing on unread bytes would reset it, and the
// client could lose the answer).
constexpr std::chrono::seconds kLingerTime{2};
// What a refused request has already sent is dropped up to this much before
// its connection is closed.
constexpr size_t kDropAtClose = 64 * 1024;

size_t connection_cap() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 2), 8, kMaxConnections);
}

std::string_view sv(beast::string_view v) { return {v.data(), v.size()}; }

using util::constant_time_equal;

std::string query_param(std::string_view target, std::string_view name) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name && eq != std::string_view::npos) return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

struct HostShared {
  HostShared(App& a, const CommandTable& t, const AppContext& c, net::io_context& i, std::string tok)
      : app(a), table(t), context(c), ioc(i), token(std::move(tok)) {}
  App& app;
  const CommandTable& table;
  const AppContext& context;
  net::io_context& ioc;
  std::string token;
  uint16_t port = 0;
  // False when another program holds [::1] on the port: "localhost" might
  // reach it instead of this host, so requests naming it are refused.
  bool localhost_ours = true;
  quarn::net::http::ConnectionSet connections;
  // Every event sink this host gave the application (io thread only).
  std::vector<std::weak_ptr<EventSink>> sinks;
};

// A browser page has no native menus: the menu goes to the page as the event
// "quarn-shell-context-menu" ({"menu", "x", "y"}), which the page draws
// itself and whose clicks it reports as `quarn-context-menu-action`.
class LoopbackWindow : public Window {
 public:
  explicit LoopbackWindow(App& app) : app_(app) {}
  std::string label() const override { return "main"; }
  std::string popup_context_menu(const Json& menu, double x, double y) override {
    Json request = Json::object();
    request["menu"] = menu;
    request["x"] = x;
    request["y"] = y;
    app_.emit("quarn-shell-context-menu", request);
    return {};
  }

 private:
  App& app_;
};

class Session;

// Queues events for one event-stream connection.
class StreamSink : public EventSink {
 public:
  explicit StreamSink(std::weak_ptr<Session> session, net::io_context& ioc) : session_(std::move(session)), ioc_(ioc) {}
  void deliver(const std::string& event, const std::string& payload) override;

 private:
  std::weak_ptr<Session> session_;
  net::io_context& ioc_;
};

class Session : public quarn::net::http::ServerConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<HostShared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~Session() {
    if (handle_) shared_->connections.remove(*handle_);
  }

  void start() {
    handle_ = shared_->connections.add(weak_from_this());
    read_request();
  }

  // While it waits for a request or for its peer to take the last answer;
  // none while a request is answered or events are streamed.
  std::optional<Waiting> waiting() const override {
    if (!waiting_since_) return std::nullopt;
    return Waiting{*waiting_since_, authenticated_};
  }

  // Closes a waiting connection, to make room for others.
  void evict() override {
    if (handle_) shared_->connections.remove(*handle_);
    handle_.reset();
    stream_.close();
  }

  // Called on the io thread: append one event frame and write if idle. A
  // client that falls too far behind is disconnected.
  void push_event(std::string frame) {
    if (!sink_) return;
    queued_ += frame.size();
    pending_.push_back(std::move(frame));
    if (!writing_) return write_next_event();
    if (queued_ > kMaxQueuedEventBytes) close_stream();
  }

 private:
  // The head first: the Host, the Origin and the token are checked on it,
  // and only a request that passes has its body read.
  void read_request() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // Checked once the head has passed (no limit for the head alone).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    waiting_since_ = std::chrono::steady_clock::now();
    // The head and the body must arrive within the time-out.
    stream_.expires_after(util::request_timeout());
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
  }

  // A request the parser refused: answered, then the connection is closed.
  bool refuse_malformed(beast::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::bad_method).category()) return false;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return false;
    if (ec == http::error::header_limit) {
      refuse(http::status::request_header_fields_too_large, "Request header fields too large\n");
    } else if (ec == http::error::body_limit) {
      refuse(http::status::payload_too_large, "Payload too large\n");
    } else {
      refuse(http::status::bad_request, "Bad request\n");
    }
    return true;
  }

  // Answered and closed at once: nothing more of the request is read, the
  // connection is not kept and waits for nothing.
  void refuse(http::status status, const char* text) {
    waiting_since_ = std::chrono::steady_clock::now();
    stream_.expires_never();
    keep_alive_ = false;
    closing_at_once_ = true;
    send_text(status, "text/plain", text);
  }

  bool host_allowed(const http::request<http::string_body>& req) const {
    std::string_view host = sv(req[http::field::host]);
    std::string port = std::to_string(shared_->port);
    const bool localhost = shared_->localhost_ours;
    if (host != "127.0.0.1:" + port && !(localhost && host == "localhost:" + port)) return false;
    auto origin_it = req.find(http::field::origin);
    if (origin_it != req.end()) {
      std::string_view origin = sv(origin_it->value());
      if (origin != "http://127.0.0.1:" + port && !(localhost && origin == "http://localhost:" + port)) return false;
    }
    return true;
  }

  // The path a request may reach with the token it carries, or none. The
  // command channel takes the token from its header only; everything else
  // from the query ("?token=") or from the path's first two components
  // ("/t/TOKEN/…"), the form in which the page's own files are asked for.
  std::optional<std::string> authorized_path(const http::request<http::string_body>& req) const {
    std::string_view target = sv(req.target());
    std::string path(target.substr(0, target.find('?')));
    if (path == "/ipc/invoke") {
      if (!constant_time_equal(sv(req[kTokenHeader]), shared_->token)) return std::nullopt;
      return path;
    }
    std::string given = query_param(target, "token");
    if (!given.empty()) {
      if (!constant_time_equal(given, shared_->token)) return std::nullopt;
      return path;
    }
    std::string_view rest(path);
    if (rest.substr(0, kTokenPath.size()) != kTokenPath) return std::nullopt;
    rest.remove_prefix(kTokenPath.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !constant_time_equal(rest.substr(0, slash), shared_->token)) {
      return std::nullopt;
    }
    std::string inner(rest.substr(slash));
    if (inner == "/ipc/invoke") return std::nullopt;  // only with the header
    return inner;
  }

  void on_head(beast::error_code ec) {
    if (ec) {
      waiting_since_.reset();
      stream_.expires_never();
      refuse_malformed(ec);  // otherwise closed, timed out or evicted: nothing to answer
      return;
    }
    const auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    // Two Host or two Origin headers could name two sites: which one counts
    // is unclear.
    if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1) {
      return refuse(http::status::bad_request, "Bad request\n");
    }
    if (!host_allowed(req)) return refuse(http::status::forbidden, "Forbidden\n");
    auto path = authorized_path(req);
    if (!path) return refuse(http::status::forbidden, "Forbidden\n");
    authenticated_ = true;
    path_ = std::move(*path);
    if (parser_->content_length() && *parser_->content_length() > kBodyLimit) {
      return refuse(http::status::payload_too_large, "Payload too large\n");
    }
    parser_->body_limit(kBodyLimit);
    // The body's bytes that came with the head are taken at once: a request
    // that arrived whole costs no further turn of the loop.
    beast::error_code ec_body;
    while (!parser_->is_done() && buffer_.size() > 0) {
      size_t used = parser_->put(buffer_.data(), ec_body);
      if (ec_body == http::error::need_more) ec_body = {};
      buffer_.consume(used);
      if (ec_body || used == 0) break;
    }
    if (ec_body || parser_->is_done()) return on_request(ec_body);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code e, size_t) { self->on_request(e); });
  }

  void on_request(beast::error_code ec) {
    waiting_since_.reset();
    stream_.expires_never();
    if (ec) {
      refuse_malformed(ec);
      return;
    }
    auto req = parser_->release();
    if (path_ == "/ipc/invoke") {
      if (req.method() != http::verb::post) return send_text(http::status::method_not_allowed, "text/plain", "Use POST\n");
      return invoke(req.body());
    }
    if (path_ == "/ipc/events") {
      if (req.method() != http::verb::get) return send_text(http::status::method_not_allowed, "text/plain", "Use GET\n");
      return open_event_stream();
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return send_text(http::status::method_not_allowed, "text/plain", "Use GET\n");
    }
    serve_asset(path_, req);
  }

  void invoke(const std::string& body) {
    Json msg;
    try {
      msg = parse_json_strict(body);
    } catch (const Error& e) {
      return send_json(http::status::bad_request, Json{{"ok", false}, {"error", std::string("invalid request: ") + e.text()}});
    }
    if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
      return send_json(http::status::bad_request,
                       Json{{"ok", false}, {"error", "invalid request: expected {\"cmd\": NAME, \"args\": OBJECT}"}});
    }
    Invocation inv;
    inv.cmd = msg["cmd"].get<std::string>();
    auto args_it = msg.find("args");
    inv.args = (args_it == msg.end() || args_it->is_null()) ? Json::object() : *args_it;
    inv.window = std::make_shared<LoopbackWindow>(shared_->app);
    auto self = shared_from_this();
    auto& ioc = shared_->ioc;
    // The answer's text is written on the thread that ran the command; the
    // io thread only sends it.
    inv.respond = [self, &ioc](Outcome out) {
      std::string text = reply_text(std::move(out));
      net::post(ioc, [self, text = std::move(text)]() mutable {
        self->send_text(http::status::ok, "application/json", std::move(text));
      });
    };
    dispatch_or_reject(shared_->app, shared_->table, std::move(inv));
  }

  // A page's document names its files relative to "/t/TOKEN/" (its base),
  // so that every file it loads carries the token in its own address.
  std::string with_base(std::string html) const {
    const std::string base = "<base href=\"" + std::string(kTokenPath) + shared_->token + "/\">";
    size_t head = html.find("<head");
    size_t close = head == std::string::npos ? std::string::npos : html.find('>', head);
    html.insert(close == std::string::npos ? 0 : close + 1, base);
    return html;
  }

  void serve_asset(const std::string& path, const http::request<http::string_body>& req) {
    const Asset* asset = find_asset(path == "/" ? "/index.html" : path);
    if (!asset) return send_text(http::status::not_found, "text/plain", "Not found\n");
    auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, req.version());
    res->set(http::field::content_type, std::string(asset->mime));
    res->set(http::field::cache_control, "no-store");
    res->set("X-Content-Type-Options", "nosniff");
    res->set("Content-Security-Policy", shared_->context.content_security_policy);
    bool client_br = std::string(req[http::field::accept_encoding]).find("br") != std::string::npos;
    if (asset->mime.substr(0, 9) == "text/html") {
      res->body() = with_base(asset_bytes(*asset));
    } else if (asset->brotli && client_br) {
      res->set(http::field::content_encoding, "br");
      res->body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
    } else if (asset->brotli) {
      res->body() = asset_bytes(*asset);
    } else {
      res->body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
    }
    if (req.method() == http::verb::head) {
      res->content_length(res->body().size());
      res->body().clear();
    }
    write_response(res);
  }

  void open_event_stream() {
    streaming_ = true;
    pending_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Referrer-Policy: no-referrer\r\nX-Accel-Buffering: no\r\nConnection: keep-alive\r\n\r\n: connected\n\n");
    sink_ = std::make_shared<StreamSink>(weak_from_this(), shared_->ioc);
    shared_->app.add_sink(sink_);
    shared_->sinks.push_back(sink_);
    write_next_event();
    watch_stream_close();
  }

  // A pending read keeps the session alive while the stream is open and
  // notices when the client goes away.
  void watch_stream_close() {
    stream_.socket().async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close_stream();
      self->watch_stream_close();
    });
  }

  void write_next_event() {
    if (pending_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The frames that queued up meanwhile go out in one write, byte for byte
    // as they were queued: events come in bursts (a folder transfer reports
    // the end of every file), and a write per event would slow them down.
    auto frame = std::make_shared<std::string>(std::move(pending_.front()));
    pending_.pop_front();
    while (!pending_.empty() && frame->size() + pending_.front().size() <= kEventWriteBatch) {
      frame->append(pending_.front());
      pending_.pop_front();
    }
    queued_ -= std::min(queued_, frame->size());
    net::async_write(stream_.socket(), net::buffer(*frame),
                     [self = shared_from_this(), frame](beast::error_code ec, size_t) {
                       if (ec) return self->close_stream();
                       self->write_next_event();
                     });
  }

  void close_stream() {
    if (sink_) {
      shared_->app.remove_sink(sink_);
      sink_.reset();
    }
    pending_.clear();
    queued_ = 0;
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void send_json(http::status status, const Json& body) { send_text(status, "application/json", to_json_text(body)); }

  void send_text(http::status status, const char* mime, std::string body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::content_type, mime);
    res->set(http::field::cache_control, "no-store");
    res->body() = std::move(body);
    write_response(res);
  }

  void write_response(const std::shared_ptr<http::response<http::string_body>>& res) {
    res->keep_alive(keep_alive_);
    // No address of this host (they may hold the token) goes to another.
    res->set("Referrer-Policy", "no-referrer");
    res->prepare_payload();
    // A refusal, written to a peer that may not read, gets little time.
    if (closing_at_once_) stream_.expires_after(kLingerTime);
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return;
      if (self->closing_at_once_) return self->close_at_once();
      if (!self->keep_alive_) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        self->stream_.expires_after(kLingerTime);
        self->waiting_since_ = std::chrono::steady_clock::now();
        return self->drain();
      }
      self->read_request();
    });
  }

  // Reads and drops what the client still sends until it closes or the
  // linger time is over; such a connection may be evicted meanwhile.
  void drain() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->drain();
    });
  }

  // After a refusal: what already arrived is dropped (so that closing does
  // not reset the connection before the peer has the answer, as far as the
  // peer sent no more), and the connection is closed without waiting.
  void close_at_once() {
    beast::error_code ec;
    auto& socket = stream_.socket();
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.non_blocking(true, ec);
    for (size_t dropped = 0; !ec && dropped < kDropAtClose;) {
      size_t n = socket.read_some(net::buffer(discard_), ec);
      dropped += n;
    }
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<HostShared> shared_;
  std::string path_;
  bool keep_alive_ = true;
  bool authenticated_ = false;
  bool closing_at_once_ = false;
  bool streaming_ = false;
  bool writing_ = false;
  std::deque<std::string> pending_;
  size_t queued_ = 0;  // bytes in pending_
  std::shared_ptr<StreamSink> sink_;
  std::optional<quarn::net::http::ConnectionSet::Handle> handle_;
  std::optional<std::chrono::steady_clock::time_point> waiting_since_;
  char discard_[4096];
};

void StreamSink::deliver(const std::string& event, const std::string& payload) {
  std::string frame = "event: " + event + "\ndata: " + payload + "\n\n";
  net::post(ioc_, [weak = session_, frame = std::move(frame)]() mutable {
    if (auto s = weak.lock()) s->push_event(std::move(frame));
  });
}

// Accepts connections within the cap. A failed accept is retried after a
// growing pause (10 ms up to 1 s), never at once: when the process is out of
// descriptors the failure repeats until one is freed, so an idle connection
// is closed to free one.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(tcp::acceptor& acceptor, std::shared_ptr<HostShared> shared)
      : acceptor_(acceptor), shared_(std::move(shared)), timer_(acceptor.get_executor()) {}

  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{1000};

  void accept() {
    acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      self->on_accept(ec, std::move(socket));
    });
  }

 private:
  void on_accept(beast::error_code ec, tcp::socket socket) {
    if (!acceptor_.is_open() || ec == net::error::operation_aborted) return;
    if (!ec) {
      backoff_.reset();
      admit(std::move(socket));
      return accept();
    }
    if (quarn::net::http::out_of_descriptors(ec)) shared_->connections.evict_one();
    timer_.expires_after(backoff_.next());
    timer_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e) self->accept();
    });
  }

  void admit(tcp::socket socket) {
    const size_t cap = connection_cap();
    if (shared_->connections.size() >= cap) shared_->connections.evict_one();
    if (shared_->connections.size() >= cap) return refuse_busy(std::move(socket));
    std::make_shared<Session>(std::move(socket), shared_)->start();
  }

  // Every connection is busy: answered at once and closed.
  static void refuse_busy(tcp::socket socket) {
    static const std::string kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
        "Content-Length: 21\r\nConnection: close\r\n\r\nToo many connections\n";
    auto s = std::make_shared<tcp::socket>(std::move(socket));
    net::async_write(*s, net::buffer(kBusy), [s](beast::error_code, size_t) {
      beast::error_code ignored;
      s->shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  tcp::acceptor& acceptor_;
  std::shared_ptr<HostShared> shared_;
  net::steady_timer timer_;
  quarn::net::http::AcceptBackoff backoff_{kFirstPause, kLongestPause};
};

}  // namespace

struct LoopbackHost::Impl {
  Impl(App& a, const CommandTable& t, const AppContext& c, HostHooks h)
      : app(a), table(t), context(c), hooks(std::move(h)) {}
  App& app;
  const CommandTable& table;
  const AppContext& context;
  HostHooks hooks;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  tcp::acceptor acceptor6{ioc};  // [::1], where it is this host's
  std::shared_ptr<HostShared> shared{};
  int exit_code = 0;
};

LoopbackHost::LoopbackHost(App& app, const CommandTable& table, const AppContext& context, HostHooks hooks)
    : impl_(std::make_unique<Impl>(app, table, context, std::move(hooks))) {}

LoopbackHost::~LoopbackHost() { impl_->app.set_main_poster(nullptr); }

uint16_t LoopbackHost::listen(uint16_t port) {
  auto& im = *impl_;
  quarn::net::http::LoopbackSockets sockets;
  if (const int err = quarn::net::http::listen_loopback(port, sockets)) {
    throw Error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::system_category().message(err));
  }
  im.acceptor.assign(tcp::v4(), sockets.v4.release());
  if (sockets.v6) im.acceptor6.assign(tcp::v6(), sockets.v6.release());
  im.shared = std::make_shared<HostShared>(im.app, im.table, im.context, im.ioc, random_hex(32));
  im.shared->port = sockets.port;
  im.shared->localhost_ours = sockets.localhost_ours;
  return im.shared->port;
}

bool LoopbackHost::localhost_refused() const { return !impl_->shared->localhost_ours; }

const std::string& LoopbackHost::token() const { return impl_->shared->token; }

int LoopbackHost::run() {
  auto& im = *impl_;
  im.app.set_main_poster([&ioc = im.ioc](std::function<void()> fn) { net::post(ioc, std::move(fn)); });
  im.app.set_exit_handler([this](int code) {
    impl_->exit_code = code;
    stop();
  });
  net::signal_set signals(im.ioc, SIGINT, SIGTERM);
  signals.async_wait([&im](beast::error_code ec, int) {
    if (ec) return;
    if (im.hooks.closing) im.hooks.closing(im.app);
    im.ioc.stop();
  });
  std::make_shared<Listener>(im.acceptor, im.shared)->accept();
  if (im.acceptor6.is_open()) std::make_shared<Listener>(im.acceptor6, im.shared)->accept();
  if (im.hooks.setup) net::post(im.ioc, [&app = im.app, &setup = im.hooks.setup] { setup(app); });
  // A handler that fails costs its own request, never the host: the loop
  // goes on with every other connection and running command.
  run_through_failures(im.ioc, "quarn");
  // The application ends with this host: running commands are cancelled and
  // get a short while to end (and remove their staging files) while the
  // loop and connections their answers go to still exist. One that waits on
  // a server beyond that does not hold the process.
  if (im.hooks.closing) {
    im.hooks.closing(im.app);
    if (!wait_for_commands(std::chrono::steady_clock::now() + kCommandsEndWithin)) {
      std::fflush(nullptr);
      std::_Exit(im.exit_code);
    }
  }
  // From here on events reach no sink of this host, whose loop and
  // connections go with it.
  im.app.set_main_poster(nullptr);
  for (auto& weak : im.shared->sinks) {
    if (auto sink = weak.lock()) im.app.remove_sink(sink);
  }
  im.shared->sinks.clear();
  return im.exit_code;
}

void LoopbackHost::stop() {
  net::post(impl_->ioc, [&ioc = impl_->ioc] { ioc.stop(); });
}

int run_loopback_host(App& app, const CommandTable& table, const AppContext& context, uint16_t port,
                      const HostHooks& hooks) {
  std::signal(SIGPIPE, SIG_IGN);
  LoopbackHost host(app, table, context, hooks);
  uint16_t bound;
  try {
    bound = host.listen(port);
  } catch (const Error& e) {
    std::fprintf(stderr, "quarn: %s\n", e.what());
    return 1;
  }
  if (host.localhost_refused()) {
    std::fprintf(stderr, "quarn: %s\n", quarn::net::http::localhost_refused_note(bound).c_str());
    std::fflush(stderr);
  }
  std::printf("QUARN_SERVE http://127.0.0.1:%u/?token=%s\n", bound, host.token().c_str());
  std::fflush(stdout);
  return host.run();
}

}  // namespace quarn::shell
