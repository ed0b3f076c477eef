#include "commands/viewer/register.h"

#include "commands/viewer/create_file.h"
#include "lib/dispatcher.h"

namespace quarn::commands::viewer {

void install_commands(CommandTable& table) {
  table.add("fs_read_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.opt_u64("maxBytes");
    not_available(a);
  });

  table.add("fs_read_hex", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.u64("offset");
    (void)a.u64("length");
    not_available(a);
  });

  table.add("fs_read_editable_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    not_available(a);
  });

  table.add("fs_save_editable_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text("content");
    (void)a.text("expectedVersion");
    not_available(a);
  });

  table.add("fs_create_file", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    create_empty_file(a.text("path"));
    return nullptr;
  });
}

}  // namespace quarn::commands::viewer
