#include "util/deadline_flag.h"

#include "util/thread_start.h"

namespace quarn::util {

DeadlineFlag::DeadlineFlag(std::chrono::milliseconds after) noexcept {
  timer_ = try_start_thread([this, after] {
    std::unique_lock<std::mutex> l(m_);
    if (!cv_.wait_for(l, after, [this] { return done_; })) flag_.store(true, std::memory_order_relaxed);
  });
  // No thread for the timer (a process limit): the step waits on nothing.
  if (!timer_.joinable()) flag_.store(true, std::memory_order_relaxed);
}

DeadlineFlag::~DeadlineFlag() {
  {
    std::lock_guard<std::mutex> l(m_);
    done_ = true;
  }
  cv_.notify_one();
  if (timer_.joinable()) timer_.join();
}

}  // namespace quarn::util
