#pragma once
// Child processes for the desktop facilities (launchers, clipboard tools):
// started with posix_spawn, standard input fed from a text or empty,
// standard error captured or discarded.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/unique_fd.h"

namespace quarn::platform {

struct ChildSpec {
  std::string program;             // a path, or a name looked up on PATH
  std::vector<std::string> args;   // without the program itself
  std::map<std::string, std::string> extra_env;  // on top of this process's environment
  bool pipe_stdin = false;         // else /dev/null
  bool capture_stderr = true;      // else /dev/null (standard output always goes to /dev/null)
};

class Child {
 public:
  // Starts the process; throws Error with the system's error text when it
  // cannot be started.
  explicit Child(const ChildSpec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The write end of standard input (-1 when not piped or already closed).
  int stdin_fd() const { return stdin_fd_.get(); }
  // Writes all bytes to standard input; false on failure.
  bool write_stdin(const std::string& bytes);
  void close_stdin();

  // Waits for the end; answers the wait status, or nullopt when waiting
  // failed. The captured standard error is read meanwhile.
  std::optional<int> wait();
  // Waits at most `limit`; nullopt when the process is still running.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // Leaves a still running process to a background reaper.
  void detach();

  const std::string& stderr_text() const { return stderr_; }

 private:
  void drain_stderr(bool block);
  pid_t pid_ = -1;
  util::UniqueFd stdin_fd_;
  util::UniqueFd stderr_fd_;
  bool reaped_ = false;
  std::string stderr_;
};

// True when the wait status says the process exited with status 0.
bool exited_successfully(int wait_status);

}  // namespace quarn::platform
