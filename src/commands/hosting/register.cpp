#include "commands/hosting/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::hosting {

void install_commands(CommandTable& table) {
  table.add("hosting_list", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    not_available(a);
  });

  table.add("hosting_save", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.raw("config");
    not_available(a);
  });

  table.add("hosting_delete", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("id");
    not_available(a);
  });
}

}  // namespace quarn::commands::hosting
