#include "commands/codex/guarded_delete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "commands/codex/context.h"
#include "commands/codex/inspect.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "models/remote_path.h"
#include "platform/rename_noreplace.h"
#include "services/local/delete.h"
#include "services/sessions/with_remote.h"
#include "util/error.h"
#include "util/random.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

constexpr const char* kStagingPrefix = ".quarn-sync-";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::mutex hook_mutex;
std::function<void()> claim_hook;

void run_claim_hook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook = claim_hook;
  }
  if (hook) hook();
}

// "{a}/{b}", or `b` when `a` is empty.
std::string join_relative(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

// A local path below a canonical base folder.
std::string join_local(const std::string& base, const std::string& relative) {
  return !base.empty() && base.back() == '/' ? base + relative : base + "/" + relative;
}

DeleteOutcome delete_local(App& app, const std::string& x, const DeleteGuard& guard, const SyncBases& bases,
                           const std::string& name, const std::string& parent, const std::string& staging) {
  const std::string& relative = guard.relative_path;
  std::optional<util::UniqueFd> folder = local_parent(bases.local_base, relative);
  if (!folder) throw Error("Source directory disappeared");
  const int f = folder->get();
  if (::mkdirat(f, staging.c_str(), 0700) != 0) throw Error(last_os_error_text());
  util::UniqueFd held(::openat(f, staging.c_str(), kFolderFlags));
  if (!held) {
    std::string text = last_os_error_text();
    ::unlinkat(f, staging.c_str(), AT_REMOVEDIR);
    throw Error(text);
  }
  const int g = held.get();
  if (int err = platform::rename_noreplace_at(f, name.c_str(), g, name.c_str()); err != 0) {
    ::unlinkat(f, staging.c_str(), AT_REMOVEDIR);
    throw Error(format_text("Claim local file {}: {}", {x, platform::rename_noreplace_error_text(err)}));
  }

  const std::string staging_relative = join_relative(parent, staging);
  const std::string held_relative = staging_relative + "/" + name;
  const std::string held_full = join_local(bases.local_base, held_relative);
  try {
    run_claim_hook();
    if (!is_valid_utf8(held_relative)) throw Error("Invalid held path");
    // Read through the claim folder's own handle: what is hashed is the file
    // that was claimed, wherever its path leads by now.
    std::optional<SyncFileVersion> now = local_version_at(g, name, held_relative);
    if (!now || *now != guard.version) throw Error(format_text("File changed before deletion: {}", {x}));
    if (remote_probe(app, bases.hosting_id, bases.remote_base, relative)) {
      throw Error(format_text("Remote counterpart appeared: {}", {relative}));
    }
    if (!is_valid_utf8(held_full)) throw Error("Invalid held path");
    services::local::delete_paths_to_trash({}, std::nullopt, {held_full});
  } catch (...) {
    std::string failure = current_exception_text();
    int err = platform::rename_noreplace_at(g, name.c_str(), f, name.c_str());
    if (err != 0) {
      throw Error(format_text("{}. File retained at {}. Restore failed: {}",
                              {failure, held_full, platform::rename_noreplace_error_text(err)}));
    }
    ::unlinkat(f, staging.c_str(), AT_REMOVEDIR);
    throw Error(failure);
  }
  if (::unlinkat(f, staging.c_str(), AT_REMOVEDIR) != 0) {
    return {format_text("File moved to Trash. Remove empty staging directory {}: {}",
                        {join_local(bases.local_base, staging_relative), last_os_error_text()})};
  }
  return {};
}

// Deletes the held remote file through the hosting's open session.
void delete_held_remote(App& app, const std::string& hosting_id, const std::string& held) {
  models::validate_remote_delete_path(held);
  services::sessions::with_remote(app, hosting_id, [&](services::transfer::RemoteFiles& r) {
    if (r.capabilities().object_store) throw Error("Bunny Storage has no conditional file-only sync deletion");
    r.remove_file(held);
  });
}

// After a failure of a held remote file: only a rename that never replaces
// (SFTP) can give it back its name without the risk of replacing a file that
// appeared under that name. Answers the text the caller sees.
std::string restore_remote(App& app, const SyncBases& bases, const std::string& relative, const std::string& x,
                           const std::string& held, const std::string& failure) {
  bool never_replaces = false;
  try {
    never_replaces = services::sessions::with_remote(app, bases.hosting_id, [](services::transfer::RemoteFiles& r) {
      return r.capabilities().rename_never_replaces;
    });
  } catch (...) {
    return current_exception_text();
  }
  if (never_replaces) {
    try {
      if (!remote_probe(app, bases.hosting_id, bases.remote_base, relative)) {
        rename_remote_file(app, bases.hosting_id, held, x);
        return failure;
      }
    } catch (...) {
    }
  }
  return format_text("{}. Check retained remote file at {} before retrying.", {failure, held});
}

DeleteOutcome delete_remote(App& app, const std::string& x, const DeleteGuard& guard, const SyncBases& bases,
                            const std::string& parent, const std::string& staging) {
  const std::string& relative = guard.relative_path;
  const std::string held_relative = join_relative(parent, staging);
  if (!is_valid_utf8(held_relative)) throw Error("Invalid held path");
  const std::string held = models::join_remote_path(bases.remote_base, held_relative);
  if (remote_probe(app, bases.hosting_id, bases.remote_base, held_relative)) {
    throw Error("Temporary remote name already in use");
  }
  rename_remote_file(app, bases.hosting_id, x, held);
  try {
    run_claim_hook();
    std::optional<SyncFileVersion> now = remote_version(app, bases.hosting_id, bases.remote_base, held_relative);
    if (!now || *now != guard.version) throw Error(format_text("Remote file changed before deletion: {}", {x}));
    if (local_present(bases.local_base, relative)) {
      throw Error(format_text("Local counterpart appeared: {}", {relative}));
    }
    delete_held_remote(app, bases.hosting_id, held);
  } catch (...) {
    throw Error(restore_remote(app, bases, relative, x, held, current_exception_text()));
  }
  return {};
}

}  // namespace

void rename_remote_file(App& app, const std::string& hosting_id, const std::string& from, const std::string& to) {
  services::sessions::with_remote(app, hosting_id, [&](services::transfer::RemoteFiles& r) {
    if (!r.capabilities().rename) throw Error("File-only sync deletion is unavailable on Bunny Storage");
    r.rename(from, to);
  });
}

DeleteOutcome delete_verified(App& app, const CodexPlan& plan, const CodexPlanAction& action) {
  std::optional<std::string> x = delete_path(action);
  if (!x) throw Error("Unexpected delete action");
  auto found = plan.delete_guards.find(*x);
  if (found == plan.delete_guards.end()) throw Error("Delete was not prepared by Quarn");
  const DeleteGuard& guard = found->second;
  const bool local = action.action_type == "deleteLocalFile";

  if (guarded_version(app, plan, guard.relative_path, local) != guard.version) {
    throw Error(format_text("Delete target has changed: {}", {*x}));
  }
  SyncBases bases = sync_bases(plan);
  const std::string& relative = guard.relative_path;
  size_t slash = relative.rfind('/');
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.empty()) throw Error("Invalid delete target");
  std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  if (slash != std::string::npos && parent.empty()) throw Error("Invalid delete parent");
  const std::string staging = kStagingPrefix + new_uuid_v4();

  return local ? delete_local(app, *x, guard, bases, name, parent, staging)
               : delete_remote(app, *x, guard, bases, parent, staging);
}

void set_claim_hook_for_test(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hook_mutex);
  claim_hook = std::move(hook);
}

}  // namespace quarn::commands::codex
