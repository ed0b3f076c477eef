#pragma once
#include <memory>

#include "util/poison.h"

namespace quarn::commands::updater {

struct PendingUpdate;

// The update that the last check found, if any.
struct PendingUpdateState {
  Poisonable<std::shared_ptr<PendingUpdate>> slot;
};

}  // namespace quarn::commands::updater
