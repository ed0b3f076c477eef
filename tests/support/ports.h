#pragma once
// Loopback ports for the tests' own servers.
#include <cstdint>

namespace quarn::test {

// A loopback port that nothing listens on right now.
uint16_t free_loopback_port();

// Whether the process `pid` itself holds a socket listening on the TCP
// port `port`. Something answering there is not enough: between the probe
// for a free port and a server's bind, another test's server may take the
// port, and the one started then exits while the other one answers.
bool listens_on(int pid, uint16_t port);

// A socket connected to 127.0.0.1:port (close-on-exec, blocking), or -1.
int connect_to_loopback(uint16_t port);

}  // namespace quarn::test
