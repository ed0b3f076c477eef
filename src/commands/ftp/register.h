#pragma once

namespace quarn {
class CommandTable;
}

namespace quarn::commands::ftp {

// Adds this family's commands to the dispatcher's table.
void install_commands(CommandTable& table);

}  // namespace quarn::commands::ftp
