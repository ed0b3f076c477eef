#include "commands/codex/execute.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "commands/codex/context.h"
#include "commands/codex/guarded_delete.h"
#include "commands/codex/inspect.h"
#include "commands/codex/lookalike.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/planner.h"
#include "commands/codex/redact.h"
#include "commands/codex/remote_targets.h"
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

// The folder every listing of a run starts from (see CodexPlan).
std::string listing_start(const CodexPlan& plan) { return plan.remote_folder.value_or("/"); }

// What an upload is about to write to, looked at right before: no link or
// special entry at it or on the way below the plan's remote folder, no
// folder, and the very file the plan recorded (or still none).
void check_upload_target(App& app, const CodexPlan& plan, const std::string& remote) {
  RemoteTarget target = RemoteTargets(app, *plan.hosting_id, listing_start(plan)).find(remote);
  if (target.link) throw Error("Refusing to write through a remote link: " + *target.link);
  if (target.file_in_way) throw Error("Remote folder on the way is now a file: " + *target.file_in_way);
  if (target.entry && target.entry->is_directory) throw Error("Upload target is now a directory: " + remote);
  auto recorded = plan.remote_files.find(remote);
  if (recorded == plan.remote_files.end()) {
    if (target.entry) {
      throw Error(format_text(
          "{} exists on the server, which was not looked at when the plan was made. Create a new plan while the "
          "hosting is connected.",
          {remote}));
    }
    return;
  }
  if (!recorded->second.present && target.entry) throw Error(appeared_on_server(remote));
  if (recorded->second.present && listed_file(target.entry) != recorded->second) {
    throw Error(changed_on_server(remote));
  }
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
  // A file the plan saw on the server may be replaced; where it saw none (or
  // did not look), an existing one is not.
  auto recorded = plan.remote_files.find(remote);
  const bool replace = recorded != plan.remote_files.end() && recorded->second.present;
  check_upload_target(app, plan, remote);
  // The adapter reads the descriptor that was checked, never the path again,
  // and writes only while the session is still connected to the plan's server.
  try {
    remote_upload_file(
        app, *plan.hosting_id, "/proc/self/fd/" + std::to_string(file.get()), remote,
        [&](const services::sessions::SessionEndpoint& live) {
          if (!same_session(plan, live)) throw Error(kOtherServer);
        },
        replace);
  } catch (const Error& e) {
    // A file the listing left out (a hidden name) that the path itself
    // shows, where the plan saw none.
    const bool seen_absent = recorded != plan.remote_files.end() && !recorded->second.present;
    if (seen_absent && e.text() == "Destination already exists: " + remote) throw Error(appeared_on_server(remote));
    throw;
  }
  struct stat after {};
  if (::fstat(file.get(), &after) != 0 || planned_file(after) != planned->second) {
    throw Error(format_text("Upload source changed while it was sent: {}", {local}));
  }
}

// The local file a download would replace is still the one the plan saw (or
// still none).
void check_download_target(const CodexPlan& plan, const std::string& local, const std::string& target) {
  auto recorded = plan.download_targets.find(local);
  if (recorded == plan.download_targets.end()) return;
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw Error(last_os_error_text());
  if (!recorded->second) {
    if (exists) throw Error(format_text("Local file appeared after approval: {}. Create a new plan.", {local}));
    return;
  }
  if (!exists || !S_ISREG(st.st_mode) || planned_file(st) != *recorded->second) {
    throw Error(format_text("Local file changed after approval: {}. Create a new plan.", {local}));
  }
}

void run_download(App& app, const CodexPlan& plan, const CodexPlanAction& action) {
  if (!action.remote_path) throw Error("Download action is missing remotePath");
  if (!action.local_path) throw Error("Download action is missing localPath");
  const std::string& remote = *action.remote_path;
  const std::string& local = *action.local_path;
  std::string target = resolve_allowed_local_path_for_write(app, local);
  check_download_target(plan, local, target);
  auto recorded = plan.remote_files.find(remote);
  auto local_recorded = plan.download_targets.find(local);
  // A file the plan saw here may be replaced; where it saw none, a file that
  // appears meanwhile is never replaced.
  const bool replace = local_recorded == plan.download_targets.end() || local_recorded->second.has_value();
  RemoteTarget source = RemoteTargets(app, *plan.hosting_id, listing_start(plan)).find(remote);
  if (source.link) throw Error("Refusing to read through a remote link: " + *source.link);
  if (!source.entry || source.entry->is_directory) throw Error("Download source is no longer a regular file: " + remote);
  if (recorded != plan.remote_files.end() && listed_file(source.entry) != recorded->second) {
    throw Error(changed_on_server(remote));
  }
  RemoteDownload download;
  download.allow_replace = replace;
  // Once more as the download begins, its session held.
  download.check = [&] { check_download_target(plan, local, target); };
  if (recorded != plan.remote_files.end()) download.expected_size = recorded->second.size;
  download.changed_text = changed_on_server(remote);
  remote_download_file(app, *plan.hosting_id, remote, target, download);
}

}  // namespace

std::optional<std::string> remote_parent_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(path.substr(0, slash));
}

void remote_upload_file(App& app, const std::string& hosting_id, const std::string& local_path,
                        const std::string& remote_path, const SessionCheck& check, bool allow_replace) {
  auto ignore = [](uint64_t, uint64_t) {};
  std::optional<std::string> parent = remote_parent_path(remote_path);
  services::sessions::with_remote_endpoint_files(
      services::sessions::open_sessions(app), hosting_id,
      [&](services::transfer::RemoteFiles& r, const services::sessions::SessionEndpoint& endpoint) {
        if (check) check(endpoint);
        if (parent) r.mkdir_p(*parent);
        r.upload(local_path, remote_path, ignore, nullptr, allow_replace);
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
  const std::vector<std::string> delete_paths = collect_delete_paths(plan.actions);
  result["deletePaths"] = delete_paths;
  // The names to delete that a person could take for one another.
  result["deleteRisks"] = lookalike_risks(last_names(delete_paths), {});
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
