#pragma once
#include <memory>

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// The coding agent's bridge: running listener, pending plans and builds,
// deletion approvals and the active context. Empty at start-up.
class CodexBridgeState {
 public:
  static std::shared_ptr<CodexBridgeState> create();
};

// Called once by the setup hook: starts the bridge when its saved settings
// say so. Every failure is dropped.
void codex_start_bridge_from_saved_settings(App& app);

}  // namespace quarn::commands::codex
