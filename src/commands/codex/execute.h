#pragma once
// Running a plan the user confirmed in the interface. A plan runs in two
// phases: the first performs its uploads, downloads and skips; its deletes
// run only in a second phase, after the user approved them separately within
// 900 seconds of the first phase's end. Every action is preceded by the check
// that the hosting profile (and a sync plan's local folder) is still the one
// the plan was made for, counted, and written to the audit log. Nothing is
// reported while a plan runs and it cannot be cancelled: its whole outcome is
// the answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/codex/plan.h"
#include "commands/codex/state.h"
#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

// Runs the plan's first phase (`delete_phase` false: every action but the
// deletes; the walk goes on after a failure) or its second (only the deletes;
// the walk stops at the first failure). Answers {changeReport, errors,
// executed, executedActions, failedActions, planId, skippedActions, status}
// with status "done" or "partial"; throws only "Plan is missing hostingId".
Json execute_plan(App& app, const CodexPlan& plan, bool delete_phase);

// The parent folder of a remote path, none for a file in the root or a path
// without '/': "/a/b/c.txt" and "/a/b/c/" give "/a/b" and "/a/b".
std::optional<std::string> remote_parent_path(std::string_view path);

// The end of a first phase: a plan whose phase ran without a failure and that
// carries delete guards is kept as a deletion approval, and the answer asks
// for it ("requiresDeleteConfirmation" with deleteApprovalId, deletePaths,
// deleteSide, hostingId, and the hosting's hostingName and hostingAddress,
// "user@host:port", for the interface to name it). Otherwise the result is
// answered as it is.
Json finish_approved_transfers(CodexBridgeState& state, CodexPlan plan, Json result,
                               CodexBridgeState::Clock::time_point now);

// The command: dismisses a deletion approval, runs the second phase of an
// approved plan after re-checking every delete candidate, or runs the first
// phase of a pending plan. Either is used up by the call.
Json codex_execute_pending_plan(App& app, const std::string& plan_id, bool dismiss);
// The same at a given instant of the steady clock (tests).
Json codex_execute_pending_plan_at(App& app, const std::string& plan_id, bool dismiss,
                                   CodexBridgeState::Clock::time_point now);

}  // namespace quarn::commands::codex
