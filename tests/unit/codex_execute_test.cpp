// Running confirmed plans without a server: the two phases' walk over the
// actions (host check before each, counters, error entries, audit lines),
// and the confirmation command's dismissals, refusals and the delete request
// that could not be kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/command_table.h"
#include "commands/codex/execute.h"
#include "commands/codex/planner.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/codex_test.h"  // last: the names used unqualified

namespace {

class CodexExecute : public ::testing::Test {
 protected:
  CodexExecute() {
    root_ = fs::canonical(tmp_.path()) / "site";
    fs::create_directories(root_);
    write_file(root_ / "a.txt", "a");
    manage_codex_states(app_, {root_.string()});
    save_loopback_profile("h", models::Protocol::Ftp, 2121);
  }

  CodexPlan plan(std::vector<CodexPlanAction> actions) {
    CodexPlan p;
    p.id = "plan-1";
    p.kind = kSyncLocalToRemote;
    p.hosting_id = "h";
    p.local_base_path = root_.string();
    p.remote_base_path = "/site";
    p.host_identity = hosting_identity("h");
    p.local_root_identity = root_identity(root_.string());
    p.actions = std::move(actions);
    return p;
  }

  Outcome command(const Json& args) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find("codex_execute_pending_plan"), args, ctx);
  }

  std::vector<std::string> audit_lines() {
    std::vector<std::string> out;
    fs::path log = tmp_.path() / "data" / "com.quarn.desktop" / "codex_audit.jsonl";
    if (!fs::exists(log)) return out;
    std::string text = read_file(log);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      Json record = Json::parse(text.substr(start, end - start));
      out.push_back(record["tool"].get<std::string>() + " " + (record["ok"].get<bool>() ? "ok" : "failed"));
    }
    return out;
  }

  CodexBridgeState& state() { return app_.state<CodexBridgeState>(); }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  fs::path root_;
  App app_;
  CommandTable table_ = build_command_table();
};

CodexPlanAction action(const char* type, std::optional<std::string> local, std::optional<std::string> remote) {
  CodexPlanAction a;
  a.action_type = type;
  a.local_path = std::move(local);
  a.remote_path = std::move(remote);
  return a;
}

// "{actionType}: {error}" of every error entry.
std::vector<std::string> errors_of(const Json& result) {
  std::vector<std::string> out;
  for (const auto& e : result["errors"]) out.push_back(e["actionType"].get<std::string>() + ": " + e["error"].get<std::string>());
  return out;
}

}  // namespace

