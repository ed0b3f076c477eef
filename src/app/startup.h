#pragma once
#include <memory>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "shell/hooks.h"

namespace quarn {

// Creates the seven shared states and registers them in their fixed order:
// FtpState, BunnyStorageState, CodexBridgeState, SftpState,
// PendingUpdateState, CancellationState, TransferRegistry.
void register_shared_states(App& app);

// The setup hook: starts the bridge from its saved settings; never fails.
void run_setup_hook(App& app);

// The menu-event listener: forwards a native menu click to the interface.
void on_menu_event(App& app, const std::string& item_id);

// The two above, as the hosts receive them.
shell::HostHooks host_hooks();

}  // namespace quarn

namespace quarn_lib {
// Process entry: assembles the application and runs the chosen host's loop.
int run(int argc, char** argv);
}  // namespace quarn_lib
