#include "commands/updater/register.h"

#include "commands/updater/commands.h"
#include "lib/dispatcher.h"

namespace quarn::commands::updater {

void install_commands(CommandTable& table) {
  table.add("updater_get_status", RunKind::Main, [](Args&, CommandContext&) -> Json { return updater_get_status(); });

  table.add("updater_check", RunKind::Task,
            [](Args&, CommandContext& ctx) -> Json { return updater_check(ctx.app, build_updater_config()); });

  table.add("updater_install_pending", RunKind::Task, [](Args&, CommandContext& ctx) -> Json {
    return updater_install_pending(ctx.app, build_updater_config());
  });
}

}  // namespace quarn::commands::updater
