#include "commands/updater/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::updater {

void install_commands(CommandTable& table) {
  table.add("updater_get_status", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("updater_check", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("updater_install_pending", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });
}

}  // namespace quarn::commands::updater