TEST_F(CodexExecute, PhasesWalkTheirOwnActionsAndCountEveryOutcome) {
  const std::string a = (root_ / "a.txt").string();
  CodexPlan p = plan({
      action("skipSameFile", a, "/site/a.txt"),
      action("renameFile", a, "/site/a.txt"),
      action("uploadFile", std::nullopt, "/site/a.txt"),
      action("downloadNewFile", std::nullopt, std::nullopt),
      action("deleteRemoteFile", std::nullopt, "/site/old.txt"),  // second phase
      action("deleteLocalFile", std::nullopt, std::nullopt),     // no path: first phase
      action("uploadChangedFile", a, "/site/a.txt"),
      action("localOnlyFile", a, std::nullopt),
  });
  p.actions.back().reason = "token=abc";
  // The upload's file as it was planned: the action gets as far as the session.
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  p.upload_sources[a] = planned_file(st);

  Json first = execute_plan(app_, p, false);
  EXPECT_EQ(errors_of(first), (std::vector<std::string>{
                                  "renameFile: Unsupported prepared action: renameFile",
                                  "uploadFile: Upload action is missing localPath",
                                  "downloadNewFile: Download action is missing remotePath",
                                  "deleteLocalFile: Unexpected delete action",
                                  "uploadChangedFile: FTP profile is not connected in Quarn",
                              }));
  EXPECT_EQ(first["errors"][0].dump(), Json({{"actionType", "renameFile"},
                                             {"error", "Unsupported prepared action: renameFile"},
                                             {"localPath", a},
                                             {"remotePath", "/site/a.txt"}})
                                           .dump());
  EXPECT_EQ(first["errors"][3]["localPath"], nullptr);
  EXPECT_EQ(first["executedActions"], 0);
  EXPECT_EQ(first["skippedActions"], 2);
  EXPECT_EQ(first["failedActions"], 5);
  EXPECT_EQ(first["status"], "partial");
  EXPECT_EQ(first["executed"], true);
  EXPECT_EQ(first["planId"], "plan-1");
  EXPECT_EQ(first["changeReport"]["executed"], true);
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"changeReport", "errors", "executed", "executedActions", "failedActions",
                                            "planId", "skippedActions", "status"}));
  // One line per performed or failed action; skips leave none.
  EXPECT_EQ(audit_lines(), std::vector<std::string>(5, "quarn_execute_plan_action failed"));

  // The second phase sees only the delete that names its file.
  Json second = execute_plan(app_, p, true);
  EXPECT_EQ(errors_of(second), (std::vector<std::string>{"deleteRemoteFile: Delete was not prepared by Quarn"}));
  EXPECT_EQ(second["skippedActions"], 0);
  EXPECT_EQ(second["failedActions"], 1);

  // The walk of the second phase stops at its first failure.
  CodexPlan two = plan({action("deleteRemoteFile", std::nullopt, "/site/x"),
                        action("deleteRemoteFile", std::nullopt, "/site/y")});
  EXPECT_EQ(execute_plan(app_, two, true)["failedActions"], 1);

  // A profile edited after planning fails every action, skips included.
  CodexPlan stale = plan({action("skipSameFile", a, "/site/a.txt"), action("localOnlyFile", a, {})});
  save_loopback_profile("h", models::Protocol::Ftp, 2121, "renamed");
  Json changed = execute_plan(app_, stale, false);
  EXPECT_EQ(errors_of(changed),
            (std::vector<std::string>{
                "skipSameFile: Hosting changed after the plan was prepared. Create a new plan.",
                "localOnlyFile: Hosting changed after the plan was prepared. Create a new plan.",
            }));

  CodexPlan orphan = p;
  orphan.hosting_id.reset();
  EXPECT_EQ(error_of([&] { execute_plan(app_, orphan, false); }), "Plan is missing hostingId");
}

TEST_F(CodexExecute, UploadsRefuseASourceThatIsNoLongerThePlannedFile) {
  fs::create_directory_symlink(root_, tmp_.path() / "link");
  fs::create_directories(root_ / "dir");
  const std::string through_link = (fs::canonical(tmp_.path()) / "link" / "a.txt").string();
  Json result = execute_plan(app_,
                             plan({action("uploadFile", through_link, "/site/a.txt"),
                                   action("uploadFile", (root_ / "dir").string(), "/site/dir"),
                                   action("uploadFile", (root_ / "none").string(), "/site/none")}),
                             false);
  EXPECT_EQ(errors_of(result), (std::vector<std::string>{
                                   "uploadFile: Upload source changed type: " + through_link,
                                   "uploadFile: Upload source changed type: " + (root_ / "dir").string(),
                                   "uploadFile: Resolve local path failed: No such file or directory (os error 2)",
                               }));
}

