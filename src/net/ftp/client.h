#pragma once
// Our FTP client engine (RFC 959, RFC 3659, explicit TLS per RFC 4217): one
// control connection, passive data connections (EPSV, else PASV) that always
// go to the control connection's peer, and TLS data connections that resume
// the control connection's TLS session. Every exchange is synchronous on the
// calling thread and every wait is bounded (see Stream): a server that stops
// answering fails the exchange with Interrupted, "FTP server {host} did not
// answer within {N} seconds: {step}", and the control connection is closed,
// so the session reconnects on its next use.
//
// Failures throw quarn::Error with these inner texts:
//   "Connection error: {}"                socket or I/O failure
//   "Secure error: {}"                    TLS failure
//   "Invalid response: [{code}] {text}"   reply with an unexpected code
//   "Response contains an invalid syntax" reply that cannot be parsed
//   "Invalid address: {}"                 passive reply without a usable port
//   "Invalid FTP argument: ..."           a path or name with CR, LF or NUL
//                                         (refused before anything is sent)
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/ftp/stream.h"

namespace quarn::net::ftp {

struct Reply {
  int code = 0;
  std::string text;  // the reply's text after the code, lines joined by '\n'
  std::string render() const;  // "[{code}] {text}" without trailing white space
};

// A reply with a code the exchange did not expect: the server answered, so
// it is definite (unlike a lost connection or a time-out). Its text is
// "Invalid response: {reply}".
class ReplyError : public Error {
 public:
  explicit ReplyError(const Reply& r) : Error("Invalid response: " + r.render()), code_(r.code) {}
  int code() const { return code_; }
  // A permanent refusal (5xx).
  bool permanent() const { return code_ >= 500 && code_ < 600; }

 private:
  int code_;
};

// Throws the refusal for arguments that would break the command line.
void check_argument(std::string_view arg);

class Client;

// One open passive data connection. Reading returns 0 at the end of the data;
// `finish` closes it and reads the server's final reply.
class DataConnection {
 public:
  // `verb` names the transfer in time-out messages ("RETR").
  DataConnection(Client& client, Stream stream, std::string verb)
      : client_(&client), stream_(std::move(stream)), verb_(std::move(verb)) {}
  ~DataConnection();
  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;

  size_t read_some(char* buf, size_t n);
  void write_all(std::string_view data);
  // Bytes written so far, and the socket's sending side (see Stream).
  uint64_t written() const { return stream_.written(); }
  platform::SendState send_state() const { return stream_.send_state(); }
  // What runs while this connection's waits block (see Stream::WaitHook).
  void set_wait_hook(const Stream::WaitHook* hook) { stream_.set_wait_hook(hook); }
  // Closes the data connection (after the end of an upload: with the TLS close
  // alert) and expects a completion reply (226 or 250). With `while_waiting`
  // the socket stays open until that reply, so that what it still holds can
  // be watched: the hook runs during every wait until then, the reply's
  // included.
  Reply finish(const Stream::WaitHook* while_waiting = nullptr);
  // Closes without reading the final reply (a failed or cancelled transfer);
  // the control connection is then out of step and the next liveness check
  // reconnects.
  void abandon();

 private:
  std::string step() const { return "data of " + verb_; }

  Client* client_;
  Stream stream_;
  std::string verb_;
  bool done_ = false;
};

class Client {
 public:
  // Opens the TCP connection and reads the greeting (220). Its waits, and
  // those of later exchanges, look at `cancel` (see set_cancel).
  static std::unique_ptr<Client> connect(const std::string& host, uint16_t port,
                                         const std::atomic<bool>* cancel = nullptr);
  ~Client();

  // The flag that every wait of the control and data connections looks at
  // (null: none); set for the length of a transfer.
  void set_cancel(const std::atomic<bool>* cancel);
  const std::atomic<bool>* cancel() const { return cancel_; }

  // What runs while the control connection's waits block (see
  // Stream::WaitHook).
  void set_wait_hook(const Stream::WaitHook* hook) { control_.set_wait_hook(hook); }

  // AUTH TLS, the handshake with `host` as server name, PBSZ 0, PROT P.
  void secure(SslCtxPtr ctx, const std::string& host);
  bool is_secure() const { return control_.is_secure(); }

  // USER, then PASS when asked for (331 or 332).
  void login(const std::string& user, const std::string& password);

