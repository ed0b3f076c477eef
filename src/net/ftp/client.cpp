#include "net/ftp/client.h"

#include <netinet/in.h>
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <exception>

#include "net/ftp/list_parser.h"
#include "util/error.h"
#include "util/net_timeouts.h"
#include "util/remote_limits.h"
#include "util/utf8.h"

namespace quarn::net::ftp {

namespace {

constexpr size_t kMaxReplyLine = 64 * 1024;
constexpr size_t kMaxReplyText = 1024 * 1024;
constexpr size_t kMaxListingLine = 1024 * 1024;

[[noreturn]] void invalid_syntax() { throw Error("Response contains an invalid syntax"); }

bool starts_with_code(std::string_view line) {
  return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

bool has_code(const Reply& r, std::initializer_list<int> codes) {
  for (int c : codes) {
    if (r.code == c) return true;
  }
  return false;
}

}  // namespace

std::string Reply::render() const {
  // Replies reach the user inside error texts, which must be valid UTF-8.
  std::string t = utf8_lossy(text);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  return "[" + std::to_string(code) + "] " + t;
}

void check_argument(std::string_view arg) {
  if (arg.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw Error("Invalid FTP argument: line breaks and NUL characters are not allowed");
  }
}

// --- DataConnection ---------------------------------------------------------

DataConnection::~DataConnection() {
  if (!done_) abandon();
}

size_t DataConnection::read_some(char* buf, size_t n) {
  return client_->bounded(step(), [&] { return stream_.read_some(buf, n); });
}

void DataConnection::write_all(std::string_view data) {
  client_->bounded(step(), [&] { stream_.write_all(data); });
}

Reply DataConnection::finish(const Stream::WaitHook* while_waiting) {
  done_ = true;
  stream_.set_wait_hook(while_waiting);
  // The server's final reply says whether the data arrived whole; a failure
  // to end the TLS session politely (the peer may already have closed) does
  // not decide it. A server that stopped answering does.
  try {
    client_->bounded(step(), [&] {
      stream_.finish_writing();
      if (stream_.is_secure()) {
        // Read to the peer's end so that session tickets sent on this
        // connection are taken in (the next data connection resumes them).
        char sink[4096];
        while (stream_.read_some(sink, sizeof sink) > 0) {
        }
        client_->remember_session(stream_.ssl());
      }
    });
  } catch (const Interrupted&) {
    stream_.close(false);
    throw;
  } catch (const Error&) {
  }
  if (!while_waiting) stream_.close(false);
  struct Unhook {
    Client& client;
    Stream& stream;
    ~Unhook() {
      client.set_wait_hook(nullptr);
      stream.close(false);
    }
  } unhook{*client_, stream_};
  client_->set_wait_hook(while_waiting);
  Reply r = client_->read_reply();
  if (r.code != 226 && r.code != 250) throw Error("Invalid response: " + r.render());
  return r;
}

void DataConnection::abandon() {
  done_ = true;
  stream_.close(false);
  client_->mark_out_of_step();
}

// --- Client -----------------------------------------------------------------

std::unique_ptr<Client> Client::connect(const std::string& host, uint16_t port, const std::atomic<bool>* cancel) {
  std::unique_ptr<Client> c(new Client());
  c->host_ = host;
  c->cancel_ = cancel;
  c->control_ = c->bounded("connect", [&] { return Stream::connect_tcp(host, port, cancel); });
  Reply greeting = c->read_reply();
  if (greeting.code != 220) throw Error("Invalid response: " + greeting.render());
  return c;
}

Client::~Client() { close(); }

void Client::close() {
  refused_data_.close(false);
  control_.close(true);
}

void Client::set_cancel(const std::atomic<bool>* cancel) {
  cancel_ = cancel;
  control_.set_cancel(cancel);
}

std::string Client::timeout_text(std::string_view step) const {
  std::string out = "FTP server " + host_ + " did not answer within " +
                    std::to_string(util::timeout_seconds(util::io_timeout())) + " seconds: ";
  if (step == "connect" || step == "greeting") {
    out = "FTP server " + host_ + " did not answer within " +
          std::to_string(util::timeout_seconds(util::connect_timeout())) + " seconds: ";
  }
  out += step;
  return out;
}

void Client::stalled(const std::string& text) {
  // Whatever the server sends later belongs to an exchange given up on.
  control_.close(false);
  out_of_step_ = true;
  throw Interrupted(text);
}

void Client::secure(SslCtxPtr ctx, const std::string& host) {
  expect("AUTH TLS", {234});
  if (inpos_ < inbuf_.size()) invalid_syntax();  // plaintext after AUTH would be injected
  tls_ = std::move(ctx);
  bounded("TLS handshake", [&] { control_.start_tls(tls_.get(), host, nullptr, false); });
  expect("PBSZ 0", {200});
  expect("PROT P", {200});
}

void Client::login(const std::string& user, const std::string& password) {
  check_argument(user);
  check_argument(password);
  Reply r = command("USER " + user);
  if (r.code == 230 || r.code == 202) return;
  if (r.code != 331 && r.code != 332) throw Error("Invalid response: " + r.render());
  r = command("PASS " + password);
  if (r.code != 230 && r.code != 202) throw Error("Invalid response: " + r.render());
}

namespace {

std::string_view verb_of(std::string_view line) { return line.substr(0, line.find(' ')); }

}  // namespace

void Client::send_line(std::string_view line) {
  check_argument(line);
  std::string out(line);
  out += "\r\n";
  send_lines(out, verb_of(line));
}

std::pair<Reply, Reply> Client::command_pair(std::string_view first, std::string_view second) {
  std::vector<Reply> replies = commands({std::string(first), std::string(second)});
  return {std::move(replies[0]), std::move(replies[1])};
}

std::vector<Reply> Client::commands(const std::vector<std::string>& lines) {
  std::vector<Reply> replies;
  if (lines.empty()) return replies;
  std::string out;
  for (const auto& line : lines) {
    check_argument(line);
    out.append(line).append("\r\n");
  }
  send_lines(out, verb_of(lines.front()));
  for (const auto& line : lines) {
    last_verb_ = std::string(verb_of(line));
    replies.push_back(read_reply());
  }
  return replies;
}

void Client::send_lines(const std::string& out, std::string_view verb) {
  // Only the verb reaches messages, never an argument such as a password.
  last_verb_ = std::string(verb);
  try {
    bounded("sending " + last_verb_, [&] { control_.write_all(out); });
  } catch (const Interrupted&) {
    throw;
  } catch (const Error&) {
    lost_ = true;
    unanswered_ = false;
    throw;
  }
}

std::string Client::read_line() {
  while (true) {
    size_t nl = inbuf_.find('\n', inpos_);
    if (nl != std::string::npos) {
      std::string line = inbuf_.substr(inpos_, nl - inpos_);
      inpos_ = nl + 1;
      if (inpos_ == inbuf_.size()) {
        inbuf_.clear();
        inpos_ = 0;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (inbuf_.size() - inpos_ > kMaxReplyLine) invalid_syntax();
    if (inpos_ > 0) {
      inbuf_.erase(0, inpos_);
      inpos_ = 0;
    }
    char buf[4096];
    const std::string step = last_verb_ == "greeting" ? "greeting" : "reply to " + last_verb_;
    // A reply trickled out slowly ends at its deadline, not at the reply cap.
    if (reply_deadline_ && std::chrono::steady_clock::now() >= *reply_deadline_) stalled(timeout_text(step));
    size_t n = 0;
    try {
      n = bounded(step, [&] { return control_.read_some(buf, sizeof buf); });
    } catch (const Interrupted&) {
      throw;
    } catch (const Error&) {
      lost_ = true;
      unanswered_ = true;
      throw;
    }
    if (n == 0) {
      lost_ = true;
      unanswered_ = true;
      throw Error("Connection error: connection closed by the server");
    }
    if (deadline_on_first_byte_) start_reply_deadline(util::io_timeout());
    inbuf_.append(buf, n);
  }
}

void Client::start_reply_deadline(std::chrono::milliseconds within) {
  deadline_on_first_byte_ = false;
  reply_deadline_ = std::chrono::steady_clock::now() + within;
  control_.set_deadline(reply_deadline_);
}

Reply Client::read_reply() {
  // A whole reply must arrive within the I/O time-out from its first byte,
  // the greeting within the connect time-out from the connection's start:
  // however slowly a server trickles out its lines.
  struct Disarm {
    Client& c;
    ~Disarm() {
      c.deadline_on_first_byte_ = false;
      c.reply_deadline_.reset();
      c.control_.set_deadline(std::nullopt);
    }
  } disarm{*this};
  if (last_verb_ == "greeting") {
    start_reply_deadline(util::connect_timeout());
  } else if (inpos_ < inbuf_.size()) {
    start_reply_deadline(util::io_timeout());
  } else {
    deadline_on_first_byte_ = true;
  }
  std::string first = read_line();
  if (!starts_with_code(first) || (first.size() > 3 && first[3] != ' ' && first[3] != '-')) invalid_syntax();
  Reply r;
  r.code = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
  r.text = first.size() > 4 ? first.substr(4) : std::string();
  if (first.size() > 3 && first[3] == '-') {
    std::string end = first.substr(0, 3) + ' ';
    while (true) {
      std::string line = read_line();
      if (r.text.size() > kMaxReplyText) invalid_syntax();
      bool last = line.compare(0, 4, end) == 0 || line == first.substr(0, 3);
      r.text += '\n';
      if (starts_with_code(line) && line.compare(0, 3, first, 0, 3) == 0 && line.size() >= 4 &&
          (line[3] == ' ' || line[3] == '-')) {
        r.text += line.substr(4);
      } else {
        r.text += line;
      }
      if (last) break;
    }
  }
  last_reply_ = std::chrono::steady_clock::now();
  // "Service not available, closing control connection": the command it
  // answers was not carried out.
  if (r.code == 421) {
    lost_ = true;
    unanswered_ = false;
  }
  return r;
}

bool Client::quiet_since_reply(std::chrono::milliseconds within) const {
  if (out_of_step_ || lost_ || !last_reply_ || !control_.is_open() || inpos_ < inbuf_.size()) return false;
  if (std::chrono::steady_clock::now() - *last_reply_ >= within) return false;
  if (control_.ssl() && SSL_pending(control_.ssl()) > 0) return false;
  pollfd p{control_.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

Reply Client::command(std::string_view line) {
  send_line(line);
  return read_reply();
}

Reply Client::expect(std::string_view line, std::initializer_list<int> codes) {
  Reply r = command(line);
  if (!has_code(r, codes)) throw ReplyError(r);
  return r;
}

std::string Client::pwd() {
  Reply r = expect("PWD", {257});
  size_t open = r.text.find('"');
  if (open == std::string::npos) invalid_syntax();
  std::string path;
  size_t i = open + 1;
  for (; i < r.text.size(); ++i) {
    if (r.text[i] == '"') {
      if (i + 1 < r.text.size() && r.text[i + 1] == '"') {
        path += '"';
        ++i;
        continue;
      }
      break;
    }
    path += r.text[i];
  }
  if (i >= r.text.size()) invalid_syntax();
  return path;
}

void Client::rename(const std::string& from, const std::string& to) {
  check_argument(from);
  check_argument(to);
  expect("RNFR " + from, {350});
  expect("RNTO " + to, {250});
}

int64_t Client::mdtm(const std::string& path) {
  Reply r = expect("MDTM " + path, {213});
  const std::string& t = r.text;
  for (size_t i = 0; i + 14 <= t.size(); ++i) {
    size_t k = 0;
    while (k < 14 && std::isdigit(static_cast<unsigned char>(t[i + k]))) ++k;
    if (k < 14) {
      i += k;
      continue;
    }
    auto secs = parse_mlsx_time(std::string_view(t).substr(i, 14));
    if (!secs) invalid_syntax();
    return *secs;
  }
  invalid_syntax();
}

uint64_t Client::size(const std::string& path) {
  Reply r = expect("SIZE " + path, {213});
  std::string_view t = r.text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p == t.data()) invalid_syntax();
  return v;
}

std::string Client::mlst(const std::string& path) {
  Reply r = expect("MLST " + path, {250});
  // The fact line is the reply line that begins with one blank.
  size_t start = 0;
  while (start <= r.text.size()) {
    size_t nl = r.text.find('\n', start);
    std::string_view line(r.text.data() + start, (nl == std::string::npos ? r.text.size() : nl) - start);
    if (!line.empty() && line.front() == ' ') return std::string(line.substr(1));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  invalid_syntax();
}

void Client::quit() { expect("QUIT", {221, 200}); }

sockaddr_storage Client::passive_address(socklen_t* len) {
  sockaddr_storage addr = control_.peer_address(len);
  int port = -1;
  if (!epsv_refused_) {
    Reply r = command("EPSV");
    if (r.code == 229) {
      size_t open = r.text.find('(');
      size_t close = r.text.find(')', open == std::string::npos ? 0 : open);
      if (open == std::string::npos || close == std::string::npos || close - open < 6) {
        throw Error("Invalid address: " + r.render());
      }
      std::string_view inner(r.text.data() + open + 1, close - open - 1);
      char d = inner[0];
      if (inner.size() < 5 || inner[1] != d || inner[2] != d || inner.back() != d) {
        throw Error("Invalid address: " + r.render());
      }
      std::string_view digits = inner.substr(3, inner.size() - 4);
      int v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || p != digits.data() + digits.size() || v < 1 || v > 65535) {
        throw Error("Invalid address: " + r.render());
      }
      port = v;
    } else if (r.code >= 500) {
      epsv_refused_ = true;
    } else {
      throw Error("Invalid response: " + r.render());
    }
  }
  if (port < 0) {
    Reply r = expect("PASV", {227});
    // h1,h2,h3,h4,p1,p2: the address is ignored, the data connection goes to
    // the control connection's peer.
    size_t i = 0;
    while (i < r.text.size() && !std::isdigit(static_cast<unsigned char>(r.text[i]))) ++i;
    int nums[6];
    int count = 0;
    const char* p = r.text.data() + i;
    const char* end = r.text.data() + r.text.size();
    while (count < 6 && p < end) {
      int v = 0;
      auto [q, ec] = std::from_chars(p, end, v);
      if (ec != std::errc() || v < 0 || v > 255) break;
      nums[count++] = v;
      p = q;
      if (count < 6) {
        if (p >= end || *p != ',') break;
        ++p;
      }
    }
    if (count != 6) throw Error("Invalid address: " + r.render());
    port = nums[4] * 256 + nums[5];
    if (port == 0) throw Error("Invalid address: " + r.render());
  }
  if (addr.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<uint16_t>(port));
  } else if (addr.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    throw Error("Invalid address: unsupported address family");
  }
  return addr;
}

std::unique_ptr<DataConnection> Client::open_data(const std::string& line) {
  check_argument(line);
  socklen_t len = 0;
  sockaddr_storage addr;
  {
    // Answering for a new data connection, the server has let the refused
    // one go.
    struct Release {
      Stream& refused;
      ~Release() { refused.close(false); }
    } release{refused_data_};
    addr = passive_address(&len);
  }
  Stream data = bounded("data connection", [&] { return Stream::connect_addr(addr, len, cancel_); });
  Reply r = command(line);
  if (r.code != 125 && r.code != 150) {
    // The server may hold the connection still, taken in and unused. Were it
    // ended now, its end would reach the server together with the next EPSV,
    // which lets it go: an event loop can then hand that end to the socket
    // that takes its number next, the next data connection, and drop that
    // one unanswered. Held until the server has let it go itself, it ends
    // with nothing left to notice.
    refused_data_ = std::move(data);
    throw ReplyError(r);
  }
  if (control_.is_secure()) {
    if (!resume_) remember_session(control_.ssl());
    try {
      bounded("data connection TLS handshake", [&] { data.start_tls(tls_.get(), host_, resume_.get(), true); });
    } catch (const Error&) {
      data.close(false);
      mark_out_of_step();
      throw;
    }
  }
  return std::make_unique<DataConnection>(*this, std::move(data), last_verb_);
}

void Client::remember_session(SSL* ssl) {
  SessionPtr session(SSL_get1_session(ssl));
  if (session && SSL_SESSION_is_resumable(session.get())) resume_ = std::move(session);
}

void Client::read_lines(const std::string& line, const std::function<void(std::string_view)>& sink) {
  auto data = open_data(line);
  // A sink that refuses a line stops receiving lines, but the rest of the
  // listing is still drained so that the control connection stays in step.
  std::exception_ptr refused;
  auto deliver = [&](std::string_view l) {
    if (refused) return;
    try {
      sink(l);
    } catch (...) {
      refused = std::current_exception();
    }
  };
  std::string buf;
  size_t pos = 0;
  std::string chunk(256 * 1024, '\0');
  // A listing past the limits ends at once, without a fall-back: another
  // listing command of the same server would only stream on as well.
  util::ListingBudget budget;
  auto limited = [&](auto&& count) {
    try {
      count();
    } catch (const Error& e) {
      throw Interrupted(e.text());
    }
  };
  try {
    while (true) {
      size_t n = data->read_some(chunk.data(), chunk.size());
      if (n == 0) break;
      limited([&] { budget.add_bytes(n); });
      if (pos > 0 && pos == buf.size()) {
        buf.clear();
        pos = 0;
      } else if (pos > buf.size() / 2) {
        buf.erase(0, pos);
        pos = 0;
      }
      buf.append(chunk.data(), n);
      while (true) {
        size_t nl = buf.find('\n', pos);
        if (nl == std::string::npos) break;
        size_t end = nl;
        if (end > pos && buf[end - 1] == '\r') --end;
        limited([&] { budget.add_entry(); });
        deliver(std::string_view(buf.data() + pos, end - pos));
        pos = nl + 1;
      }
      if (buf.size() - pos > kMaxListingLine) invalid_syntax();
    }
    if (pos < buf.size()) {
      size_t end = buf.size();
      if (buf[end - 1] == '\r') --end;
      if (end > pos) deliver(std::string_view(buf.data() + pos, end - pos));
    }
  } catch (...) {
    data->abandon();
    throw;
  }
  data->finish();
  if (refused) std::rethrow_exception(refused);
}

}  // namespace quarn::net::ftp
