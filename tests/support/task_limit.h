#pragma once
// A child `quarn --serve` under the system's process limit (RLIMIT_NPROC),
// which counts every task (thread) of a user and refuses a new one beyond
// it. Root is not held to it: run as root, the child becomes a user id that
// no other process has, so that the count is its own; run as anyone else, it
// stays that user, whose other tasks count as well.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>

namespace quarn::test {

struct TaskLimitedUser {
  uid_t uid = 0;
  bool own = false;  // no other process runs as it: the counts are the child's alone

  // The user a child is limited as: a fresh one when this process is root.
  static TaskLimitedUser pick();
  // Run in the forked child before it starts its program: becomes the user.
  std::function<void()> become() const;
  // Makes the folder (and what is in it) the user's.
  void give(const std::filesystem::path& dir) const;
  // Its tasks, everywhere on the machine.
  size_t tasks() const;
  // Sets how many tasks it may have before `pid` is refused a new one (the
  // soft limit, at most the hard one), from a process of the user itself.
  void limit(pid_t pid, rlim_t tasks) const;
};

}  // namespace quarn::test
