#pragma once

namespace quarn {
class CommandTable;
}

namespace quarn::commands::move_files {

// Adds this family's commands to the dispatcher's table.
void install_commands(CommandTable& table);

}  // namespace quarn::commands::move_files
