#pragma once
// Outgoing TCP connections.
#include <netdb.h>

#include <atomic>
#include <chrono>

namespace quarn {

// Connects a close-on-exec stream socket to the first of the resolved
// addresses that accepts (a connect interrupted by a signal is retried) and
// answers it; -1 when none does, with `last_errno` set to the last failure
// (left as it was when the list is empty).
int connect_first_address(const addrinfo* list, int& last_errno);

// The same, each address given at most `timeout` to accept (ETIMEDOUT
// otherwise). The socket answered is in blocking mode. With a `cancel` flag
// the wait looks at it every util::cancel_poll and gives up with ECANCELED
// once it is set.
int connect_first_address(const addrinfo* list, std::chrono::milliseconds timeout, int& last_errno,
                          const std::atomic<bool>* cancel = nullptr);

// Turns on TCP keep-alive probes (after 30 s of silence, every 10 s, 6 tries)
// and sends small writes at once.
void set_keepalive_nodelay(int fd);

}  // namespace quarn
