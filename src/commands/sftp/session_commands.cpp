/*
 * Carries out the SFTP commands against sessions kept in SftpState by hosting id. sftp_connect
 * stores a session there and sftp_disconnect takes it out; the other operations reach a stored
 * session through with_session. Paths are validated before any session is touched.
 */
#include "commands/sftp/session_commands.h"

#include "commands/common/remote_ops.h"
#include "lib/app.h"
#include "models/remote_path.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/sessions/sftp_state.h"
#include "services/sftp_client.h"
#include "util/error.h"

namespace quarn::commands::sftp {

using common::emit_delete_progress;
using common::validate_remote_operation_path;
using services::sessions::SftpState;

void sftp_connect(App& app, const std::string& hosting_id, const ConnectArgs& args) {
  std::string password = args.password;
  // With no password given, a saved one for this exact host, port and user is used; failing that,
  // a key path alone is accepted, otherwise the connect is refused.
  if (password.empty()) {
    // A saved secret only ever goes to the server and account it was saved for.
    auto saved =
        services::config_store::load_matching_hosting_password(hosting_id, args.host, args.port, args.username);
    if (saved) {
      password = *saved;
    } else if (!args.ssh_key_path) {
      throw Error("Password is not configured.");
    }
  }
  // Connecting happens before the lock is taken, so the map is locked only for the store, which
  // replaces any session already under this id without disconnecting it here.
  std::shared_ptr<services::SftpSession> session = services::SftpSession::connect(
      args.host, args.port, args.username, password, args.ssh_key_path, args.approved_fingerprint);
  auto& state = app.state<SftpState>();
  auto guard = state.sessions.lock();  // a poisoned lock drops the new session unsent
  (*guard)[hosting_id] = std::move(session);
}

void sftp_test_connection(const ConnectArgs& args) {
  // Uses the password as given, with no saved-secret lookup; a root listing proves the session
  // works, connect or list errors reach the caller, and disconnect errors are ignored.
  auto session = services::SftpSession::connect(args.host, args.port, args.username, args.password,
                                                args.ssh_key_path, args.approved_fingerprint);
  (void)session->list_dir("/");
  try {
    session->disconnect();
  } catch (const Error&) {
  }
}

void sftp_disconnect(App& app, const std::string& hosting_id) {
  auto guard = app.state<SftpState>().sessions.lock();
  auto it = guard->find(hosting_id);
  if (it == guard->end()) return;
  // The entry is removed before disconnecting, so a failing disconnect still leaves the id free;
  // an unknown id returns without error.
  std::shared_ptr<services::SftpSession> session = std::move(it->second);
  guard->erase(it);
  try {
    session->disconnect();
  } catch (const Error&) {
  }
}

std::vector<models::FileItem> sftp_list(App& app, const std::string& hosting_id, const std::string& path) {
  return app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& s) { return s.list_dir(path); });
}

void sftp_mkdir(App& app, const std::string& hosting_id, const std::string& path) {
  validate_remote_operation_path(path);
  app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& s) {
    // An existing path is reported with its own message instead of being passed to mkdir.
    if (s.exists(path)) throw Error("Folder already exists: " + path);
    s.mkdir(path);
  });
}

void sftp_rename(App& app, const std::string& hosting_id, const std::string& from, const std::string& to) {
  validate_remote_operation_path(from);
  validate_remote_operation_path(to);
  app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& s) {
    // An existing target is rejected before rename_no_replace is called.
    if (s.exists(to)) throw Error("Rename target already exists: " + to);
    s.rename_no_replace(from, to);
  });
}

void sftp_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                 const std::optional<std::string>& delete_id, bool empty_only) {
  models::validate_remote_delete_path(path);
  app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& s) {
    if (empty_only) {
      // empty_only removes only the directory itself and emits no progress event.
      if (!is_dir) throw Error("Expected a directory");
      s.delete_dir(path);
    } else if (!is_dir) {
      // A single file reports one progress event, before it is deleted.
      emit_delete_progress(app, delete_id, path);
      s.delete_file(path);
    } else {
      // One channel for the check and the whole tree.
      services::SftpSession::Hold hold(s);
      // The folder is checked against its parent's listing before the tree is deleted; progress is
      // emitted for each path the delete reaches.
      common::check_folder_to_delete(path, s.list_dir(common::parent_of(path)));
      s.delete_tree(path, [&](const std::string& at) { emit_delete_progress(app, delete_id, at); });
    }
  });
}

}  // namespace quarn::commands::sftp
