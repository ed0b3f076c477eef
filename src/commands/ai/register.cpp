#include "commands/ai/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::ai {

void install_commands(CommandTable& table) {
  table.add("ai_get_settings", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("ai_save_settings", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.raw("settings");
    not_available(a);
  });

  table.add("ai_delete_api_key", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("provider");
    not_available(a);
  });

  table.add("ai_test_settings", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("ai_run_prompt", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.raw("request");
    not_available(a);
  });
}

}  // namespace quarn::commands::ai
