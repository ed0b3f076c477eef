#include "commands/codex/plan.h"

#include <array>

#include "lib/app.h"
#include "models/file_item.h"
#include "util/error.h"
#include "util/json_fields.h"

namespace quarn::commands::codex {

namespace {

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> optional_string(const Json* field) {
  if (!field || field->is_null()) return std::nullopt;
  return read_string(*field);
}

}  // namespace

Json to_json(const CodexPlanAction& action) {
  Json out = Json::object();
  out["actionType"] = action.action_type;
  out["localPath"] = text_or_null(action.local_path);
  out["remotePath"] = text_or_null(action.remote_path);
  out["size"] = action.size ? Json(*action.size) : Json(nullptr);
  out["destructive"] = action.destructive;
  if (action.reason) out["reason"] = *action.reason;
  return out;
}

Json to_json(const CodexPlan& plan) {
  Json out = Json::object();
  out["id"] = plan.id;
  out["kind"] = plan.kind;
  out["hostingId"] = text_or_null(plan.hosting_id);
  out["localBasePath"] = text_or_null(plan.local_base_path);
  out["remoteBasePath"] = text_or_null(plan.remote_base_path);
  Json actions = Json::array();
  for (const auto& action : plan.actions) actions.push_back(to_json(action));
  out["actions"] = std::move(actions);
  out["risks"] = plan.risks;
  out["requiresConfirmation"] = plan.requires_confirmation;
  return out;
}

CodexPlanAction plan_action_from_json(const Json& value) {
  auto f = read_fields<6>(value, {"actionType", "localPath", "remotePath", "size", "destructive", "reason"},
                          "struct CodexPlanAction");
  CodexPlanAction action;
  action.action_type = read_string(need(f[0], "actionType"));
  action.local_path = optional_string(f[1]);
  action.remote_path = optional_string(f[2]);
  if (f[3] && !f[3]->is_null()) action.size = read_u64(*f[3]);
  action.destructive = read_bool(need(f[4], "destructive"));
  action.reason = optional_string(f[5]);
  return action;
}

CodexPlan plan_from_json(const Json& value) {
  auto f = read_fields<8>(value,
                          {"id", "kind", "hostingId", "localBasePath", "remoteBasePath", "actions", "risks",
                           "requiresConfirmation"},
                          "struct CodexPlan");
  CodexPlan plan;
  plan.id = read_string(need(f[0], "id"));
  plan.kind = read_string(need(f[1], "kind"));
  plan.hosting_id = optional_string(f[2]);
  plan.local_base_path = optional_string(f[3]);
  plan.remote_base_path = optional_string(f[4]);
  const Json& actions = need(f[5], "actions");
  if (!actions.is_array()) throw Error(invalid_type_text(actions, "a sequence"));
  for (const auto& action : actions) plan.actions.push_back(plan_action_from_json(action));
  plan.risks = read_string_array(need(f[6], "risks"));
  plan.requires_confirmation = read_bool(need(f[7], "requiresConfirmation"));
  return plan;
}

std::optional<std::string> delete_path(const CodexPlanAction& action) {
  if (action.action_type == "deleteRemoteFile") return action.remote_path;
  if (action.action_type == "deleteLocalFile") return action.local_path;
  return std::nullopt;
}

std::vector<std::string> collect_delete_paths(const std::vector<CodexPlanAction>& actions) {
  std::vector<std::string> out;
  for (const auto& action : actions) {
    if (auto path = delete_path(action)) out.push_back(*path);
  }
  return out;
}

Json change_report_from_plan(const CodexPlan& plan, bool executed) {
  std::map<std::string, uint64_t> counts;
  uint64_t total_bytes = 0;
  uint64_t destructive = 0;
  bool remote_delete = false, local_delete = false;
  for (const auto& action : plan.actions) {
    ++counts[action.action_type];
    if (action.size) total_bytes += *action.size;
    if (action.destructive) ++destructive;
    remote_delete = remote_delete || action.action_type == "deleteRemoteFile";
    local_delete = local_delete || action.action_type == "deleteLocalFile";
  }
  const char* advice = "No destructive changes are planned; rollback is likely limited to removing newly uploaded files.";
  if (remote_delete) {
    advice = "Download or snapshot remote-only files before executing the delete section.";
  } else if (local_delete) {
    advice = "Copy local-only files to a backup before executing the delete section.";
  } else if (destructive > 0) {
    advice = "Keep a remote backup before overwriting changed files.";
  }
  Json action_counts = Json::object();
  for (const auto& [type, n] : counts) action_counts[type] = n;  // std::map: key order
  Json out = Json::object();
  out["actionCounts"] = std::move(action_counts);
  out["destructiveActions"] = destructive;
  out["executed"] = executed;
  out["kind"] = plan.kind;
  out["planId"] = plan.id;
  out["risks"] = plan.risks;
  out["rollbackRecommendation"] = advice;
  out["totalActions"] = static_cast<uint64_t>(plan.actions.size());
  out["totalBytes"] = total_bytes;
  return out;
}

Json pending_plan_payload(const CodexPlan& plan) {
  // The user confirms writes they can see: every action that changes
  // something, as the plan will run them.
  Json listed = Json::array();
  for (const auto& action : plan.actions) {
    if (action.action_type != "skipSameFile") listed.push_back(to_json(action));
  }
  Json payload = Json::object();
  payload["actions"] = std::move(listed);
  payload["actionsNotListed"] = 0;
  payload["hostingAddress"] =
      plan.session ? Json(services::sessions::endpoint_address(*plan.session)) : Json(nullptr);
  payload["hostingId"] = text_or_null(plan.hosting_id);
  payload["hostingName"] = text_or_null(plan.hosting_name);
  payload["kind"] = plan.kind;
  payload["localBasePath"] = text_or_null(plan.local_base_path);
  Json lookalikes = Json::object();
  for (const auto& [name, what] : plan.lookalike_names) lookalikes[name] = what;
  payload["lookalikeNames"] = std::move(lookalikes);
  Json plain = Json::object();
  for (const auto& [name, found] : plan.plain_lookalikes) plain[name] = models::to_json(found);
  payload["lookalikes"] = std::move(plain);
  payload["planId"] = plan.id;
  payload["remoteBasePath"] = text_or_null(plan.remote_base_path);
  payload["report"] = change_report_from_plan(plan, false);
  return payload;
}

void emit_pending_plan(App& app, const CodexPlan& plan) {
  app.emit("quarn-codex-plan-pending", pending_plan_payload(plan));
}

}  // namespace quarn::commands::codex
