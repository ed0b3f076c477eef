/*
 * Registers the SFTP commands in a command table: each command reads its arguments by key, calls
 * the matching session function and returns null or, for listing, the rendered items as raw JSON.
 * The four transfer commands go through the shared transfer installer, which is given an opener
 * that runs the work against the hosting's session.
 */
#include "commands/sftp/register.h"

#include "commands/common/delete_args.h"
#include "commands/common/remote_transfer_commands.h"
#include "commands/sftp/session_commands.h"
#include "lib/dispatcher.h"
#include "models/transfer.h"
#include "services/sessions/sftp_remote_files.h"
#include "services/sessions/sftp_state.h"

namespace quarn::commands::sftp {

namespace {

// sftp_upload, sftp_download, sftp_upload_dir, sftp_download_dir.
void install_transfer_commands(CommandTable& table) {
  // The opener: inside with_session for the hosting id it wraps the session in an SftpRemoteFiles
  // bound to the cancel reference and hands that to the work, so the wrapper lives only for that
  // one call.
  auto open = [](App& app, const std::string& hosting_id, services::transfer::CancelRef cancel,
                 const common::RemoteWork& work) {
    auto& state = app.state<services::sessions::SftpState>();
    return state.with_session(hosting_id, [&](services::SftpSession& session) {
      services::sessions::SftpRemoteFiles remote(session, cancel);
      return work(remote);
    });
  };
  common::install_transfer_commands(table, "sftp", open);
}

}  // namespace

namespace {

// host, port, username, password, sshKeyPath, approvedFingerprint, in order.
ConnectArgs read_connect_args(Args& a) {
  // sshKeyPath and approvedFingerprint are optional; the other four keys are read as required.
  ConnectArgs c;
  c.host = a.text("host");
  c.port = a.u16("port");
  c.username = a.text("username");
  c.password = a.text("password");
  c.ssh_key_path = a.opt_text("sshKeyPath");
  c.approved_fingerprint = a.opt_text("approvedFingerprint");
  return c;
}

}  // namespace

void install_commands(CommandTable& table) {
  // Every command here runs as a Task; the hosting id names the session that sftp_connect stored.
  table.add("sftp_connect", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    std::string hosting_id = a.text("hostingId");
    ConnectArgs c = read_connect_args(a);
    sftp_connect(ctx.app, hosting_id, c);
    return nullptr;
  });

  table.add("sftp_test_connection", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    // Tests only the given credentials: no hosting id is read and nothing is stored.
    sftp_test_connection(read_connect_args(a));
    return nullptr;
  });

  table.add("sftp_list", RunKind::Task, [](Args& a, CommandContext& ctx) -> Answer {
    std::string hosting_id = a.text("hostingId");
    std::string path = a.text("path");
    // The listing is rendered to JSON text once and returned as RawJson rather than built as a
    // Json value.
    return RawJson{models::render_json(sftp_list(ctx.app, hosting_id, path))};
  });

  table.add("sftp_mkdir", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    std::string hosting_id = a.text("hostingId");
    std::string path = a.text("path");
    sftp_mkdir(ctx.app, hosting_id, path);
    return nullptr;
  });

  table.add("sftp_delete", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    auto d = common::read_delete_args(a);
    sftp_delete(ctx.app, d.hosting_id, d.path, d.is_dir, d.delete_id, d.empty_only);
    return nullptr;
  });

  table.add("sftp_rename", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    std::string hosting_id = a.text("hostingId");
    std::string from = a.text("from");
    std::string to = a.text("to");
    sftp_rename(ctx.app, hosting_id, from, to);
    return nullptr;
  });

  table.add("sftp_disconnect", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    sftp_disconnect(ctx.app, a.text("hostingId"));
    return nullptr;
  });

  install_transfer_commands(table);
}

}  // namespace quarn::commands::sftp
