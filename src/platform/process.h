#pragma once
// Child processes for the desktop facilities (launchers, clipboard tools):
// started with posix_spawn, standard input fed from a text or empty,
// standard error captured or discarded.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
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

// The first regular file named `name` that this process may execute, in the
// folders of PATH in order (glibc's default list when PATH is unset). Only
// absolute folders are searched: an empty or relative entry would make the
// program depend on the current folder. Nothing for a name with a '/'.
std::optional<std::string> find_program_on_path(const std::string& name);

// One captured output stream: its first bytes (at most the run's `keep`) and
// how many bytes the process wrote in all.
struct CapturedStream {
  std::string head;
  uint64_t total = 0;
};

struct CapturedRun {
  int wait_status = 0;
  bool timed_out = false;  // killed at the end of its time limit
  CapturedStream out;
  CapturedStream err;
};

// Runs `program` (a path) with `args` in the folder `cwd` (empty: this
// process's current folder), with this process's environment, standard input
// empty and standard output and standard error captured apart, each kept up
// to `keep` bytes (the rest is read and dropped, so the process never blocks
// on a full pipe). Waits for the process to end; output that a process it
// left behind writes afterwards is not waited for. Without a time limit the
// wait has no end. With one, the process runs in a process group of its own
// and, when it has not ended in time, the whole group is killed and the run
// answers `timed_out` with what was captured so far. Throws Error with the
// system's text when the process cannot be started (a missing program or
// folder included).
CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         size_t keep, std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

}  // namespace quarn::platform
