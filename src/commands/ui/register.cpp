#include "commands/ui/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::ui {

void install_commands(CommandTable& table) {
  table.add("ui_show_context_menu", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.raw("payload");
    not_available(a);
  });

  table.add("ui_open_local_item", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text("action");
    (void)a.opt_text("application");
    not_available(a);
  });

  table.add("ui_write_clipboard_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("text");
    not_available(a);
  });
}

}  // namespace quarn::commands::ui
