#include "commands/codex/plan_tools.h"

#include <sys/stat.h>

#include <set>

#include "commands/codex/lookalike.h"
#include "commands/codex/masking/masking.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/planner.h"
#include "commands/codex/remote_targets.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/sessions/with_remote.h"
#include "util/error.h"
#include "util/poison.h"
#include "util/random.h"
#include "util/utf8.h"

namespace quarn::commands::codex {

namespace {

Json store_and_answer(App& app, const CodexPlan& plan) {
  if (!app.state<CodexBridgeState>().store_pending_plan(plan)) throw Error(kPoisonedLock);
  return to_json(plan);
}

constexpr const char* kNotLookedAt =
    "The hosting was not connected while planning: files already on the server will not be replaced.";

// Looks at what every upload would write to, through every folder from the
// remote folder down: a target that is a link or lies below one (or below a
// file, or is a folder) is left out with a risk note, a single file's
// upload to such a target is refused; every other target is recorded as
// listed (or absent) for the run to compare. Without an open session
// nothing is looked at, and the run never replaces a file. Then the names
// that look alike, among the plan's and against the folders listed.
void look_at_upload_targets(App& app, CodexPlan& plan, const std::string& folder, bool single_file) {
  plan.remote_folder = folder;
  std::vector<std::string> folder_names;
  const bool connected =
      plan.hosting_id &&
      services::sessions::open_session_endpoint(services::sessions::open_sessions(app), *plan.hosting_id);
  if (!connected) {
    if (plan.hosting_id && !plan.actions.empty()) plan.risks.push_back(kNotLookedAt);
  } else {
    RemoteTargets targets(app, *plan.hosting_id, folder);
    std::set<std::string> noted;
    auto note = [&](std::string risk) {
      if (noted.insert(risk).second) plan.risks.push_back(std::move(risk));
    };
    std::vector<CodexPlanAction> kept;
    for (auto& action : plan.actions) {
      const std::string& remote = *action.remote_path;
      RemoteTarget target;
      try {
        target = targets.find(remote);
      } catch (const services::transfer::ExistenceUnknown&) {
        // Never replaced as absent, nor counted new.
        note("Remote name the server cannot say is there or not excluded: " + remote);
        plan.upload_sources.erase(*action.local_path);
        continue;
      }
      const bool folder_there = target.entry && target.entry->is_directory;
      if (single_file && folder_there) throw Error("Upload target is a directory: " + remote);
      if (target.link) {
        note("Remote link or special file excluded: " + *target.link);
      } else if (target.file_in_way) {
        note("Remote file where a folder is needed excluded: " + *target.file_in_way);
      } else if (folder_there) {
        note("Remote folder where a file would go excluded: " + remote);
      } else {
        plan.remote_files[remote] = listed_file(target.entry);
        // Nothing there to replace: the single file's upload only adds it.
        if (single_file && !target.entry) {
          action.action_type = "uploadNewFile";
          action.destructive = false;
          action.reason = "Local file does not exist remotely.";
        }
        kept.push_back(std::move(action));
        continue;
      }
      plan.upload_sources.erase(*action.local_path);
    }
    plan.actions = std::move(kept);
    folder_names = targets.listed_names();
  }
  add_lookalikes(plan, folder_names);
}

// The hosting's identity and where its session is connected, taken once the
// upload plan is made, and what its uploads would replace.
Json store_upload_plan(App& app, CodexPlan plan, const std::string& folder, bool single_file) {
  if (plan.hosting_id) {
    plan.host_identity = hosting_identity(*plan.hosting_id);
    record_plan_session(app, plan);
  }
  look_at_upload_targets(app, plan, folder, single_file);
  return store_and_answer(app, plan);
}

// Every name of `path` below `folder` is one Quarn's own listings read back:
// a name they refuse (a control character, a backslash, bytes that are not
// UTF-8) would leave the folder unlistable once written. Refused with the
// name escaped.
void check_listable_names(const std::string& path, const std::string& folder) {
  std::optional<std::string> relative = relative_below(path, folder);
  if (!relative) return;
  std::string_view rest = *relative;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    bool listable = is_valid_utf8(name);
    if (listable) {
      try {
        models::validate_remote_name(name);
      } catch (const Error&) {
        listable = false;
      }
    }
    if (!listable) throw Error("Invalid remote entry name: " + escape_name_bytes(mask_name(name)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
}

// The remote path an upload writes to; a single file's target may not be the
// remote folder itself.
AdmittedRemotePath upload_target(App& app, const std::optional<std::string>& hosting_id,
                                 const std::string& remote_path, bool single_file) {
  AdmittedRemotePath target = admit_remote_target(app, hosting_id, remote_path);
  check_listable_names(target.path, target.folder);
  if (single_file && target.path == target.folder) {
    throw Error("Upload target is the remote folder itself: " + target.path + ". Name the file to write.");
  }
  return target;
}

}  // namespace

Json create_upload_plan_tool(App& app, const std::string& local_path, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id) {
  struct stat st {};
  const bool single_file = ::stat(local_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const AdmittedRemotePath target = upload_target(app, hosting_id, remote_path, single_file);
  return store_upload_plan(app, create_upload_plan(local_path, target.path, hosting_id), target.folder, single_file);
}

Json create_upload_plan_tool(App& app, const LocalHandle& source, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id) {
  const bool single_file = S_ISREG(source.st.st_mode);
  const AdmittedRemotePath target = upload_target(app, hosting_id, remote_path, single_file);
  return store_upload_plan(app, create_upload_plan(source, target.path, hosting_id), target.folder, single_file);
}

Json create_sync_plan_tool(App& app, const SyncPlanRequest& request) {
  struct stat st {};
  if (::lstat(request.local_path.c_str(), &st) != 0) {
    throw Error(wrap_error("Inspect sync root", last_os_error_text()));
  }
  if (!S_ISDIR(st.st_mode)) throw Error("Sync requires a local directory");
  LocalHandle root = open_allowed_local(app, request.local_path);
  if (!S_ISDIR(root.st.st_mode)) throw Error("Sync requires a local directory");
  const std::string local_root = root.path;
  const AdmittedRemotePath admitted = admit_remote_target(app, request.hosting_id, request.remote_path);
  const std::string& remote_root = admitted.path;
  validate_remote_base(remote_root);
  SyncDirection direction;
  if (request.direction == "localToRemote") {
    direction = SyncDirection::LocalToRemote;
  } else if (request.direction == "remoteToLocal") {
    direction = SyncDirection::RemoteToLocal;
  } else {
    throw Error("Unknown sync direction");
  }

  CodexPlan plan;
  plan.id = new_uuid_v4();
  plan.hosting_id = request.hosting_id;
  plan.local_base_path = local_root;
  plan.remote_base_path = remote_root;
  plan.remote_folder = admitted.folder;
  plan.host_identity = hosting_identity(request.hosting_id);
  record_plan_session(app, plan);
  plan.local_root_identity = RootIdentity{static_cast<uint64_t>(root.st.st_dev), static_cast<uint64_t>(root.st.st_ino)};

  std::vector<SyncEntry> local = collect_local_sync_entries_at(root, plan.risks);
  std::vector<SyncEntry> remote = collect_remote_sync_entries(app, request.hosting_id, admitted.folder, remote_root, local);
  decide_sync_actions(plan, direction, local, remote, request.include_deletes);
  attach_delete_guards(app, plan);
  // Both sides may have changed while they were walked and read.
  check_plan_host(app, plan);
  return store_and_answer(app, plan);
}

Json hand_plan_to_interface(App& app, const CodexPlan& plan) {
  emit_pending_plan(app, plan);
  Json out = Json::object();
  out["changeReport"] = change_report_from_plan(plan, false);
  out["executed"] = false;
  out["note"] = "Plan was handed to Quarn UI. Confirm it in Quarn before any mutation runs.";
  out["planId"] = plan.id;
  out["status"] = "requiresUiConfirmation";
  return out;
}

Json change_report_for_plan_value(const Json& plan) {
  return change_report_from_plan(plan_from_json(plan), false);
}

}  // namespace quarn::commands::codex
