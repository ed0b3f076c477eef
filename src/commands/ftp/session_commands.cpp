#include "commands/ftp/session_commands.h"

#include "commands/ftp/state.h"
#include "models/remote_path.h"
#include "models/transfer.h"
#include "services/credential_store.h"

namespace quarn::commands::ftp {

namespace {

FtpState& state_of(App& app) { return app.state<FtpState>(); }

// The last non-empty component of a path split at '/'.
std::string item_name(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  size_t start = path.rfind('/', end == 0 ? 0 : end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  if (end <= start) return "";
  return path.substr(start, end - start);
}

// The folder that holds the path's last component ("/" at the top).
std::string parent_of(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "/";
  std::string_view parent = p.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return std::string(parent);
}

}  // namespace

void validate_remote_operation_path(const std::string& path) {
  std::string_view t = path;
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  auto refuse = [&] { throw Error("Invalid remote path: " + path); };
  if (t.empty()) refuse();
  size_t start = 0;
  while (true) {
    size_t slash = t.find('/', start);
    std::string_view comp = t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp.empty() || comp == "." || comp == "..") refuse();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

void emit_delete_progress(App& app, const std::optional<std::string>& delete_id, const std::string& path) {
  if (!delete_id) return;
  Json payload = Json::object();
  payload["deleteId"] = *delete_id;
  payload["path"] = path;
  payload["itemName"] = item_name(path);
  try {
    app.emit("delete-progress", payload);
  } catch (const std::exception&) {
  }
}

void ftp_connect(App& app, const std::string& hosting_id, const std::string& host, uint16_t port,
                 const std::string& username, const std::string& password, bool use_tls) {
  std::string secret = password;
  if (secret.empty()) {
    auto saved = services::credential_store::load_matching_hosting_password(hosting_id, host, port, username);
    if (!saved) throw Error("Password is not configured.");
    secret = *saved;
  }
  std::shared_ptr<services::FtpSession> session = services::FtpSession::connect(host, port, username, secret, use_tls);
  std::shared_ptr<services::FtpSession> replaced;
  {
    std::optional<Poisonable<std::map<std::string, std::shared_ptr<services::FtpSession>>>::Guard> guard;
    try {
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
    session->list_dir("/");
  } catch (const Error&) {
    session->close();
    throw;
  }
  try {
    session->disconnect();
  } catch (const Error&) {
  }
  session->close();
}

void ftp_disconnect(App& app, const std::string& hosting_id) {
  auto guard = state_of(app).sessions.lock();
  auto it = guard->find(hosting_id);
  if (it == guard->end()) return;
  std::shared_ptr<services::FtpSession> session = std::move(it->second);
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
    if (s.exists(path)) throw Error("Folder already exists: " + path);
    s.mkdir(path);
  });
}

void ftp_rename(App& app, const std::string& hosting_id, const std::string& from, const std::string& to) {
  validate_remote_operation_path(from);
  validate_remote_operation_path(to);
  with_session(state_of(app), hosting_id, [&](services::FtpSession& s) {
    if (s.exists(to)) throw Error("Rename target already exists: " + to);
    s.rename(from, to);
  });
}

void delete_ftp_dir_recursive(services::FtpSession& session, App& app, const std::optional<std::string>& delete_id,
                              const std::string& path) {
  const std::string name = item_name(path);
  {
    auto siblings = session.list_dir_strict(parent_of(path));
    const models::FileItem* found = nullptr;
    for (const auto& row : siblings) {
      if (row.name == name) {
        found = &row;
        break;
      }
    }
    if (!found) throw Error("Cannot verify directory " + path);
    if (!(found->is_directory && found->is_symlink == std::optional<bool>(false))) {
      throw Error("Cannot safely verify directory type: " + path);
    }
  }
  emit_delete_progress(app, delete_id, path);
  auto entries = session.list_dir_strict(path);
  std::string base = path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (const auto& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    models::validate_remote_name(entry.name);
    std::string child = base + "/" + entry.name;
    if (entry.is_directory) {
      delete_ftp_dir_recursive(session, app, delete_id, child);
    } else {
      emit_delete_progress(app, delete_id, child);
      session.delete_file(child);
    }
  }
  emit_delete_progress(app, delete_id, path);
  session.delete_dir(path);
}

void ftp_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                const std::optional<std::string>& delete_id, bool empty_only) {
  models::validate_remote_delete_path(path);
  with_session(state_of(app), hosting_id, [&](services::FtpSession& s) {
    if (empty_only) {
      if (!is_dir) throw Error("Expected a directory");
      s.delete_dir(path);
      return;
    }
    if (!is_dir) {
      emit_delete_progress(app, delete_id, path);
      s.delete_file(path);
      return;
    }
    delete_ftp_dir_recursive(s, app, delete_id, path);
  });
}

}  // namespace quarn::commands::ftp
