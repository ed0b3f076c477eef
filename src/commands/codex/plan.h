#pragma once
// A plan the agent prepared through the bridge (an upload or a sync): kept
// pending until the user confirms or dismisses it in the interface.
#include <string>

namespace quarn::commands::codex {

struct CodexPlan {
  std::string id;
};

}  // namespace quarn::commands::codex
