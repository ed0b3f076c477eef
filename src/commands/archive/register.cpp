#include "commands/archive/register.h"

#include "lib/dispatcher.h"

namespace quarn::commands::archive {

void install_commands(CommandTable& table) {
  table.add("archive_list", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    not_available(a);
  });

  table.add("archive_list_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.opt_text("innerPath");
    not_available(a);
  });

  table.add("archive_read_text", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("archivePath");
    (void)a.text("entryPath");
    (void)a.opt_u64("maxBytes");
    not_available(a);
  });

  table.add("archive_read_hex", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("archivePath");
    (void)a.text("entryPath");
    (void)a.u64("offset");
    (void)a.u64("length");
    not_available(a);
  });

  table.add("archive_extract", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("archivePath");
    (void)a.text("targetDir");
    (void)a.opt_text_array("files");
    (void)a.opt_text("stripPrefix");
    not_available(a);
  });

  table.add("archive_create", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("outputPath");
    (void)a.text_array("sourcePaths");
    (void)a.text("baseDir");
    not_available(a);
  });
}

}  // namespace quarn::commands::archive
