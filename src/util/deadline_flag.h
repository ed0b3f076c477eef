#pragma once
// A cancel flag that sets itself once a delay has passed: handed to the waits
// of a clean-up step (removing what a failed transfer left on a server), it
// bounds how long that step may wait on a server that stopped answering,
// while a server that answers finishes the step. Where no thread can be had
// for the timer, the flag is set from the start: the step does not wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarn::util {

class DeadlineFlag {
 public:
  explicit DeadlineFlag(std::chrono::milliseconds after) noexcept;
  ~DeadlineFlag();
  DeadlineFlag(const DeadlineFlag&) = delete;
  DeadlineFlag& operator=(const DeadlineFlag&) = delete;

  const std::atomic<bool>* get() const { return &flag_; }
  bool expired() const { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> flag_{false};
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread timer_;
};

}  // namespace quarn::util
