#pragma once
// The task commands that are queued or running, so that a host that ends
// (a signal, the window's quit) can wait a short while for them before it
// goes: their answers and events must not reach a host that is gone.
#include <chrono>

namespace quarn {

// How long an ending host waits for them; a command still waiting on a
// server then does not hold the process.
inline constexpr std::chrono::milliseconds kCommandsEndWithin{2000};

// Counted by the dispatcher around each task command.
void command_started();
void command_ended();

// Waits until no task command is queued or running, at most until
// `deadline`; answers whether that happened.
bool wait_for_commands(std::chrono::steady_clock::time_point deadline);

}  // namespace quarn
