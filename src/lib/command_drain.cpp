/*
 * Keeps a process-wide count of task commands started but not yet ended, under one mutex. Each end
 * wakes waiters, and wait_for_commands blocks until the count is zero or the deadline passes.
 */
#include "lib/command_drain.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quarn {

namespace {

std::mutex& drain_mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& drained() {
  static std::condition_variable cv;
  return cv;
}
// Guarded by drain_mutex(). Calls to command_started and command_ended must pair one to one for it
// to return to zero.
size_t running = 0;

}  // namespace

void command_started() {
  std::lock_guard<std::mutex> lock(drain_mutex());
  ++running;
}

void command_ended() {
  std::lock_guard<std::mutex> lock(drain_mutex());
  --running;
  drained().notify_all();
}

bool wait_for_commands(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(drain_mutex());
  // With the predicate, this answers true at once when nothing runs, and still true if the count
  // reaches zero at the deadline.
  return drained().wait_until(lock, deadline, [] { return running == 0; });
}

}  // namespace quarn
