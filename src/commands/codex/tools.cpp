/*
 * Maps each bridge route name to a tool function and runs it on the request's JSON arguments. A
 * static table binds names to read-only tools, plan routes and refusal stubs. A mutex-guarded map
 * of test overrides is checked before that table by both is_bridge_tool and handle_bridge_tool.
 * Local paths go through open_allowed_local, and the checked handle, not the raw path, is what
 * gets listed, previewed, analyzed or scanned. Changes happen only through a create_*_plan route
 * followed by execute_plan, which finds the plan in CodexBridgeState.
 */
#include "commands/codex/tools.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands/codex/context.h"
#include "commands/codex/inspect.h"
#include "commands/codex/path_policy.h"
#include "commands/codex/plan_tools.h"
#include "commands/codex/project.h"
#include "commands/codex/masking/redact.h"
#include "commands/codex/reports.h"
#include "commands/codex/secret_scan.h"
#include "commands/codex/state.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "util/error.h"

namespace quarn::commands::codex {

namespace {

using BridgeTool = Json (*)(App& app, const Json& args);

// A member used only when it is a JSON string; anything else counts as absent.
std::optional<std::string> optional_text(const Json& args, const char* name) {
  // Non-object arguments (an array, string or null) give nullopt for every member, so callers
  // treat them as having no members at all.
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// `maxBytes` counts only as a non-negative whole JSON number.
uint64_t preview_limit(const Json& args) {
  if (args.is_object()) {
    auto it = args.find("maxBytes");
    // The unsigned test comes first so a large unsigned value is never read as int64. For example,
    // {"maxBytes": -5}, 12.5 or "100" all fall through to the default.
    if (it != args.end() && it->is_number_integer() && (it->is_number_unsigned() || it->get<int64_t>() >= 0)) {
      return it->get<uint64_t>();
    }
  }
  // The default cap when maxBytes is absent or unusable.
  return 80000;
}

// The bridge's own description; the same whatever it serves.
Json status_tool(App&, const Json&) {
  Json out = Json::object();
  out["bind"] = "127.0.0.1";
  out["name"] = "Quarn Codex bridge";
  out["ok"] = true;
  out["requiresToken"] = true;
  out["secretsExposed"] = false;
  return out;
}

Json active_context_tool(App& app, const Json&) {
  Json out = Json::object();
  // The context is read from the shared bridge state each time, so it reflects whatever was set
  // most recently.
  out["activeContext"] = to_json(app.state<CodexBridgeState>().active_context());
  out["note"] =
      "Bridge local file access is limited to the active Quarn local panel roots. Credentials are never included.";
  return out;
}

Json list_hostings_tool(App&, const Json&) {
  Json hostings = Json::array();
  for (const auto& summary : codex_list_hostings()) hostings.push_back(to_json(summary));
  Json out = Json::object();
  out["hostings"] = std::move(hostings);
  return out;
}

// The rows of a folder the agent named, read through the checked handle.
std::vector<models::FileItem> list_checked_folder(const LocalHandle& folder) {
  util::UniqueFd dir;
  try {
    // The check uses the stat taken when the handle was opened, so a non-folder fails with the
    // ENOTDIR text before any reopen.
    if (!S_ISDIR(folder.st.st_mode)) throw Error(os_error_text(ENOTDIR));
    // Reopens from the already-checked descriptor rather than by path, so the listing is of the
    // same object open_allowed_local approved.
    dir = reopen_handle(folder.fd.get(), O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  } catch (const Error& e) {
    // Both failures share the "Read local directory failed" prefix, with the inner text appended
    // by wrap_error.
    throw Error(wrap_error("Read local directory failed", e.text()));
  }
  return list_local_metadata_at(std::move(dir));
}

Json list_local_tool(App& app, const Json& args) {
  // The response echoes folder.path from the handle, not the raw argument.
  LocalHandle folder = open_allowed_local(app, string_arg(args, "path"));
  Json out = Json::object();
  out["items"] = models::to_json(list_checked_folder(folder));
  out["path"] = folder.path;
  return out;
}

Json list_remote_tool(App& app, const Json& args) {
  std::string hosting_id = string_arg(args, "hostingId");
  std::string path = string_arg(args, "path");
  Json out = Json::object();
  // Remote paths do not pass through the local root check. The hosting id and path go to
  // list_remote_metadata as given, and the path is echoed unchanged.
  out["items"] = models::to_json(list_remote_metadata(app, hosting_id, path));
  out["path"] = path;
  return out;
}

Json preview_tool(App& app, const Json& args) {
  LocalHandle file = open_allowed_local(app, string_arg(args, "path"));
  Json out = Json::object();
  out["path"] = file.path;
  // The byte cap comes from preview_limit, so a bad maxBytes silently becomes the default rather
  // than an error.
  out["preview"] = read_text_preview(file, preview_limit(args));
  return out;
}

Json compare_paths_tool(App& app, const Json& args) {
  std::string local_path = string_arg(args, "localPath");
  std::string remote_path = string_arg(args, "remotePath");
  std::string hosting_id = string_arg(args, "hostingId");
  // Only the local side is opened through the allowed-roots check. Both sides are compared by
  // metadata alone.
  auto local = list_checked_folder(open_allowed_local(app, local_path));
  auto remote = list_remote_metadata(app, hosting_id, remote_path);
  return compare_metadata(local, remote);
}

Json create_upload_plan_route(App& app, const Json& args) {
  std::string local_path = string_arg(args, "localPath");
  std::string remote_path = string_arg(args, "remotePath");
  // hostingId is optional here. A missing or non-string value reaches hosting_fallback as nullopt
  // together with the bridge state, which decides the hosting used.
  std::optional<std::string> hosting_id =
      hosting_fallback(app.state<CodexBridgeState>(), optional_text(args, "hostingId"));
  // The source is opened before any plan is made, so a path outside the allowed roots throws
  // before create_upload_plan_tool runs.
  LocalHandle source = open_allowed_local(app, local_path);
  return create_upload_plan_tool(app, source, remote_path, hosting_id);
}

Json create_sync_plan_route(App& app, const Json& args) {
  SyncPlanRequest request;
  request.local_path = string_arg(args, "localPath");
  request.remote_path = string_arg(args, "remotePath");
  request.hosting_id = string_arg(args, "hostingId");
  // The direction falls back to "localToRemote" when it is absent or not a string.
  request.direction = optional_text(args, "direction").value_or("localToRemote");
  if (args.is_object()) {
    auto it = args.find("includeDeletes");
    // Only a literal JSON true sets it; "true" or 1 leave it false. When args is not an object,
    // the SyncPlanRequest default stays.
    request.include_deletes = it != args.end() && it->is_boolean() && it->get<bool>();
  }
  return create_sync_plan_tool(app, request);
}

Json execute_plan_route(App& app, const Json& args) {
  std::string plan_id = string_arg(args, "planId");
  // get_pending_plan returns an optional value; an id with no pending plan throws below.
  std::optional<CodexPlan> plan = app.state<CodexBridgeState>().get_pending_plan(plan_id);
  if (!plan) throw Error("No prepared plan with this ID");
  // The plan is handed to the interface here rather than run by the bridge.
  return hand_plan_to_interface(app, *plan);
}

Json transfer_status_tool(App& app, const Json& args) {
  // A missing or non-string transferId is passed as nullopt.
  return transfer_status(app, optional_text(args, "transferId"));
}

Json cancel_transfer_tool(App& app, const Json& args) {
  return cancel_bridge_transfer(app, string_arg(args, "transferId"));
}

Json change_report_tool(App& app, const Json& args) {
  if (args.is_object()) {
    auto it = args.find("plan");
    // A `plan` key takes precedence over transferId, whatever its JSON type.
    if (it != args.end()) return change_report_for_plan_value(*it);
  }
  if (auto transfer_id = optional_text(args, "transferId")) {
    // The registry's optional result for this id goes to the report builder unchanged.
    return change_report_from_transfer(app.state<models::TransferRegistry>().get(*transfer_id));
  }
  // Reached when there is no `plan` key and transferId is absent or not a string.
  throw Error("Provide `plan` or `transferId` for change report.");
}

Json analyze_project_tool(App& app, const Json& args) {
  LocalHandle folder = open_allowed_local(app, string_arg(args, "path"));
  return analyze_project(folder);
}

Json detect_build_output_tool(App& app, const Json& args) {
  LocalHandle folder = open_allowed_local(app, string_arg(args, "path"));
  return detect_build_output(folder);
}

Json run_build_command_tool(App& app, const Json& args) {
  std::string command = string_arg(args, "command");
  // `workingDir` when the key is there (even holding no text), else `path`.
  const bool has_working_dir = args.is_object() && args.contains("workingDir");
  std::optional<std::string> folder = optional_text(args, has_working_dir ? "workingDir" : "path");
  // For example, {"workingDir": 5, "path": "site"} throws here because the present key wins, while
  // {"path": "site"} alone uses path.
  if (!folder) throw Error("Missing `workingDir`");
  return request_build(app, command, open_allowed_local(app, *folder));
}

// The log is optional and the App is not used.
Json explain_build_error_tool(App&, const Json& args) { return explain_build_error(optional_text(args, "log")); }

Json scan_for_secrets_tool(App& app, const Json& args) {
  LocalHandle target = open_allowed_local(app, string_arg(args, "path"));
  Json out = Json::object();
  out["findings"] = scan_for_secrets(target);
  out["path"] = target.path;
  return out;
}

// The agent may look, not touch: direct changes go through a plan the user
// confirms.
Json refused_tool(App&, const Json&) {
  // Every mutating route in the table maps here, so is_bridge_tool recognises those routes but
  // calling them always throws.
  throw Error("Direct mutation endpoints require a confirmed plan. Use create_*_plan then execute_plan.");
}

const std::map<std::string_view, BridgeTool>& tool_table() {
  // A function-local static, built once on the first call with thread-safe initialisation. The
  // string_view keys point at string literals, so they stay valid. "status" and "quarn_get_status"
  // both reach status_tool.
  static const std::map<std::string_view, BridgeTool> table = {
      {"status", status_tool},
      {"quarn_get_status", status_tool},
      {"quarn_get_active_context", active_context_tool},
      {"quarn_list_hostings", list_hostings_tool},
      {"quarn_list_local", list_local_tool},
      {"quarn_list_remote", list_remote_tool},
      {"quarn_read_text_file_preview", preview_tool},
      {"quarn_compare_paths", compare_paths_tool},
      {"quarn_create_upload_plan", create_upload_plan_route},
      {"quarn_create_sync_plan", create_sync_plan_route},
      {"quarn_execute_plan", execute_plan_route},
      {"quarn_get_transfer_status", transfer_status_tool},
      {"quarn_cancel_transfer", cancel_transfer_tool},
      {"quarn_get_change_report", change_report_tool},
      {"quarn_analyze_project", analyze_project_tool},
      {"quarn_detect_build_output", detect_build_output_tool},
      {"quarn_run_build_command", run_build_command_tool},
      {"quarn_explain_build_error", explain_build_error_tool},
      {"quarn_scan_for_secrets", scan_for_secrets_tool},
      {"quarn_upload_file", refused_tool},
      {"quarn_upload_dir", refused_tool},
      {"quarn_download_file", refused_tool},
      {"quarn_download_dir", refused_tool},
      {"quarn_rename", refused_tool},
      {"quarn_delete", refused_tool},
      {"quarn_mkdir", refused_tool},
  };
  return table;
}

// Guards the override map; all three public functions lock it.
std::mutex test_tools_mutex;
std::map<std::string, BridgeToolFn>& test_tools() {
  static std::map<std::string, BridgeToolFn> tools;
  return tools;
}

}  // namespace

void replace_bridge_tool_for_test(const std::string& tool, BridgeToolFn fn) {
  std::lock_guard<std::mutex> l(test_tools_mutex);
  // An empty fn erases the override, so the static table answers again.
  if (fn) {
    test_tools()[tool] = std::move(fn);
  } else {
    test_tools().erase(tool);
  }
}

bool is_bridge_tool(const std::string& tool) {
  {
    std::lock_guard<std::mutex> l(test_tools_mutex);
    // The lock is released before the static table lookup; that table never changes, so it needs
    // no lock.
    if (test_tools().count(tool)) return true;
  }
  return tool_table().count(tool) > 0;
}

Json handle_bridge_tool(App& app, const std::string& tool, const Json& args) {
  // The override is copied under the lock and called after release. An override can therefore call
  // is_bridge_tool or replace_bridge_tool_for_test without deadlocking, and a concurrent replace
  // cannot destroy the function while it runs.
  BridgeToolFn replaced;
  {
    std::lock_guard<std::mutex> l(test_tools_mutex);
    auto it = test_tools().find(tool);
    if (it != test_tools().end()) replaced = it->second;
  }
  if (replaced) return replaced(app, args);
  const auto& table = tool_table();
  auto it = table.find(tool);
  // Lookup is an exact, case-sensitive key match.
  if (it == table.end()) throw Error("Unknown Quarn bridge tool: " + tool);
  return it->second(app, args);
}

}  // namespace quarn::commands::codex
