#pragma once
// Comparing a secret the client sent with the one expected.
#include <algorithm>
#include <string_view>

namespace quarn::util {

// Compares without stopping at the first difference, so that the time taken
// tells nothing about how much of a guessed token was right (only whether
// the lengths match).
inline bool constant_time_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace quarn::util
