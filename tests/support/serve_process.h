#pragma once
// Starts the built `quarn --serve` as a child process and talks to it over its
// loopback channel, as the page and outside tools do.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"

namespace quarn::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct ServedEvent {
  std::string name;
  Json payload;
};

// HOME and XDG_DATA_HOME inside the folder, so the child never touches the
// real home.
std::map<std::string, std::string> isolated_env(const TempDir& home);

class ServeProcess;

// An open event stream (GET /ipc/events).
class EventStream {
 public:
  EventStream(const std::string& host, uint16_t port, const std::string& token);
  ~EventStream();
  // The next event, or nullopt when none arrives within the timeout.
  std::optional<ServedEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Events until one named `name` arrives (inclusive), or the timeout passes.
  std::vector<ServedEvent> until(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  int fd_ = -1;
  std::string buffer_;
};

class ServeProcess {
 public:
  // env: extra variables for the child (on top of this process's environment).
  // binary: the executable to start (the build's `quarn` by default); cwd: the
  // child's current folder (this process's when empty); in_child: run in the
  // forked child before it starts the binary (to drop privileges, say).
  explicit ServeProcess(std::map<std::string, std::string> env = {}, std::vector<std::string> extra_args = {},
                        std::string binary = QUARN_BINARY, std::string cwd = {},
                        const std::function<void()>& in_child = {});
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

  // POST /ipc/invoke; answers the parsed reply object {"ok", "value"|"error"}.
  Json invoke(const std::string& cmd, const Json& args = Json::object());
  // The value of a successful invoke; fails the test otherwise.
  Json value(const std::string& cmd, const Json& args = Json::object());
  // The error text of a failed invoke; fails the test otherwise.
  std::string error(const std::string& cmd, const Json& args = Json::object());

  // A raw HTTP request to the host (headers given as written).
  HttpReply request(const std::string& method, const std::string& target,
                    const std::map<std::string, std::string>& headers = {}, const std::string& body = {});

  std::unique_ptr<EventStream> events();

  // Sends SIGTERM and waits; answers the exit status.
  int stop();

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string token_;
  std::string url_;
};

// One HTTP/1.1 request over a fresh connection to 127.0.0.1:port.
HttpReply http_request(uint16_t port, const std::string& method, const std::string& target,
                       const std::map<std::string, std::string>& headers, const std::string& body);

}  // namespace quarn::test
