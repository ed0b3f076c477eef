#include "util/deadline_flag.h"

namespace quarn::util {

DeadlineFlag::DeadlineFlag(std::chrono::milliseconds after) noexcept {
  try {
    timer_ = std::thread([this, after] {
      std::unique_lock<std::mutex> l(m_);
      if (!cv_.wait_for(l, after, [this] { return done_; })) flag_.store(true, std::memory_order_relaxed);
    });
  } catch (...) {
    // No thread for the timer (a process limit): the step waits on nothing.
    flag_.store(true, std::memory_order_relaxed);
  }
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
