/*
 * Starts child processes with posix_spawn in two ways. Child keeps a pid and the parent's ends of
 * optional stdin and stderr pipes. Its constructor spawns, write_stdin and close_stdin feed input,
 * and wait, wait_for or detach reap the process; the destructor waits for a process not yet
 * reaped. run_captured instead loops on waitpid and poll over two non-blocking output pipes,
 * keeping a capped head of each, until the process ends or its time limit kills its group.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "util/error.h"
#include "util/thread_start.h"
#include "util/unique_fd.h"

extern char** environ;

namespace quarn::platform {

namespace {

// Entries whose names are in `extra` are dropped and the extra pairs appended. With PATH=/usr/bin
// inherited and {PATH: /x}, the child sees PATH=/x once.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!extra.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

void make_pipe(util::UniqueFd& read_end, util::UniqueFd& write_end) {
  int fds[2];
  // Both ends are close-on-exec so they do not leak into other children; the dup2 file actions
  // give the child copies at 0, 1 or 2 without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(last_os_error_text());
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

// Spawn attributes that give the child default signal handling: SIGPIPE
// back to its default action and no signal blocked.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // An ignored SIGPIPE would carry over the exec, and so would the signal mask; both are reset
    // for the child.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  // The child leads a process group of its own, so that it can be stopped
  // together with whatever it started.
  void own_process_group() {
    short flags = 0;
    // The existing flags are read first so the signal settings stay on. Process group 0 makes the
    // child's group id equal to its own pid.
    posix_spawnattr_getflags(&attr, &flags);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The program and its arguments as the NULL-terminated array exec wants.
struct ArgumentVector {
  std::vector<std::string> text;
  std::vector<char*> pointers;
  ArgumentVector(const std::string& program, const std::vector<std::string>& args) {
    text.push_back(program);
    text.insert(text.end(), args.begin(), args.end());
    // The pointers point into `text`, which is complete before they are taken.
    for (auto& a : text) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  }
};

}  // namespace

Child::Child(const ChildSpec& spec) {
  // Read and write ends of the child's stdin and stderr pipes.
  util::UniqueFd in_read, in_write, err_read, err_write;
  if (spec.pipe_stdin) make_pipe(in_read, in_write);
  if (spec.capture_stderr) make_pipe(err_read, err_write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (spec.capture_stderr) {
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  SpawnAttributes spawn;
  ArgumentVector argv(spec.program, spec.args);
  std::vector<std::string> env_text = merged_environment(spec.extra_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A name without '/' is looked up on PATH by posix_spawnp.
  int rc = spec.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid_, spec.program.c_str(), &actions, &spawn.attr, argv.pointers.data(), envp.data())
               : ::posix_spawn(&pid_, spec.program.c_str(), &actions, &spawn.attr, argv.pointers.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    throw Error(os_error_text(rc));
  }
  // The child's ends (in_read, err_write) close with the locals here, so stderr reaches end of
  // file once the child and whatever inherited the pipe close theirs.
  stdin_fd_ = std::move(in_write);
  stderr_fd_ = std::move(err_read);
}

Child::~Child() {
  // Closing stdin first lets a child that reads to the end of its input finish, so the wait can
  // return.
  close_stdin();
  if (pid_ > 0 && !reaped_) {
    // Never leave a zombie: wait for it (callers detach() what may run on).
    wait();
  }
}

bool Child::write_stdin(const std::string& bytes) {
  return stdin_fd_ && util::write_all(stdin_fd_.get(), bytes);
}

void Child::close_stdin() { stdin_fd_.reset(); }

void Child::drain_stderr(bool block) {
  if (!stderr_fd_) return;
  char buf[4096];
  for (;;) {
    pollfd p{stderr_fd_.get(), POLLIN, 0};
    // Blocking mode reads until end of file; non-blocking mode returns as soon as nothing is
    // ready.
    int ready = ::poll(&p, 1, block ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::read(stderr_fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stderr_fd_.reset();
      return;
    }
    // Reading continues past 1 MiB so the child never blocks on a full pipe, but nothing more is
    // kept; the last kept read may pass the mark by up to 4095 bytes.
    if (stderr_.size() < (1u << 20)) stderr_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> Child::wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  // Returns only after every holder of the pipe's write end has closed it, then reaps.
  drain_stderr(true);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    // Any other waitpid failure also marks the process reaped, so no later call waits again.
    reaped_ = true;
    return std::nullopt;
  }
  reaped_ = true;
  return status;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain_stderr(false);
    int status = 0;
    // WNOHANG answers 0 while the process runs. The deadline is checked after this, so a zero
    // limit still catches a process that has already ended.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      drain_stderr(true);
      return status;
    }
    if (r < 0 && errno != EINTR) {
      reaped_ = true;
      return std::nullopt;
    }
    // At the deadline the process stays unreaped; the destructor will wait for it unless detach()
    // is called.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::detach() {
  if (pid_ <= 0 || reaped_) return;
  pid_t pid = pid_;
  // Marked reaped at once so the destructor does not wait; the thread takes the stderr pipe and
  // reaps the pid.
  reaped_ = true;
  close_stdin();
  std::thread waiter = util::try_start_thread([pid, err_fd = std::move(stderr_fd_)] {
    if (err_fd) {
      char buf[4096];
      // Reads and discards to end of file so the child never blocks on a full stderr pipe.
      while (::read(err_fd.get(), buf, sizeof buf) > 0) {
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  // No thread to wait on it (a process limit): it runs on regardless, and is
  // reaped when this process ends.
  if (waiter.joinable()) waiter.detach();
}

bool exited_successfully(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace quarn::platform

namespace quarn::platform {

std::optional<std::string> find_program_on_path(const std::string& name) {
  // A '/' makes it a path, and a NUL would cut the name short at c_str().
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::string list;
  if (const char* path = std::getenv("PATH")) {
    list = path;
  } else {
    char buf[256];
    // confstr's answer counts the closing NUL, so an answer above the buffer's size means the list
    // was cut; the fixed list is used then.
    size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
    list = n > 0 && n <= sizeof buf ? std::string(buf) : std::string("/bin:/usr/bin");
  }
  std::string_view rest = list;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // For PATH "/usr/bin::bin:/opt/x/", the candidates are "/usr/bin/name" and "/opt/x/name"; the
    // empty entry and "bin" are skipped.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st{};
      // stat follows links, so a link to an executable regular file counts.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

// Reads what the pipe holds now into the stream; false once it reached its
// end (or failed), true while it may still deliver.
bool read_available(int fd, CapturedStream& stream, size_t keep) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t got = static_cast<size_t>(n);
      stream.total += got;
      // With keep 10, 8 bytes held and 5 read, 2 are appended and total grows by 5.
      if (stream.head.size() < keep) stream.head.append(buf, std::min(got, keep - stream.head.size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The descriptor is non-blocking, so EAGAIN marks that the pipe is empty for now.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         size_t keep, std::optional<std::chrono::milliseconds> time_limit) {
  util::UniqueFd out_read, out_write, err_read, err_write;
  make_pipe(out_read, out_write);
  make_pipe(err_read, err_write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  SpawnAttributes spawn;
  // Only a timed run needs its own group, since only then is the group killed.
  if (time_limit) spawn.own_process_group();
  const auto deadline = std::chrono::steady_clock::now() + time_limit.value_or(std::chrono::milliseconds(0));
  ArgumentVector argv(program, args);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &spawn.attr, argv.pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw Error(os_error_text(rc));
  // The parent's write ends are closed so the pipes can reach end of file.
  out_write.reset();
  err_write.reset();
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

  CapturedRun run;
  auto drain = [&](util::UniqueFd& fd, CapturedStream& stream) {
    // At end of file or a read error the pipe is closed, which takes it out of the poll set.
    if (fd && !read_available(fd.get(), stream, keep)) fd.reset();
  };
  // The pipes are read while the process runs; its end is looked for at
  // least every 100 ms, so that a process it left behind holding the pipes
  // open does not hold up the answer.
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_read) fds[count++] = {out_read.get(), POLLIN, 0};
    if (err_read) fds[count++] = {err_read.get(), POLLIN, 0};
    int status = 0;
    // Blocks only when nothing is left to read and no deadline is watched; otherwise it answers 0
    // while the process runs.
    pid_t r = ::waitpid(pid, &status, count == 0 && !time_limit ? 0 : WNOHANG);
    if (r == pid) {
      run.wait_status = status;
      break;
    }
    // EINTR falls through to another round.
    if (r < 0 && errno != EINTR) throw Error(last_os_error_text());
    int wait_ms = 100;
    if (time_limit) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // Not yet reaped, so the group id still belongs to it.
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.wait_status = status;
        run.timed_out = true;
        break;
      }
      // The poll never outlasts the deadline: with 37 ms left it waits 37 ms, not 100.
      wait_ms = static_cast<int>(std::min<int64_t>(wait_ms, left.count()));
      if (count == 0) {
        // Both pipes are closed: sleep instead of waiting without a limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait_ms, 10)));
        continue;
      }
    }
    if (count > 0 && ::poll(fds, count, wait_ms) < 0 && errno != EINTR) throw Error(last_os_error_text());
    drain(out_read, run.out);
    drain(err_read, run.err);
  }
  // A last non-blocking read takes what is already in the pipes without waiting for other holders
  // of their write ends.
  drain(out_read, run.out);
  drain(err_read, run.err);
  return run;
}

}  // namespace quarn::platform
