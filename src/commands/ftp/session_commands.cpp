/*
 * Carries out FTP commands on sessions kept in the App's FtpState, a locked map from hosting id to
 * shared session. Connect builds the session before it takes the lock, then stores it. Test opens
 * and closes a session of its own, and disconnect takes the session out of the map. The other
 * commands validate their paths and then run inside with_session on the stored session.
 */
#include "commands/ftp/session_commands.h"

#include "commands/common/remote_ops.h"
#include "models/remote_path.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/sessions/ftp_state.h"

namespace quarn::commands::ftp {

using common::emit_delete_progress;
using common::validate_remote_operation_path;
using services::sessions::FtpState;
using services::sessions::with_session;

namespace {

FtpState& state_of(App& app) { return app.state<FtpState>(); }

}  // namespace

void ftp_connect(App& app, const std::string& hosting_id, const std::string& host, uint16_t port,
                 const std::string& username, const std::string& password, bool use_tls) {
  std::string secret = password;
  // An empty password means the saved one for this hosting id, host, port and username is used;
  // with none saved, the connect fails before any network work.
  if (secret.empty()) {
    auto saved = services::config_store::load_matching_hosting_password(hosting_id, host, port, username);
    if (!saved) throw Error("Password is not configured.");
    secret = *saved;
  }
  // The connection is made before the lock is taken, so a slow login does not hold the session
  // map.
  std::shared_ptr<services::FtpSession> session = services::FtpSession::connect(host, port, username, secret, use_tls);
  // replaced is declared outside the locked block, so the old session's last reference is dropped
  // only after the lock is released.
  std::shared_ptr<services::FtpSession> replaced;
  {
    std::optional<Poisonable<std::map<std::string, std::shared_ptr<services::FtpSession>>>::Guard> guard;
    try {
      // If taking the lock throws an Error, the new session is closed before the error goes on, so
      // no connection is left open.
      guard.emplace(state_of(app).sessions.lock());
    } catch (const Error&) {
      session->close();
      throw;
    }
    auto& map = **guard;
    auto it = map.find(hosting_id);
    if (it != map.end()) {
      replaced = std::move(it->second);
      it->second = std::move(session);
      replaced->close();  // without QUIT
    } else {
      map.emplace(hosting_id, std::move(session));
    }
  }
}

void ftp_test_connection(const std::string& host, uint16_t port, const std::string& username,
                         const std::string& password, bool use_tls) {
  auto session = services::FtpSession::connect(host, port, username, password, use_tls);
  try {
    // Listing the root proves that the login works; on failure the session is closed and the error
    // is passed on.
    session->list_dir("/");
  } catch (const Error&) {
    session->close();
    throw;
  }
  try {
    // Errors from the disconnect are ignored because the test has already passed; close follows in
    // either case.
    session->disconnect();
  } catch (const Error&) {
  }
  session->close();
}

void ftp_disconnect(App& app, const std::string& hosting_id) {
  auto guard = state_of(app).sessions.lock();
  auto it = guard->find(hosting_id);
  // An unknown hosting id is not treated as an error.
  if (it == guard->end()) return;
  std::shared_ptr<services::FtpSession> session = std::move(it->second);
  // The entry is erased while the lock is held, so no later command finds the session that is
  // being closed.
  guard->erase(it);
  try {
    session->disconnect();
  } catch (const Error&) {
  }
  session->close();
}

std::vector<models::FileItem> ftp_list(App& app, const std::string& hosting_id, const std::string& path,
                                       bool strict) {
  return with_session(state_of(app), hosting_id, [&](services::FtpSession& s) {
    return strict ? s.list_dir_strict(path) : s.list_dir(path);
  });
}

void ftp_mkdir(App& app, const std::string& hosting_id, const std::string& path) {
  validate_remote_operation_path(path);
  with_session(state_of(app), hosting_id, [&](services::FtpSession& s) {
    // An existing path is refused with the same message the local make_folder uses.
    if (s.exists(path)) throw Error("Folder already exists: " + path);
    s.mkdir(path);
  });
}

void ftp_rename(App& app, const std::string& hosting_id, const std::string& from, const std::string& to) {
  validate_remote_operation_path(from);
  validate_remote_operation_path(to);
  with_session(state_of(app), hosting_id, [&](services::FtpSession& s) {
    // The target is checked first, so an existing remote entry is never replaced by the rename.
    if (s.exists(to)) throw Error("Rename target already exists: " + to);
    s.rename(from, to);
  });
}

void ftp_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                const std::optional<std::string>& delete_id, bool empty_only) {
  models::validate_remote_delete_path(path);
  with_session(state_of(app), hosting_id, [&](services::FtpSession& s) {
    if (empty_only) {
      // empty_only removes only the folder itself and requires is_dir.
      if (!is_dir) throw Error("Expected a directory");
      s.delete_dir(path);
      return;
    }
    if (!is_dir) {
      // For a single file, progress is emitted before the delete rather than after it.
      emit_delete_progress(app, delete_id, path);
      s.delete_file(path);
      return;
    }
    // Before a recursive delete, the folder is checked against a strict listing of its parent;
    // each entry removed then reports progress under delete_id.
    common::check_folder_to_delete(path, s.list_dir_strict(common::parent_of(path)));
    s.delete_tree(path, [&](const std::string& at) { emit_delete_progress(app, delete_id, at); });
  });
}

}  // namespace quarn::commands::ftp
