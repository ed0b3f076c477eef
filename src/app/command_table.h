#pragma once
// The application's command table: the transfer cancel command and every
// family's commands, installed in a fixed order.
#include "lib/dispatcher.h"

namespace quarn {

CommandTable build_command_table();

}  // namespace quarn
