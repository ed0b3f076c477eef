/*
 * Sets up a child process to run under a per-user task limit. pick chooses the user id, either
 * this process's own or, as root, an id with no tasks in /proc. become returns a fork hook that
 * switches to that user, and give hands a folder to it. limit sets RLIMIT_NPROC on a running
 * process from a helper that has itself become the user. tasks sums the thread counts of that user
 * across /proc.
 */
#include "support/task_limit.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace quarn::test {

namespace {

size_t tasks_of(uid_t uid) {
  size_t tasks = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Only numeric /proc entries are processes. A process that exits mid-scan yields an unreadable
    // status file and adds nothing.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    std::string line;
    bool theirs = false;
    while (std::getline(status, line)) {
      // stoul skips the leading whitespace and reads the first Uid field, the real uid. Uid
      // precedes Threads in the status file, so theirs is already set.
      if (line.rfind("Uid:", 0) == 0) theirs = std::stoul(line.substr(4)) == uid;
      if (line.rfind("Threads:", 0) == 0 && theirs) tasks += std::stoul(line.substr(8));
    }
  }
  return tasks;
}

bool become_user(uid_t uid) {
  // The order matters: supplementary groups and the gid must be changed while the process is still
  // root, since dropping the uid first would forbid both.
  return ::getuid() == uid ||
         (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0);
}

}  // namespace

TaskLimitedUser TaskLimitedUser::pick() {
  if (::geteuid() != 0) return {::getuid(), false};
  // Starts at 3000000000 plus the pid modulo 100000 and steps up until no process in /proc runs as
  // that id.
  uid_t uid = 3000000000u + static_cast<uid_t>(::getpid() % 100000);
  while (tasks_of(uid) != 0) ++uid;
  return {uid, true};
}

std::function<void()> TaskLimitedUser::become() const {
  return [uid = uid] {
    if (!become_user(uid)) ::_exit(126);
  };
}

void TaskLimitedUser::give(const std::filesystem::path& dir) const {
  if (::getuid() == uid) return;
  // lchown changes symlinks themselves rather than their targets.
  ASSERT_EQ(::chown(dir.c_str(), uid, uid), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
  }
}

size_t TaskLimitedUser::tasks() const { return tasks_of(uid); }

void TaskLimitedUser::limit(pid_t pid, rlim_t tasks) const {
  const pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    // Root may lack the capability to set another user's limits.
    if (!become_user(uid)) ::_exit(2);
    struct rlimit limit {};
    if (::prlimit(pid, RLIMIT_NPROC, nullptr, &limit) != 0) ::_exit(3);
    // An unprivileged process cannot raise the soft limit above the hard one, so the request is
    // clamped.
    limit.rlim_cur = std::min(tasks, limit.rlim_max);
    ::_exit(::prlimit(pid, RLIMIT_NPROC, &limit, nullptr) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace quarn::test
