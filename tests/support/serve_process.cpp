/*
 * Runs the built program in serve mode as a child and talks to it over loopback HTTP. The
 * constructor forks, execs the binary with a merged environment, and reads the first stdout line
 * to learn its URL, port and token. invoke, value, error and request send one-shot requests
 * through http_request, each over a fresh connection. events opens a long-lived EventStream on the
 * same port and token. stop, also run by the destructor, ends and reaps the child.
 */
#include "support/serve_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/ports.h"

extern char** environ;

namespace quarn::test {

namespace {

// connect_to_loopback signals failure with a negative descriptor; this turns that into an
// exception so callers never see a bad fd.
int connect_loopback(uint16_t port) {
  int fd = connect_to_loopback(port);
  if (fd < 0) throw std::runtime_error("connect to quarn --serve failed");
  return fd;
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE in the test process.
void send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    off += static_cast<size_t>(n);
  }
}

// Reads more into buf; false on EOF or timeout.
bool read_more(int fd, std::string& buf, int timeout_ms) {
  // poll returning 0 (timeout) or an error, and read returning 0 (EOF), all count as "nothing
  // more". Each call appends at most 64 KiB.
  pollfd p{fd, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r <= 0) return false;
  char tmp[65536];
  ssize_t n = ::read(fd, tmp, sizeof tmp);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<size_t>(n));
  return true;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::map<std::string, std::string> isolated_env(const TempDir& home) {
  return {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}};
}

// Connection: close makes the server end the connection after its reply, so the read loop stops at
// EOF rather than waiting out the 600000 ms (ten minute) per-read timeout.
HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers, const std::string& body) {
  int fd = connect_loopback(port);
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : headers) {
    // The header-name check ignores case, so a caller's "host" or "HOST" replaces the default Host
    // header instead of duplicating it.
    if (lower(k) == "host") has_host = true;
    req += k + ": " + v + "\r\n";
  }
  if (!has_host) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Content-Length is always sent, as 0 for an empty body.
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send_all(fd, req);
  std::string buf;
  while (read_more(fd, buf, 600000)) {
  }
  ::close(fd);
  HttpReply reply;
  size_t head_end = buf.find("\r\n\r\n");
  // A connection closed before the blank line that ends the head, or one that sent nothing, gives
  // an exception here.
  if (head_end == std::string::npos) throw std::runtime_error("no HTTP reply");
  std::string head = buf.substr(0, head_end);
  reply.body = buf.substr(head_end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
  reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  // A head made of the status line alone leaves no header lines to parse.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      // Names are lower-cased and values lose only leading spaces. A repeated header keeps its
      // last value.
      reply.headers[lower(line.substr(0, colon))] = v;
    }
    pos = e + 2;
  }
  return reply;
}

// The child's environment is this process's environment minus any key in env, followed by env's
// own entries. envp and argv point into env_strings and args, which stay alive until execve.
ServeProcess::ServeProcess(std::map<std::string, std::string> env, std::vector<std::string> extra_args,
                           std::string binary, std::string cwd, const std::function<void()>& in_child) {
  int out_pipe[2];
  // O_CLOEXEC keeps both pipe ends out of the exec'd program. The dup2 copy on stdout does not
  // carry the flag, so it survives.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    if (!env.count(key)) env_strings.push_back(s);
  }
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = {binary, "--serve"};
  for (auto& a : extra_args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // fork + exec rather than posix_spawn, so that the child can ask to be
  // stopped when this test process dies (even by SIGKILL).
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("cannot start quarn --serve");
  }
  // Child branch. The hook may change the user, and a failed chdir exits with 127. The parent then
  // reaches EOF without a line and throws below.
  if (pid_ == 0) {
    if (in_child) in_child();
    // After the hook: a change of user clears the parent-death signal.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  std::string line;
  std::string buf;
  // Stops at the first newline. Each read may wait up to 20 s. EOF or a timeout ends the loop with
  // whatever arrived.
  while (buf.find('\n') == std::string::npos) {
    if (!read_more(out_pipe[0], buf, 20000)) break;
  }
  ::close(out_pipe[0]);
  line = buf.substr(0, buf.find('\n'));
  const std::string prefix = "QUARN_SERVE http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) {
    stop();
    throw std::runtime_error("quarn --serve printed: " + line);
  }
  url_ = line.substr(std::strlen("QUARN_SERVE "));
  std::string rest = line.substr(prefix.size());
  port_ = static_cast<uint16_t>(std::stoi(rest.substr(0, rest.find('/'))));
  token_ = rest.substr(rest.find("token=") + 6);
}

ServeProcess::~ServeProcess() { stop(); }

