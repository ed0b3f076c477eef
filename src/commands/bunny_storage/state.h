#pragma once
#include <map>
#include <string>

#include "services/bunny_storage_client.h"
#include "util/poison.h"

namespace quarn::commands::bunny_storage {

// Open Bunny Storage sessions by hosting id. Commands hold the lock only to
// take a copy of a session (copies share its HTTP client), to insert or to
// remove one; requests run without it, so the commands of one hosting run
// side by side.
struct BunnyStorageState {
  Poisonable<std::map<std::string, services::BunnyStorageSession>> sessions;
};

}  // namespace quarn::commands::bunny_storage
