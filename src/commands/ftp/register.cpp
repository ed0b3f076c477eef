/*
 * Registers the FTP commands. Each handler reads its arguments, with hostingId naming the stored
 * session to use, and calls the matching function from session_commands with the App from the
 * context. The optional flags useTls and strict default to false. File and folder upload and
 * download commands come from common::install_transfer_commands under the "ftp" prefix, which is
 * given a callback that reaches the session.
 */
#include "commands/ftp/register.h"

#include "commands/common/delete_args.h"
#include "commands/common/remote_transfer_commands.h"
#include "commands/ftp/session_commands.h"
#include "lib/dispatcher.h"
#include "models/transfer.h"
#include "services/sessions/ftp_remote_files.h"
#include "services/sessions/ftp_state.h"

namespace quarn::commands::ftp {

namespace {

// ftp_upload, ftp_download, ftp_upload_dir, ftp_download_dir.
void install_transfer_commands(CommandTable& table) {
  // The callback finds the session of hosting_id through with_session, wraps it together with the
  // cancel reference in FtpRemoteFiles, and returns whatever the transfer work returns.
  auto open = [](App& app, const std::string& hosting_id, services::transfer::CancelRef cancel,
                 const common::RemoteWork& work) {
    auto& state = app.state<services::sessions::FtpState>();
    return services::sessions::with_session(state, hosting_id, [&](services::FtpSession& session) {
      services::sessions::FtpRemoteFiles remote(session, cancel);
      return work(remote);
    });
  };
  common::install_transfer_commands(table, "ftp", open);
}

}  // namespace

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

  // No hosting id is read, because the test session is never stored.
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
    // The file items are rendered to JSON text and sent as RawJson.
    return RawJson{models::render_json(ftp_list(ctx.app, hosting_id, path, strict))};
  });

  table.add("ftp_mkdir", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto hosting_id = a.text("hostingId");
    auto path = a.text("path");
    ftp_mkdir(ctx.app, hosting_id, path);
    return nullptr;
  });

  table.add("ftp_delete", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    // common::read_delete_args reads the hosting id, path, folder flag, delete id and empty-only
    // flag into one record.
    auto d = common::read_delete_args(a);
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
