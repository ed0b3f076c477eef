#include "commands/codex/state.h"

#include <fstream>

#include "lib/app.h"
#include "platform/paths.h"
#include "util/json.h"

namespace quarn::commands::codex {

std::shared_ptr<CodexBridgeState> CodexBridgeState::create() { return std::make_shared<CodexBridgeState>(); }

void codex_start_bridge_from_saved_settings(App&) {
  // The bridge itself is not part of this build: read the saved settings so
  // that a damaged file is noticed the same way, and start nothing.
  try {
    auto dir = platform::app_data_dir();
    if (!dir) return;
    std::ifstream in(*dir / "codex_bridge.json");
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    (void)parse_json_strict(text);
  } catch (...) {
  }
}

}  // namespace quarn::commands::codex
