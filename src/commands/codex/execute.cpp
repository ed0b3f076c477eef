#include "commands/codex/execute.h"

#include <sys/stat.h>

#include <map>

#include "commands/codex/context.h"
#include "commands/codex/guarded_delete.h"
#include "commands/codex/inspect.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/planner.h"
#include "commands/codex/redact.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "services/sessions/with_remote.h"
#include "util/error.h"

namespace quarn::commands::codex {

namespace {

constexpr const char* kActionTool = "quarn_execute_plan_action";

enum class ActionClass { Upload, Download, Skip, Delete, Unsupported };

ActionClass class_of(const std::string& type) {
  static const std::map<std::string, ActionClass, std::less<>> classes = {
      {"uploadFile", ActionClass::Upload},         {"uploadNewFile", ActionClass::Upload},
      {"uploadChangedFile", ActionClass::Upload},  {"downloadFile", ActionClass::Download},
      {"downloadNewFile", ActionClass::Download},  {"downloadChangedFile", ActionClass::Download},
      {"skipSameFile", ActionClass::Skip},         {"localOnlyFile", ActionClass::Skip},
      {"remoteOnlyFile", ActionClass::Skip},       {"deleteLocalFile", ActionClass::Delete},
      {"deleteRemoteFile", ActionClass::Delete},
  };
  auto it = classes.find(type);
  return it == classes.end() ? ActionClass::Unsupported : it->second;
}

// An object whose members are in ascending byte order of their keys.
Json key_sorted(const Json& object) {
  std::map<std::string, Json> members;
  for (auto it = object.begin(); it != object.end(); ++it) members[it.key()] = it.value();
  Json out = Json::object();
  for (auto& [key, value] : members) out[key] = std::move(value);
  return out;
}

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string without_outer_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

void run_upload(App& app, const CodexPlan& plan, const CodexPlanAction& action) {
  if (!action.local_path) throw Error("Upload action is missing localPath");
  if (!action.remote_path) throw Error("Upload action is missing remotePath");
  const std::string& local = *action.local_path;
  const std::string& remote = *action.remote_path;
  LocalHandle source = open_allowed_local(app, local);
  if (!same_components(source.path, local)) throw Error("Upload source changed type: " + local);
  if (!S_ISREG(source.st.st_mode)) throw Error("Upload source changed type: " + local);
  // Only the very file the user was shown is sent: a file replaced, rewritten
  // or touched since, or one that gained a hard link, is refused.
  auto planned = plan.upload_sources.find(local);
  if (planned == plan.upload_sources.end() || planned->second != planned_file(source.st) ||
      source.st.st_nlink > 1) {
    throw Error(format_text("Upload source changed since the plan was prepared: {}. Create a new plan.", {local}));
  }
  util::UniqueFd file = open_checked_regular(source);
  if (plan.kind != kUploadPlan) {
    auto entry = remote_probe(app, *plan.hosting_id, "/", without_outer_slashes(remote));
    if (entry && entry->is_directory) throw Error("Upload target is now a directory: " + remote);
  }
  // The adapter reads the descriptor that was checked, never the path again,
  // and writes only while the session is still connected to the plan's server.
  remote_upload_file(app, *plan.hosting_id, "/proc/self/fd/" + std::to_string(file.get()), remote,
                     [&](const services::sessions::SessionEndpoint& live) {
                       if (!same_session(plan, live)) throw Error(kOtherServer);
                     });
  struct stat after {};
  if (::fstat(file.get(), &after) != 0 || planned_file(after) != planned->second) {
    throw Error(format_text("Upload source changed while it was sent: {}", {local}));
  }
}

void run_download(App& app, const CodexPlan& plan, const CodexPlanAction& action) {
  if (!action.remote_path) throw Error("Download action is missing remotePath");
  if (!action.local_path) throw Error("Download action is missing localPath");
  const std::string& remote = *action.remote_path;
  std::string target = resolve_allowed_local_path_for_write(app, *action.local_path);
  auto entry = remote_probe(app, *plan.hosting_id, "/", without_outer_slashes(remote));
  if (!entry || entry->is_directory) throw Error("Download source is no longer a regular file: " + remote);
  remote_download_file(app, *plan.hosting_id, remote, target);
}

}  // namespace

std::optional<std::string> remote_parent_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

void remote_upload_file(App& app, const std::string& hosting_id, const std::string& local_path,
                        const std::string& remote_path, const SessionCheck& check) {
  auto ignore = [](uint64_t, uint64_t) {};
  std::optional<std::string> parent = remote_parent_path(remote_path);
  services::sessions::with_remote_endpoint_files(
      services::sessions::open_sessions(app), hosting_id,
      [&](services::transfer::RemoteFiles& r, const services::sessions::SessionEndpoint& endpoint) {
        if (check) check(endpoint);
        if (parent) r.mkdir_p(*parent);
        r.upload(local_path, remote_path, ignore, nullptr, true);
      });
}

Json execute_plan(App& app, const CodexPlan& plan, bool delete_phase) {
  if (!plan.hosting_id) throw Error("Plan is missing hostingId");
  uint64_t executed = 0, skipped = 0, failed = 0;
  Json errors = Json::array();
  Json notes = Json::array();
  for (const CodexPlanAction& action : plan.actions) {
    // Only a delete action that names its file waits for the second phase.
    if (delete_path(action).has_value() != delete_phase) continue;
    std::optional<std::string> failure;
    bool skip = false;
    try {
      check_plan_host(app, plan);
      switch (class_of(action.action_type)) {
        case ActionClass::Upload: run_upload(app, plan, action); break;
        case ActionClass::Download: run_download(app, plan, action); break;
        case ActionClass::Skip: skip = true; break;
        case ActionClass::Delete:
          if (auto note = delete_verified(app, plan, action).note) notes.push_back(redact_text(*note));
          break;
        case ActionClass::Unsupported: throw Error("Unsupported prepared action: " + action.action_type);
      }
    } catch (...) {
      failure = current_exception_text();
    }
    if (!failure && skip) {
      ++skipped;
      continue;
    }
    if (!failure) {
      ++executed;
      audit(kActionTool, true, std::nullopt);
      continue;
    }
    ++failed;
    audit(kActionTool, false, failure);
    Json entry = Json::object();
    entry["actionType"] = action.action_type;
    entry["error"] = redact_text(*failure);
    entry["localPath"] = text_or_null(action.local_path);
    entry["remotePath"] = text_or_null(action.remote_path);
    errors.push_back(std::move(entry));
    if (delete_phase) break;
  }
  Json out = Json::object();
  out["changeReport"] = change_report_from_plan(plan, true);
  out["errors"] = std::move(errors);
  out["executed"] = true;
  out["executedActions"] = executed;
  out["failedActions"] = failed;
  // A delete whose file reached the Trash but left its empty claim folder
  // behind counts as done; what is left is said here.
  if (!notes.empty()) out["notes"] = std::move(notes);
  out["planId"] = plan.id;
  out["skippedActions"] = skipped;
  out["status"] = failed == 0 ? "done" : "partial";
  return out;
}

Json finish_approved_transfers(CodexBridgeState& state, CodexPlan plan, Json result,
                               CodexBridgeState::Clock::time_point now) {
  if (result["status"] != "done" || result["failedActions"] != 0 || plan.delete_guards.empty()) return result;
  Json paths = Json::array();
  for (const auto& path : collect_delete_paths(plan.actions)) paths.push_back(path);
  result["deletePaths"] = std::move(paths);
  result["deleteSide"] = plan.kind == kSyncRemoteToLocal ? "local" : "remote";
  result["hostingAddress"] =
      plan.session ? Json(services::sessions::endpoint_address(*plan.session)) : Json(nullptr);
  result["hostingId"] = text_or_null(plan.hosting_id);
  result["hostingName"] = text_or_null(plan.hosting_name);
  try {
    result["deleteApprovalId"] = state.store_deletion_approval_at(std::move(plan), now);
    result["status"] = "requiresDeleteConfirmation";
  } catch (const Error& e) {
    // The transfers are done but the deletes cannot wait for their approval:
    // say so instead of dropping them, so the user knows they did not run.
    std::string text = "Delete approval could not be stored: " + e.text();
    audit(kActionTool, false, text);
    result["deleteApprovalError"] = text;
    result["status"] = "partial";
  }
  return key_sorted(result);
}

Json codex_execute_pending_plan(App& app, const std::string& plan_id, bool dismiss) {
  return codex_execute_pending_plan_at(app, plan_id, dismiss, CodexBridgeState::Clock::now());
}

Json codex_execute_pending_plan_at(App& app, const std::string& plan_id, bool dismiss,
                                   CodexBridgeState::Clock::time_point now) {
  const auto started = CodexBridgeState::Clock::now();
  auto& state = app.state<CodexBridgeState>();
  if (dismiss) {
    (void)state.take_deletion_approval_at(plan_id, now);
    Json out = Json::object();
    out["errors"] = Json::array();
    out["executedActions"] = 0;
    out["failedActions"] = 0;
    out["status"] = "cancelled";
    return out;
  }
  if (std::optional<CodexPlan> approved = state.take_deletion_approval_at(plan_id, now)) {
    check_plan_host(app, *approved);
    for (const CodexPlanAction& action : approved->actions) {
      std::optional<std::string> path = delete_path(action);
      if (!path) continue;
      auto guard = approved->delete_guards.find(*path);
      if (guard == approved->delete_guards.end()) throw Error("Missing deletion evidence");
      bool local = action.action_type == "deleteLocalFile";
      if (guarded_version(app, *approved, guard->second.relative_path, local) != guard->second.version) {
        throw Error(format_text("File changed since approval was requested: {}. Create a new plan.", {*path}));
      }
    }
    return execute_plan(app, *approved, true);
  }
  std::optional<CodexPlan> plan = state.take_pending_plan(plan_id);
  if (!plan) throw Error("Plan or approval not found, expired or already used");
  check_plan_host(app, *plan);
  Json result = execute_plan(app, *plan, false);
  // The approval's lifetime counts from the end of the first phase.
  auto finished = now + (CodexBridgeState::Clock::now() - started);
  return finish_approved_transfers(state, std::move(*plan), std::move(result), finished);
}

}  // namespace quarn::commands::codex
