#pragma once
#include <memory>

#include "services/updater/updater.h"
#include "util/poison.h"

namespace quarn::commands::updater {

// What the last check found: enough to download and install it later.
struct PendingUpdate {
  services::updater::Update update;
};

// The update that the last check found, if any.
struct PendingUpdateState {
  Poisonable<std::shared_ptr<PendingUpdate>> slot;
};

}  // namespace quarn::commands::updater
