#include "commands/search/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::search {

void install_commands(CommandTable& table) {
  table.add("fs_search", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.raw("options");
    not_available(a);
  });
}

}  // namespace quarn::commands::search
