#pragma once
// Loopback ports for the tests' own servers.
#include <cstdint>

namespace quarn::test {

// A loopback port that nothing listens on right now.
uint16_t free_loopback_port();

}  // namespace quarn::test
