#include "commands/sftp/session_commands.h"

#include "commands/sftp/state.h"
#include "lib/app.h"
#include "models/remote_path.h"
#include "models/transfer.h"
#include "services/credential_store.h"
#include "services/sftp_client.h"
#include "util/error.h"

namespace quarn::commands::sftp {

namespace {

std::string trim_slashes(const std::string& path) {
  size_t b = path.find_first_not_of('/');
  if (b == std::string::npos) return {};
  size_t e = path.find_last_not_of('/');
  return path.substr(b, e - b + 1);
}

// The last non-empty component of a '/'-separated path.
std::string last_component(const std::string& path) {
  std::string trimmed = trim_slashes(path);
  size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

void emit_delete_progress(App& app, const std::optional<std::string>& delete_id, const std::string& path) {
  if (!delete_id) return;
  Json payload = Json::object();
  payload["deleteId"] = *delete_id;
  payload["path"] = path;
  payload["itemName"] = last_component(path);
  try {
    app.emit("delete-progress", payload);
  } catch (...) {
  }
}

// The folder that holds the path's last component, as the path names it.
std::string parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

void delete_sftp_dir_recursive(services::SftpSession& session, App& app, const std::optional<std::string>& delete_id,
                               const std::string& path) {
  const std::string name = last_component(path);
  bool found = false, safe = false;
  for (const auto& item : session.list_dir(parent_of(path))) {
    if (item.name != name) continue;
    found = true;
    safe = item.is_directory && item.is_symlink.has_value() && !*item.is_symlink;
    break;
  }
  if (!found) throw Error("Cannot verify directory " + path);
  if (!safe) throw Error("Cannot safely verify directory type: " + path);

  emit_delete_progress(app, delete_id, path);
  std::string base = path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (const auto& item : session.list_dir(path)) {
    if (item.name == "." || item.name == "..") continue;
    models::validate_remote_name(item.name);
    const std::string child = base + "/" + item.name;
    if (item.is_directory) {
      delete_sftp_dir_recursive(session, app, delete_id, child);
    } else {
      emit_delete_progress(app, delete_id, child);
      session.delete_file(child);
    }
  }
  emit_delete_progress(app, delete_id, path);
  session.delete_dir(path);
}

}  // namespace

void validate_remote_operation_path(const std::string& path) {
  std::string rest = trim_slashes(path);
  bool bad = rest.empty();
  size_t start = 0;
  while (!bad && start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    std::string part = rest.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") bad = true;
    start = slash + 1;
  }
  if (bad) throw Error("Invalid remote path: " + path);
}

void sftp_connect(App& app, const std::string& hosting_id, const ConnectArgs& args) {
  std::string password = args.password;
  if (password.empty()) {
    // A saved secret only ever goes to the server and account it was saved for.
    auto saved =
        services::credential_store::load_matching_hosting_password(hosting_id, args.host, args.port, args.username);
    if (saved) {
      password = *saved;
    } else if (!args.ssh_key_path) {
      throw Error("Password is not configured.");
    }
  }
  std::shared_ptr<services::SftpSession> session = services::SftpSession::connect(
      args.host, args.port, args.username, password, args.ssh_key_path, args.approved_fingerprint);
  auto& state = app.state<SftpState>();
  auto guard = state.sessions.lock();  // a poisoned lock drops the new session unsent
  (*guard)[hosting_id] = std::move(session);
}

void sftp_test_connection(const ConnectArgs& args) {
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
    if (s.exists(path)) throw Error("Folder already exists: " + path);
    s.mkdir(path);
  });
}

void sftp_rename(App& app, const std::string& hosting_id, const std::string& from, const std::string& to) {
  validate_remote_operation_path(from);
  validate_remote_operation_path(to);
  app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& s) {
    if (s.exists(to)) throw Error("Rename target already exists: " + to);
    s.rename_no_replace(from, to);
  });
}

void sftp_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                 const std::optional<std::string>& delete_id, bool empty_only) {
  models::validate_remote_delete_path(path);
  app.state<SftpState>().with_session(hosting_id, [&](services::SftpSession& s) {
    if (empty_only) {
      if (!is_dir) throw Error("Expected a directory");
      s.delete_dir(path);
    } else if (!is_dir) {
      emit_delete_progress(app, delete_id, path);
      s.delete_file(path);
    } else {
      delete_sftp_dir_recursive(s, app, delete_id, path);
    }
  });
}

}  // namespace quarn::commands::sftp
