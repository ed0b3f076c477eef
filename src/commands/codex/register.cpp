#include "commands/codex/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::codex {

void install_commands(CommandTable& table) {
  table.add("codex_get_bridge_settings", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("codex_save_bridge_settings", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.raw("settings");
    not_available(a);
  });

  table.add("codex_get_connector_status", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("codex_install_connector", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("codex_test_connector", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("codex_list_hostings", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("codex_update_active_context", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.raw("context");
    not_available(a);
  });

  table.add("codex_execute_pending_plan", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("planId");
    (void)a.opt_bool("dismiss");
    not_available(a);
  });

  table.add("codex_execute_pending_build", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("requestId");
    not_available(a);
  });
}

}  // namespace quarn::commands::codex
