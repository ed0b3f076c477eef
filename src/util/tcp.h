#pragma once
// Outgoing TCP connections.
#include <netdb.h>

namespace quarn {

// Connects a close-on-exec stream socket to the first of the resolved
// addresses that accepts (a connect interrupted by a signal is retried) and
// answers it; -1 when none does, with `last_errno` set to the last failure
// (left as it was when the list is empty).
int connect_first_address(const addrinfo* list, int& last_errno);

}  // namespace quarn
