#pragma once
// Loopback ports for the tests' own servers.
#include <cstdint>

namespace quarn::test {

// A loopback port that nothing listens on right now.
uint16_t free_loopback_port();

// A socket connected to 127.0.0.1:port (close-on-exec, blocking), or -1.
int connect_to_loopback(uint16_t port);

}  // namespace quarn::test
