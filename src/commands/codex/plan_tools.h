#pragma once
// The plan tools' work after the dispatcher has read their arguments in
// order (and resolved an upload's local path): building, storing and
// handing plans to the interface, and reporting on a plan sent back by the
// agent.
#include <optional>
#include <string>

#include "commands/codex/path_policy.h"
#include "commands/codex/plan.h"
#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// An upload plan of `local_path` (canonical, inside the roots) to
// `remote_path` (normalised and admitted by admit_remote_path first) on the
// hosting (the given one or the interface's selection, possibly none);
// stored as pending, its JSON form answered.
Json create_upload_plan_tool(App& app, const std::string& local_path, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id);
// The same for a source the path policy opened, walked through its handle.
Json create_upload_plan_tool(App& app, const LocalHandle& source, const std::string& remote_path,
                             const std::optional<std::string>& hosting_id);

struct SyncPlanRequest {
  std::string local_path;  // as the agent sent it
  std::string remote_path;
  std::string hosting_id;
  std::string direction;   // "localToRemote" unless the agent sent another text
  bool include_deletes = false;
};
// A sync plan (its remote folder admitted by admit_remote_path before
// anything else); stored as pending, its JSON form answered.
Json create_sync_plan_tool(App& app, const SyncPlanRequest& request);

// Sends a pending plan to the interface and answers {"changeReport",
// "executed", "note", "planId", "status"}.
Json hand_plan_to_interface(App& app, const CodexPlan& plan);

// The change report of a plan given as JSON by the agent (read, not looked
// up).
Json change_report_for_plan_value(const Json& plan);

}  // namespace quarn::commands::codex