TEST_F(CodexExecute, ConfirmationRefusesUnknownIdsAndDismissesApprovals) {
  Outcome unknown = command({{"planId", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Plan or approval not found, expired or already used");

  // Dismissing answers the same whatever the id, and leaves a pending plan of
  // that id alone.
  ASSERT_TRUE(state().store_pending_plan(plan({})));
  for (const char* id : {"nope", "plan-1"}) {
    Outcome dismissed = command({{"planId", id}, {"dismiss", true}});
    ASSERT_TRUE(dismissed.ok) << dismissed.error;
    EXPECT_EQ(dismissed.value.dump(),
              R"({"errors":[],"executedActions":0,"failedActions":0,"status":"cancelled"})");
  }
  EXPECT_TRUE(state().get_pending_plan("plan-1"));
  std::string approval = state().store_deletion_approval(plan({}));
  EXPECT_TRUE(command({{"planId", approval}, {"dismiss", true}}).ok);
  EXPECT_FALSE(state().take_deletion_approval(approval)) << "dismissed";

  // A plan is used up by a refused run too.
  services::config_store::delete_hosting("h", [](const std::string&) {});
  Outcome refused = command({{"planId", "plan-1"}, {"dismiss", nullptr}});
  EXPECT_EQ(refused.error, "Hosting profile not found");
  EXPECT_EQ(command({{"planId", "plan-1"}}).error, "Plan or approval not found, expired or already used");
}

TEST_F(CodexExecute, DeletesWaitForApprovalAndAreNotDroppedWhenItCannotBeKept) {
  CodexPlan p = plan({action("deleteLocalFile", (root_ / "a.txt").string(), std::nullopt)});
  p.kind = kSyncRemoteToLocal;
  p.delete_guards[(root_ / "a.txt").string()] = DeleteGuard{SyncFileVersion{}, "a.txt"};
  Json done = execute_plan(app_, p, false);
  const auto now = CodexBridgeState::Clock::now();

  Json asked = finish_approved_transfers(state(), p, done, now);
  EXPECT_EQ(asked["status"], "requiresDeleteConfirmation");
  EXPECT_EQ(asked["deletePaths"], Json::array({(root_ / "a.txt").string()}));
  EXPECT_EQ(asked["deleteSide"], "local");
  EXPECT_EQ(asked["hostingId"], "h");
  std::vector<std::string> keys;
  for (auto it = asked.begin(); it != asked.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"changeReport", "deleteApprovalId", "deletePaths", "deleteRisks", "deleteSide", "errors",
                                            "executed", "executedActions", "failedActions", "hostingAddress",
                                            "hostingId", "hostingName", "planId", "skippedActions", "status"}));
  // The approval lives 900 seconds.
  const std::string id = asked["deleteApprovalId"];
  EXPECT_EQ(command({{"planId", id}}).error.find("Plan or approval not found"), std::string::npos);
  std::string later = finish_approved_transfers(state(), p, done, now)["deleteApprovalId"];
  EXPECT_EQ(error_of([&] { codex_execute_pending_plan_at(app_, later, false, now + std::chrono::seconds(900)); }),
            "Plan or approval not found, expired or already used");

  // A failed first phase, or a plan without guards, asks for nothing.
  Json partial = done;
  partial["status"] = "partial";
  EXPECT_EQ(finish_approved_transfers(state(), p, partial, now), partial);
  CodexPlan unguarded = p;
  unguarded.delete_guards.clear();
  EXPECT_EQ(finish_approved_transfers(state(), unguarded, done, now), done);

  // The approval cannot be stored: the answer says the deletes did not run.
  state().poison_for_test(CodexBridgeState::Part::Approvals);
  Json lost = finish_approved_transfers(state(), p, done, now);
  EXPECT_EQ(lost["status"], "partial");
  EXPECT_EQ(lost["deleteApprovalError"],
            "Delete approval could not be stored: poisoned lock: another task failed inside");
  EXPECT_EQ(lost["deletePaths"], Json::array({(root_ / "a.txt").string()}));
  EXPECT_FALSE(lost.contains("deleteApprovalId"));
  EXPECT_EQ(audit_lines().back(), "quarn_execute_plan_action failed");
  EXPECT_EQ(command({{"planId", "x"}}).error, "poisoned lock: another task failed inside");
}

TEST(CodexRemoteParent, OfPaths) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/a/b/c.txt", "/a/b"}, {"/a/b/", "/a"}, {"/a//b", "/a/"}, {"/c.txt", std::nullopt},
      {"c.txt", std::nullopt}, {"/", std::nullopt},  {"", std::nullopt},  {"a/b", "a"},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(remote_parent_path(path), parent) << path;
}
