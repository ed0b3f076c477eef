#include "commands/move_files/register.h"

#include "lib/dispatcher.h"
#include "models/transfer.h"

namespace quarn::commands::move_files {

void install_commands(CommandTable& table) {
  table.add("fs_move", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("from");
    (void)a.text("to");
    (void)a.record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("fs_move_manifest", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    not_available(a);
  });

  table.add("fs_finish_move", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.raw("expected");
    not_available(a);
  });
}

}  // namespace quarn::commands::move_files
