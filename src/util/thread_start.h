#pragma once
// Starting threads where the system may refuse them (a process limit): each
// place that starts one says what a refusal costs it, and none lets it end
// the process.
#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "util/error.h"

namespace quarn::util {

// A thread running `f(args...)`, or none (not joinable) when the system
// refuses it.
template <class F, class... A>
std::thread try_start_thread(F&& f, A&&... args) noexcept {
  try {
    return std::thread(std::forward<F>(f), std::forward<A>(args)...);
  } catch (...) {
    return std::thread();
  }
}

// Appends a thread running `f(args...)` to `threads`; false, with `threads`
// as it was, when the system refuses it. (A started thread is never lost to
// the vector's growth: it is made in the vector's new room.)
template <class F, class... A>
bool try_add_thread(std::vector<std::thread>& threads, F&& f, A&&... args) noexcept {
  try {
    threads.emplace_back(std::forward<F>(f), std::forward<A>(args)...);
    return true;
  } catch (...) {
    return false;
  }
}

// Starts up to `count` threads running `body`, appended to `threads`: as many
// as the system gives. When it gives none and `threads` holds none, throws
// Error(kNoThreadText).
template <class F>
void start_threads(std::vector<std::thread>& threads, size_t count, const F& body) {
  for (size_t i = 0; i < count && try_add_thread(threads, body); ++i) {
  }
  if (threads.empty()) throw Error(kNoThreadText);
}

}  // namespace quarn::util
