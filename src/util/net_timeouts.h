#pragma once
// Network time-outs shared by every protocol: how long a connect may take,
// and how long a control reply, a data connection or an SSH read or write may
// go without moving a byte before the operation fails. The shipped defaults
// are 30 s and 60 s; tests shorten them through QUARN_CONNECT_TIMEOUT_MS and
// QUARN_IO_TIMEOUT_MS, read once on first use. An AI prompt has one limit for
// its whole request and reply, 45 s (QUARN_AI_TIMEOUT_MS in tests).
// `cancel_poll` is how often a blocked wait wakes up to look at a transfer's
// cancel flag.
#include <chrono>

namespace quarn::util {

std::chrono::milliseconds connect_timeout();
std::chrono::milliseconds io_timeout();
std::chrono::milliseconds ai_request_timeout();
// How long the loopback host waits for a whole request (its head and body)
// on a connection: 30 s, QUARN_REQUEST_TIMEOUT_MS in tests.
std::chrono::milliseconds request_timeout();
// How long the coding agent's bridge waits for a whole request, from its
// connection's start: the loopback host's time (a caller that sends slowly
// is given as long by both), QUARN_BRIDGE_READ_TIMEOUT_MS in tests, read
// anew at every start of the bridge.
std::chrono::milliseconds bridge_request_timeout();
constexpr std::chrono::milliseconds cancel_poll{250};

// Whole seconds of a time-out, for messages ("within {} seconds").
long timeout_seconds(std::chrono::milliseconds t);

}  // namespace quarn::util
