#include "commands/bunny_storage/register.h"

#include "lib/dispatcher.h"
#include "util/error.h"
#include "models/transfer.h"

namespace quarn::commands::bunny_storage {

void install_commands(CommandTable& table) {
  table.add("bunny_storage_connect", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("endpoint");
    (void)a.text("storageZoneName");
    (void)a.text("accessKey");
    not_available(a);
  });

  table.add("bunny_storage_test_connection", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("endpoint");
    (void)a.text("storageZoneName");
    (void)a.text("accessKey");
    not_available(a);
  });

  table.add("bunny_storage_list", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("path");
    not_available(a);
  });

  table.add("bunny_storage_mkdir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("path");
    not_available(a);
  });

  table.add("bunny_storage_delete", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("path");
    (void)a.boolean("isDir");
    (void)a.opt_text("deleteId");
    (void)a.opt_bool("emptyOnly");
    not_available(a);
  });

  // The service has no rename: moving an object means copying it, which the
  // interface plans as an upload instead.
  table.add("bunny_storage_rename", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("from");
    (void)a.text("to");
    throw Error("Bunny Storage API does not support atomic rename. Create a copy/upload plan instead.");
  });

  table.add("bunny_storage_disconnect", RunKind::Main, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    not_available(a);
  });

  table.add("bunny_storage_upload", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("localPath");
    (void)a.text("remotePath");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("bunny_storage_download", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("remotePath");
    (void)a.text("localPath");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("bunny_storage_upload_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("localDir");
    (void)a.text("remoteDir");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("bunny_storage_download_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("remoteDir");
    (void)a.text("localDir");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });
}

}  // namespace quarn::commands::bunny_storage
