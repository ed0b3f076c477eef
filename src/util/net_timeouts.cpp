/*
 * Reads the network time-outs from the environment and falls back to fixed defaults; all but the
 * bridge's are read once and cached in function statics.
 */
#include "util/net_timeouts.h"

#include <cstdlib>
#include <string>

namespace quarn::util {
namespace {

std::chrono::milliseconds from_env(const char* name, std::chrono::milliseconds fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long long ms = std::strtoll(v, &end, 10);
  // Trailing characters, zero or a negative count give the fallback: "1500" is 1500 ms, while
  // "15s" and "0" give the default.
  if (*end != '\0' || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::chrono::milliseconds connect_timeout() {
  static const auto t = from_env("QUARN_CONNECT_TIMEOUT_MS", std::chrono::seconds(30));
  return t;
}

std::chrono::milliseconds io_timeout() {
  static const auto t = from_env("QUARN_IO_TIMEOUT_MS", std::chrono::seconds(60));
  return t;
}

std::chrono::milliseconds ai_request_timeout() {
  static const auto t = from_env("QUARN_AI_TIMEOUT_MS", std::chrono::seconds(45));
  return t;
}

std::chrono::milliseconds request_timeout() {
  static const auto t = from_env("QUARN_REQUEST_TIMEOUT_MS", std::chrono::seconds(30));
  return t;
}

std::chrono::milliseconds bridge_request_timeout() {
  // No static here, so the variable is read at every call; its default follows the cached
  // request_timeout.
  return from_env("QUARN_BRIDGE_READ_TIMEOUT_MS", request_timeout());
}

long timeout_seconds(std::chrono::milliseconds t) {
  // Rounds up and never answers below 1: 1500 ms gives 2 and 0 ms gives 1.
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t + std::chrono::milliseconds(999)).count();
  return s < 1 ? 1 : static_cast<long>(s);
}

}  // namespace quarn::util
