#include "commands/codex/plan_tools.h"

#include <sys/stat.h>

#include "commands/codex/path_policy.h"
#include "commands/codex/planner.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "util/error.h"
#include "util/poison.h"
#include "util/random.h"

namespace quarn::commands::codex {

namespace {

Json store_and_answer(App& app, const CodexPlan& plan) {
  if (!app.state<CodexBridgeState>().store_pending_plan(plan)) throw Error(kPoisonedLock);
  return to_json(plan);
}

}  // namespace

namespace {

// The hosting's identity and where its session is connected, taken once the
// upload plan is made.
Json store_upload_plan(App& app, CodexPlan plan) {
  if (plan.hosting_id) {
    plan.host_identity = hosting_identity(*plan.hosting_id);
    record_plan_session(app, plan);
  }
  return store_and_answer(app, plan);
}

}  // namespace

Json create_upload_plan_tool(App& app, const std::string& local_path, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id) {
  const std::string target = admit_remote_path(app, hosting_id, remote_path);
  return store_upload_plan(app, create_upload_plan(local_path, target, hosting_id));
}

Json create_upload_plan_tool(App& app, const LocalHandle& source, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id) {
  const std::string target = admit_remote_path(app, hosting_id, remote_path);
  return store_upload_plan(app, create_upload_plan(source, target, hosting_id));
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
  const std::string remote_root = admit_remote_path(app, request.hosting_id, request.remote_path);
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
  plan.host_identity = hosting_identity(request.hosting_id);
  record_plan_session(app, plan);
  plan.local_root_identity = RootIdentity{static_cast<uint64_t>(root.st.st_dev), static_cast<uint64_t>(root.st.st_ino)};

  std::vector<SyncEntry> local = collect_local_sync_entries_at(root, plan.risks);
  std::vector<SyncEntry> remote = collect_remote_sync_entries(app, request.hosting_id, remote_root);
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
