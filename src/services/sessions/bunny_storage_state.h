#pragma once
#include <map>
#include <optional>
#include <string>

#include "services/bunny_storage_client.h"
#include "util/poison.h"

namespace quarn::services::sessions {

// Open Bunny Storage sessions by hosting id. Commands hold the lock only to
// take a copy of a session (copies share its HTTP client), to insert or to
// remove one; requests run without it, so the commands of one hosting run
// side by side.
struct BunnyStorageState {
  Poisonable<std::map<std::string, services::BunnyStorageSession>> sessions;
};

// A copy of the open session of `hosting_id`, nothing when it has none. Throws
// the poisoned-lock text.
inline std::optional<services::BunnyStorageSession> copy_session(BunnyStorageState& state,
                                                                  const std::string& hosting_id) {
  auto guard = state.sessions.lock();
  auto it = guard->find(hosting_id);
  if (it == guard->end()) return std::nullopt;
  return it->second;
}

}  // namespace quarn::services::sessions
