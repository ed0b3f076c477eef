#include "commands/ftp/register.h"

#include "commands/ftp/session_commands.h"
#include "commands/ftp/transfer_commands.h"

#include "lib/dispatcher.h"
#include "models/transfer.h"

namespace quarn::commands::ftp {

void install_commands(CommandTable& table) {
  table.add("ftp_connect", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto host = a.text("host");
    auto port = a.u16("port");
    auto username = a.text("username");
    auto password = a.text("password");
    auto use_tls = a.opt_bool("useTls").value_or(false);
    ftp_connect(ctx.app, hosting_id, host, port, username, password, use_tls);
    return nullptr;
  });

  table.add("ftp_test_connection", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    auto host = a.text("host");
    auto port = a.u16("port");
    auto username = a.text("username");
    auto password = a.text("password");
    auto use_tls = a.opt_bool("useTls").value_or(false);
    ftp_test_connection(host, port, username, password, use_tls);
    return nullptr;
  });

  table.add("ftp_list", RunKind::Task, [](Args& a, CommandContext& ctx) -> Answer {
    auto hosting_id = a.text("hostingId");
    auto path = a.text("path");
    auto strict = a.opt_bool("strict").value_or(false);
    return RawJson{models::render_json(ftp_list(ctx.app, hosting_id, path, strict))};
  });

  table.add("ftp_mkdir", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto path = a.text("path");
    ftp_mkdir(ctx.app, hosting_id, path);
    return nullptr;
  });

  table.add("ftp_delete", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto path = a.text("path");
    auto is_dir = a.boolean("isDir");
    auto delete_id = a.opt_text("deleteId");
    auto empty_only = a.opt_bool("emptyOnly").value_or(false);
    ftp_delete(ctx.app, hosting_id, path, is_dir, delete_id, empty_only);
    return nullptr;
  });

  table.add("ftp_rename", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto from = a.text("from");
    auto to = a.text("to");
    ftp_rename(ctx.app, hosting_id, from, to);
    return nullptr;
  });

  table.add("ftp_disconnect", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    ftp_disconnect(ctx.app, hosting_id);
    return nullptr;
  });

  table.add("ftp_upload", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto from = a.text("localPath");
    auto to = a.text("remotePath");
    auto transfer_id = a.text("transferId");
    auto options = a.opt_record("options", models::read_transfer_options);
    return ftp_upload(ctx.app, hosting_id, from, to, transfer_id, options);
  });

  table.add("ftp_download", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto from = a.text("remotePath");
    auto to = a.text("localPath");
    auto transfer_id = a.text("transferId");
    auto options = a.opt_record("options", models::read_transfer_options);
    return ftp_download(ctx.app, hosting_id, from, to, transfer_id, options);
  });

  table.add("ftp_upload_dir", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto from = a.text("localDir");
    auto to = a.text("remoteDir");
    auto transfer_id = a.text("transferId");
    auto options = a.opt_record("options", models::read_transfer_options);
    return ftp_upload_dir(ctx.app, hosting_id, from, to, transfer_id, options);
  });

  table.add("ftp_download_dir", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto from = a.text("remoteDir");
    auto to = a.text("localDir");
    auto transfer_id = a.text("transferId");
    auto options = a.opt_record("options", models::read_transfer_options);
    return ftp_download_dir(ctx.app, hosting_id, from, to, transfer_id, options);
  });
}

}  // namespace quarn::commands::ftp