  // Sends one command line and reads the reply (any code).
  Reply command(std::string_view line);
  // Sends and requires one of the codes; otherwise ReplyError.
  Reply expect(std::string_view line, std::initializer_list<int> codes);
  // Sends two command lines in one write and reads their replies in turn:
  // one round trip for both. The server carries out the second whatever it
  // answered the first, so the second must be one that may run either way.
  std::pair<Reply, Reply> command_pair(std::string_view first, std::string_view second);
  // The same for any number of command lines: their replies in turn.
  std::vector<Reply> commands(const std::vector<std::string>& lines);

  std::string pwd();  // the quoted path of a 257 reply
  void cwd(const std::string& path) { expect("CWD " + path, {250, 200}); }
  void type_binary() { expect("TYPE I", {200}); }
  void mkd(const std::string& path) { expect("MKD " + path, {257, 250}); }
  void rmd(const std::string& path) { expect("RMD " + path, {250}); }
  void dele(const std::string& path) { expect("DELE " + path, {250}); }
  void rename(const std::string& from, const std::string& to);
  // The first fourteen digits of the MDTM reply, read as UTC seconds.
  int64_t mdtm(const std::string& path);
  uint64_t size(const std::string& path);
  // The fact line of an MLST reply (without its leading blank).
  std::string mlst(const std::string& path);
  void quit();

  // Opens a passive data connection for `line` (e.g. "RETR /a"): EPSV (PASV
  // when refused), connect to the control peer, send the command, expect a
  // preliminary reply (125/150), then TLS on the data connection when the
  // control connection is secure. The data connection of a refused command
  // stays open until the server has answered for the next one.
  std::unique_ptr<DataConnection> open_data(const std::string& line);
  // Runs a listing command and hands each line (line end removed) to `sink`.
  void read_lines(const std::string& line, const std::function<void(std::string_view)>& sink);

  // Keeps the newest resumable TLS session a data connection was given (TLS
  // 1.3 servers may accept each ticket once).
  void remember_session(SSL* ssl);

  // True when a data transfer was abandoned and its final reply never read.
  bool out_of_step() const { return out_of_step_; }
  // True when the last reply completed an exchange less than `within` ago,
  // no transfer was abandoned since, and nothing waits unread on the control
  // connection (no unsolicited reply, no close by the server): a connection
  // in that state needs no liveness check before its next command.
  bool quiet_since_reply(std::chrono::milliseconds within) const;
  void mark_out_of_step() { out_of_step_ = true; }
  // True once the control connection was found gone: the server closed it
  // (end of stream, a 421 reply), reset it, or a read or write on it failed.
  // Nothing more can be done on this connection.
  bool lost() const { return lost_; }
  // True when it was found gone while a command's reply was awaited: the
  // server may have carried that command out. A 421 reply or a failed send
  // says it did not.
  bool lost_unanswered() const { return lost_ && unanswered_; }

  // Closes the socket without QUIT (a secure control connection first sends
  // its TLS close alert).
  void close();

  Reply read_reply();

  // Runs one wait-bearing step: a time-out becomes Interrupted naming the
  // server and `step`, and an Interrupted closes the control connection.
  template <class F>
  auto bounded(std::string_view step, F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const WaitTimedOut&) {
      stalled(timeout_text(step));
    } catch (const Interrupted& e) {
      stalled(e.text());
    }
  }

 private:
  std::string timeout_text(std::string_view step) const;
  [[noreturn]] void stalled(const std::string& text);
  Client() = default;
  void send_line(std::string_view line);
  // Writes `out` (whole command lines), the verb `verb` being the one whose
  // reply comes next.
  void send_lines(const std::string& out, std::string_view verb);
  std::string read_line();
  void start_reply_deadline(std::chrono::milliseconds within);
  sockaddr_storage passive_address(socklen_t* len);

  Stream control_;
  SslCtxPtr tls_;
  SessionPtr resume_;
  std::string host_;
  std::string last_verb_ = "greeting";  // what the next reply answers
  const std::atomic<bool>* cancel_ = nullptr;
  // The moment the reply being read must be complete by (see read_reply),
  // and whether it starts with the reply's first byte.
  Stream::Deadline reply_deadline_;
  bool deadline_on_first_byte_ = false;
  std::string inbuf_;
  size_t inpos_ = 0;
  bool epsv_refused_ = false;
  bool out_of_step_ = false;
  bool lost_ = false;
  bool unanswered_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_reply_;
  // The data connection of the last refused transfer command, held until
  // the server answers for the next one (see open_data).
  Stream refused_data_;
};

}  // namespace quarn::net::ftp
