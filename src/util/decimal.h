#pragma once
// Reading a length or count sent as text (an HTTP Content-Length, say).
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn::util {

// An unsigned decimal with an optional leading "+"; none when it is anything
// else (white space included) or does not fit in 64 bits.
inline std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace quarn::util