int ServeProcess::stop() {
  // pid_ is reset after reaping, so later calls, including the destructor's, return 0 without
  // signalling.
  if (pid_ <= 0) return 0;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Polls up to 100 times, 50 ms apart (about 5 s), before forcing SIGKILL.
  for (int i = 0; i < 100; ++i) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // Follows the shell convention: a normal exit gives its code, and death by signal gives 128
      // + the signal (SIGTERM gives 143).
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // 128 + SIGKILL (9).
  return 137;
}

HttpReply ServeProcess::request(const std::string& method, const std::string& target,
                                const std::map<std::string, std::string>& headers, const std::string& body) {
  return http_request(port_, method, target, headers, body);
}

Json ServeProcess::invoke(const std::string& cmd, const Json& args) {
  Json body = Json::object();
  body["cmd"] = cmd;
  body["args"] = args;
  // The body is {"cmd": cmd, "args": args}. The token travels in a header, and any non-200 status
  // throws before the JSON is parsed.
  HttpReply r = request("POST", "/ipc/invoke",
                        {{"x-quarn-ipc-token", token_}, {"Content-Type", "application/json"}}, to_json_text(body));
  if (r.status != 200) throw std::runtime_error("invoke " + cmd + " answered HTTP " + std::to_string(r.status));
  return parse_json_strict(r.body);
}

Json ServeProcess::value(const std::string& cmd, const Json& args) {
  Json r = invoke(cmd, args);
  // EXPECT_TRUE is non-fatal: the test is marked failed but continues, and a reply without "value"
  // yields a default Json.
  EXPECT_TRUE(r.value("ok", false)) << cmd << " failed: " << r.dump();
  return r.contains("value") ? r["value"] : Json();
}

std::string ServeProcess::error(const std::string& cmd, const Json& args) {
  Json r = invoke(cmd, args);
  // A missing "error" field yields an empty string.
  EXPECT_FALSE(r.value("ok", true)) << cmd << " succeeded: " << r.dump();
  return r.contains("error") ? r["error"].get<std::string>() : std::string();
}

std::unique_ptr<EventStream> ServeProcess::events() {
  return std::make_unique<EventStream>("127.0.0.1", port_, token_);
}

// The token is sent in the query string of a GET to /ipc/events.
EventStream::EventStream(const std::string& host, uint16_t port, const std::string& token) {
  fd_ = connect_loopback(port);
  send_all(fd_, "GET /ipc/events?token=" + token + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                    "\r\nAccept: text/event-stream\r\n\r\n");
  // Wait for the headers and the opening comment, so that no later event is missed.
  while (buffer_.find(": connected\n\n") == std::string::npos) {
    if (!read_more(fd_, buffer_, 10000)) throw std::runtime_error("event stream did not open");
  }
  // 13 is the length of ": connected\n\n". Everything up to and including it is dropped, HTTP
  // headers too, so the buffer starts at the first event.
  buffer_.erase(0, buffer_.find(": connected\n\n") + 13);
}

EventStream::~EventStream() {
  if (fd_ >= 0) ::close(fd_);
}

// The deadline is fixed once, so the total wait stays bounded however many reads or skipped frames
// occur. EOF also returns nullopt before the deadline.
std::optional<ServedEvent> EventStream::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t end = buffer_.find("\n\n");
    if (end != std::string::npos) {
      std::string frame = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      ServedEvent ev;
      std::string data;
      size_t pos = 0;
      // Frames are separated by a blank line. Several "data: " lines are joined without
      // separators, for example "{\"a\":" and "1}" become "{\"a\":1}".
      while (pos <= frame.size()) {
        size_t e = frame.find('\n', pos);
        if (e == std::string::npos) e = frame.size();
        std::string line = frame.substr(pos, e - pos);
        if (line.rfind("event: ", 0) == 0) ev.name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data += line.substr(6);
        pos = e + 1;
      }
      // Frames with no event line, comments and data-only frames alike, are dropped. The loop then
      // looks for another complete frame before reading more.
      if (ev.name.empty()) continue;  // a comment
      ev.payload = parse_json_strict(data);
      return ev;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!read_more(fd_, buffer_, static_cast<int>(left.count()))) return std::nullopt;
  }
}

// Returns every event seen, the matching one last. On timeout or EOF it returns what was
// collected, so callers can check whether the last name matches.
std::vector<ServedEvent> EventStream::until(const std::string& name, std::chrono::milliseconds timeout) {
  std::vector<ServedEvent> out;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out;
    auto ev = next(left);
    if (!ev) return out;
    out.push_back(*ev);
    if (ev->name == name) return out;
  }
}

}  // namespace quarn::test
