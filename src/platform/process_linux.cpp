#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "util/error.h"
#include "util/unique_fd.h"

extern char** environ;

namespace quarn::platform {

namespace {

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

}  // namespace

Child::Child(const ChildSpec& spec) {
  // Read and write ends of the child's stdin and stderr pipes.
  util::UniqueFd in_read, in_write, err_read, err_write;
  auto make_pipe = [](util::UniqueFd& read_end, util::UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(last_os_error_text());
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  };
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
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argv_text;
  argv_text.push_back(spec.program);
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = merged_environment(spec.extra_env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = spec.program.find('/') == std::string::npos
               ? ::posix_spawnp(&pid_, spec.program.c_str(), &actions, &attr, argv.data(), envp.data())
               : ::posix_spawn(&pid_, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    pid_ = -1;
    throw Error(os_error_text(rc));
  }
  stdin_fd_ = std::move(in_write);
  stderr_fd_ = std::move(err_read);
}

Child::~Child() {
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
    int ready = ::poll(&p, 1, block ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    ssize_t n = ::read(stderr_fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stderr_fd_.reset();
      return;
    }
    if (stderr_.size() < (1u << 20)) stderr_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<int> Child::wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  drain_stderr(true);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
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
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Child::detach() {
  if (pid_ <= 0 || reaped_) return;
  pid_t pid = pid_;
  reaped_ = true;
  close_stdin();
  std::thread([pid, err_fd = std::move(stderr_fd_)] {
    if (err_fd) {
      char buf[4096];
      while (::read(err_fd.get(), buf, sizeof buf) > 0) {
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool exited_successfully(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace quarn::platform
