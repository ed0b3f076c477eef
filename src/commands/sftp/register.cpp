#include "commands/sftp/register.h"

#include "lib/dispatcher.h"
#include "models/transfer.h"

namespace quarn::commands::sftp {

void install_commands(CommandTable& table) {
  table.add("sftp_connect", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("host");
    (void)a.u16("port");
    (void)a.text("username");
    (void)a.text("password");
    (void)a.opt_text("sshKeyPath");
    (void)a.opt_text("approvedFingerprint");
    not_available(a);
  });

  table.add("sftp_test_connection", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("host");
    (void)a.u16("port");
    (void)a.text("username");
    (void)a.text("password");
    (void)a.opt_text("sshKeyPath");
    (void)a.opt_text("approvedFingerprint");
    not_available(a);
  });

  table.add("sftp_list", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("path");
    not_available(a);
  });

  table.add("sftp_mkdir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("path");
    not_available(a);
  });

  table.add("sftp_delete", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("path");
    (void)a.boolean("isDir");
    (void)a.opt_text("deleteId");
    (void)a.opt_bool("emptyOnly");
    not_available(a);
  });

  table.add("sftp_rename", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("from");
    (void)a.text("to");
    not_available(a);
  });

  table.add("sftp_disconnect", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    not_available(a);
  });

  table.add("sftp_upload", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("localPath");
    (void)a.text("remotePath");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("sftp_download", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("remotePath");
    (void)a.text("localPath");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("sftp_upload_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("localDir");
    (void)a.text("remoteDir");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });

  table.add("sftp_download_dir", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    (void)a.text("hostingId");
    (void)a.text("remoteDir");
    (void)a.text("localDir");
    (void)a.text("transferId");
    (void)a.opt_record("options", models::read_transfer_options);
    not_available(a);
  });
}

}  // namespace quarn::commands::sftp
