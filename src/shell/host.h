#pragma once
#include <cstdint>
#include <string>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "shell/context.h"
#include "shell/hooks.h"

namespace quarn::shell {

struct HostOptions {
  bool serve = false;   // --serve: the loopback host only
  uint16_t port = 0;    // --port N (0: a free port)
};

bool parse_host_options(int argc, char** argv, HostOptions& out, std::string& error);

// Runs the chosen host's event loop until the application quits; answers the
// process's exit status.
int run_host(App& app, const CommandTable& table, const AppContext& context, const HostOptions& options,
             const HostHooks& hooks);

// The desktop window (GTK + WebKitGTK).
int run_window_host(App& app, const CommandTable& table, const AppContext& context, const HostHooks& hooks);

}  // namespace quarn::shell
