#include "commands/ai/register.h"

#include "commands/ai/prompt.h"
#include "commands/ai/settings.h"
#include "lib/dispatcher.h"

namespace quarn::commands::ai {

void install_commands(CommandTable& table) {
  table.add("ai_get_settings", RunKind::Main, [](Args&, CommandContext&) -> Json { return to_json(ai_get_settings()); });

  // Keeping and deleting a key wait on the keyring, which may take seconds:
  // they run as tasks, so that no other command waits.
  table.add("ai_save_settings", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    return to_json(ai_save_settings(a.record("settings", read_save_settings)));
  });

  table.add("ai_delete_api_key", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    ai_delete_api_key(a.text("provider"));
    return nullptr;
  });

  table.add("ai_test_settings", RunKind::Task, [](Args&, CommandContext&) -> Json {
    return prompt_response(ai_run_prompt(AiPromptRequest{"test", "Reply with OK only."}));
  });

  table.add("ai_run_prompt", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    return prompt_response(ai_run_prompt(a.record("request", read_prompt_request)));
  });
}

}  // namespace quarn::commands::ai
