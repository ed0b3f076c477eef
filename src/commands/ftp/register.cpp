#include "commands/ftp/register.h"

#include "commands/ftp/session_commands.h"
#include "commands/ftp/transfer_commands.h"

#include "commands/remote/delete_args.h"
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
    auto d = remote::read_delete_args(a);
    ftp_delete(ctx.app, d.hosting_id, d.path, d.is_dir, d.delete_id, d.empty_only);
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

  install_transfer_commands(table);
}

}  // namespace quarn::commands::ftp
