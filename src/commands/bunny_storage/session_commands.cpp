/*
 * Implements the Bunny Storage commands other than transfers on top of a per-app map of sessions
 * keyed by hosting id. get_session copies a session out under the lock and requests run on that
 * copy, so the lock is held only for lookups, inserts and erases. Connect resolves the access key,
 * either as sent or as saved for a matching profile, tests the connection, and only then stores
 * the session, replacing any earlier one. Delete confirms the target's presence and type by
 * listing its parent before sending the single removal request.
 */
#include "commands/bunny_storage/session_commands.h"

#include "commands/common/remote_ops.h"
#include "models/hosting.h"
#include "models/remote_path.h"
#include "services/config_store.h"
#include "services/sessions/bunny_storage_state.h"
#include "util/error.h"
#include "util/utf8.h"

namespace quarn::commands::bunny_storage {

using services::BunnyStorageSession;
using services::sessions::BunnyStorageState;

namespace {

BunnyStorageState& state_of(App& app) { return app.state<BunnyStorageState>(); }

// Where the interface connects a saved profile: its host, or the main
// endpoint without one, and its zone, or its user name without one.
bool profile_names(const models::HostingConfig& p, const std::string& endpoint, const std::string& zone) {
  // A profile of any other protocol never matches, so its saved password is never offered here.
  if (p.protocol != models::Protocol::BunnyStorage) return false;
  // A missing or empty storage_zone_name falls back to the profile's username.
  const std::string& profile_zone =
      p.storage_zone_name && !p.storage_zone_name->empty() ? *p.storage_zone_name : p.username;
  // Both sides go through the same normalisers, so only normalised differences in endpoint and
  // zone count.
  return services::normalize_bunny_endpoint(p.host) == services::normalize_bunny_endpoint(endpoint) &&
         services::normalize_bunny_zone(profile_zone) == services::normalize_bunny_zone(zone);
}

}  // namespace

BunnyStorageSession get_session(App& app, const std::string& hosting_id) {
  std::optional<BunnyStorageSession> found = services::sessions::copy_session(state_of(app), hosting_id);
  // Thrown only once the lock is released: a failure inside would poison it.
  if (!found) throw Error("Not connected");
  return std::move(*found);
}

std::string resolve_access_key(const std::string& hosting_id, const std::string& access_key,
                               const std::string& endpoint, const std::string& storage_zone_name) {
  if (!access_key.empty()) return access_key;
  // The saved password is returned only when the predicate accepts the profile stored under this
  // hosting id.
  auto saved = services::config_store::load_hosting_password_if(
      hosting_id, [&](const models::HostingConfig& p) { return profile_names(p, endpoint, storage_zone_name); });
  if (!saved) throw Error("Bunny Storage access key is not configured.");
  return *saved;
}

// Walks the '/'-separated pieces and keeps the last one that is neither empty nor ".". For
// example, "dir/sub/" gives "sub" and "dir/./" gives "dir".
std::string path_label(const std::string& path) {
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Falls back to the whole path when no piece qualifies (as for "/" or "") or when the last piece
  // is "..", as in "a/..".
  if (last.empty() || last == "..") return utf8_lossy(path);
  return utf8_lossy(last);
}

void bunny_storage_connect(App& app, const std::string& hosting_id, const std::string& endpoint,
                           const std::string& storage_zone_name, const std::string& access_key) {
  std::string key = resolve_access_key(hosting_id, access_key, endpoint, storage_zone_name);
  BunnyStorageSession session = BunnyStorageSession::create(endpoint, storage_zone_name, std::move(key));
  // The test runs before the lock is taken, so a failed test leaves any existing session for the
  // hosting untouched.
  session.test_connection();
  auto guard = state_of(app).sessions.lock();  // a poisoned lock drops the new session
  // A second connect for the same hosting id replaces the stored session.
  guard->insert_or_assign(hosting_id, std::move(session));
}

void bunny_storage_test_connection(const std::string& endpoint, const std::string& storage_zone_name,
                                   const std::string& access_key) {
  // The test session is thrown away afterwards and never stored.
  BunnyStorageSession::create(endpoint, storage_zone_name, access_key).test_connection();
}

std::vector<models::FileItem> bunny_storage_list(App& app, const std::string& hosting_id, const std::string& path) {
  return get_session(app, hosting_id).list_dir(path);
}

void bunny_storage_mkdir(App& app, const std::string& hosting_id, const std::string& path) {
  common::validate_remote_operation_path(path);
  BunnyStorageSession session = get_session(app, hosting_id);
  // An existing entry at the path is an error, not a no-op.
  if (session.exists(path)) throw Error("Folder already exists: " + path);
  session.mkdir(path);
}

void bunny_storage_delete(App& app, const std::string& hosting_id, const std::string& path, bool is_dir,
                          const std::optional<std::string>& delete_id, bool empty_only) {
  models::validate_remote_delete_path(path);
  // empty_only is always rejected, before the session is even looked up.
  if (empty_only) {
    throw Error("Bunny Storage cannot remove a directory conditionally. The source directory was kept.");
  }
  BunnyStorageSession session = get_session(app, hosting_id);
  // Progress is emitted once before the request and once after it succeeds.
  common::emit_delete_progress(app, delete_id, path);
  const std::string name = services::basename(path);
  const models::FileItem* target = nullptr;
  // The parent is listed and the first row whose name matches the basename exactly is taken.
  auto siblings = session.list_dir(services::parent_remote_path(path));
  for (const auto& row : siblings) {
    if (row.name == name) {
      // `target` points into `siblings`, which lives until the function returns.
      target = &row;
      break;
    }
  }
  if (!target) throw Error("Delete target disappeared: " + path);
  // An entry that exists but is now the other kind (file versus folder) is refused rather than
  // deleted.
  if (target->is_directory != is_dir) throw Error("Delete target changed type: " + path);
  // One request removes a folder with everything in it.
  session.delete_object(path, is_dir);
  common::emit_delete_progress(app, delete_id, path);
}

void bunny_storage_disconnect(App& app, const std::string& hosting_id) {
  // Erasing a hosting id that is not connected does nothing.
  auto guard = state_of(app).sessions.lock();
  guard->erase(hosting_id);
}

}  // namespace quarn::commands::bunny_storage
