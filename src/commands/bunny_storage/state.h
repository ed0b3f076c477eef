#pragma once
#include <map>
#include <memory>
#include <string>

#include "util/poison.h"

namespace quarn::services {
class BunnyStorageSession;
}

namespace quarn::commands::bunny_storage {

// Open Bunny Storage sessions by hosting id. Commands hold the lock only to
// take a copy of the session.
struct BunnyStorageState {
  Poisonable<std::map<std::string, std::shared_ptr<services::BunnyStorageSession>>> sessions;
};

}  // namespace quarn::commands::bunny_storage
