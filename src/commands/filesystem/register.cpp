#include "commands/filesystem/register.h"

#include "commands/filesystem/copy.h"
#include "commands/filesystem/listing.h"
#include "commands/filesystem/places.h"
#include "lib/dispatcher.h"
#include "models/transfer.h"

namespace quarn::commands::filesystem {

void install_commands(CommandTable& table) {
  table.add("fs_list", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    return models::to_json(fs_list(a.text("path")));
  });

  table.add("fs_get_home", RunKind::Main, [](Args&, CommandContext&) -> Json { return fs_get_home(); });

  table.add("fs_get_temp_dir", RunKind::Main, [](Args&, CommandContext&) -> Json { return fs_get_temp_dir(); });

  table.add("fs_new_transfer_temp", RunKind::Main,
            [](Args&, CommandContext&) -> Json { return fs_new_transfer_temp(); });

  table.add("fs_list_volumes", RunKind::Main,
            [](Args&, CommandContext&) -> Json { return to_json(fs_list_volumes()); });

  table.add("fs_list_cloud_storages", RunKind::Main,
            [](Args&, CommandContext&) -> Json { return to_json(fs_list_cloud_storages()); });

  table.add("fs_is_dir", RunKind::Main,
            [](Args& a, CommandContext&) -> Json { return fs_is_dir(a.text("path")); });

  table.add("fs_mkdir", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    not_available(a);
  });

  table.add("fs_chmod", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text("mode");
    not_available(a);
  });

  table.add("fs_rename", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("from");
    (void)a.text("to");
    not_available(a);
  });

  table.add("fs_set_modified", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text("modified");
    not_available(a);
  });

  table.add("fs_delete", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    not_available(a);
  });

  table.add("fs_delete_many", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text_array("paths");
    (void)a.opt_text("deleteId");
    not_available(a);
  });

  table.add("fs_remove", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    not_available(a);
  });

  table.add("fs_trash_entry", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text("revision");
    not_available(a);
  });

  table.add("fs_batch_rename", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text_array("from");
    (void)a.text_array("to");
    not_available(a);
  });

  table.add("fs_copy", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto from = a.text("from");
    auto to = a.text("to");
    fs_copy_dir(from, to, a.opt_record("options", models::read_transfer_options));
    return nullptr;
  });

  table.add("fs_copy_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto from = a.text("from");
    auto to = a.text("to");
    fs_copy_dir(from, to, a.opt_record("options", models::read_transfer_options));
    return nullptr;
  });

  table.add("fs_checksum", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.text("algorithm");
    not_available(a);
  });

  table.add("fs_split_file", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("path");
    (void)a.u64("chunkSize");
    not_available(a);
  });

  table.add("fs_combine_files", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text_array("parts");
    (void)a.text("outputPath");
    not_available(a);
  });
}

}  // namespace quarn::commands::filesystem
