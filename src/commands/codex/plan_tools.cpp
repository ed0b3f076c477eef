#include "commands/codex/plan_tools.h"

#include "util/error.h"

namespace quarn::commands::codex {

Json create_upload_plan_tool(App&, const std::string&, const std::string&, const std::optional<std::string>&) {
  throw Error("Upload plans are not available in this version of Quarn yet.");
}

Json create_sync_plan_tool(App&, const SyncPlanRequest&) {
  throw Error("Sync plans are not available in this version of Quarn yet.");
}

Json hand_plan_to_interface(App&, const CodexPlan&) {
  throw Error("Plans are not available in this version of Quarn yet.");
}

Json change_report_for_plan_value(const Json&) {
  throw Error("Plan change reports are not available in this version of Quarn yet.");
}

}  // namespace quarn::commands::codex
