#pragma once
// Starting helper threads where the system may refuse them (a process limit).
#include <cstddef>
#include <thread>
#include <vector>

#include "util/error.h"

namespace quarn::util {

// Starts up to `count` threads running `body`, appended to `threads` (room
// is reserved first, so that no started thread is lost): as many as the
// system gives. When it gives none and `threads` holds none, throws
// Error(kNoThreadText).
template <class F>
void start_threads(std::vector<std::thread>& threads, size_t count, const F& body) {
  threads.reserve(threads.size() + count);
  for (size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back(body);
    } catch (...) {
      break;
    }
  }
  if (threads.empty()) throw Error(kNoThreadText);
}

}  // namespace quarn::util
