// Confirmed plans run against real servers (pyftpdlib, OpenSSH, the Bunny
// Storage stand-in): the first run transfers, a second approval deletes, each
// id works once, approvals expire, and a delete candidate that changed, whose
// counterpart appeared, or whose delete cannot finish is kept under its name
// (or, where that cannot be done safely, kept where the error says).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/command_table.h"
#include "commands/codex/execute.h"
#include "commands/codex/guarded_delete.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "commands/codex/tools.h"
#include "ftp_fixture.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::commands::codex;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kUsed = "Plan or approval not found, expired or already used";

// One server's side of the tests: files are seeded and read on the server's
// own disk (through the stand-in's control port for Bunny Storage).
struct Peer {
  std::string id;
  std::string base;  // the remote folder the scenarios work under
  fs::path disk;     // that folder on the server's disk; empty for Bunny Storage
  BunnyStandIn* bunny = nullptr;
  bool sftp = false;

  bool bunny_storage() const { return bunny != nullptr; }

  void put(const std::string& relative, const std::string& content) const {
    if (bunny) return bunny->put_file("/docs/" + relative, content);
    fs::path path = disk / relative;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    // The SFTP account is not root: everything it works on must be its own.
    if (sftp) {
      for (fs::path p = path; p != disk.parent_path(); p = p.parent_path()) {
        if (::lchown(p.c_str(), sftp_test_user().uid, sftp_test_user().gid) != 0) throw std::runtime_error("lchown");
      }
    }
  }
  std::optional<std::string> get(const std::string& relative) const {
    if (bunny) return bunny->file("/docs/" + relative);
    if (!fs::exists(disk / relative)) return std::nullopt;
    return read_file(disk / relative);
  }
  // Names of the entries of a remote folder that hold a claimed file.
  std::vector<std::string> held(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(disk / folder)) {
      std::string name = entry.path().filename();
      if (name.rfind(".quarn-sync-", 0) == 0) out.push_back(name);
    }
    return out;
  }
};

// The claimed-file hook for the length of a scope.
struct ClaimHook {
  explicit ClaimHook(std::function<void()> hook) { set_claim_hook_for_test(std::move(hook)); }
  ~ClaimHook() { set_claim_hook_for_test({}); }
};

std::vector<fs::path> staging_folders(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(".quarn-sync-", 0) == 0) out.push_back(entry.path());
  }
  return out;
}

class CodexPlanRuns : public ::testing::Test {
 protected:
  CodexPlanRuns() {
    local_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(local_);
    manage_codex_states(app_, {local_.string()});
    ftp::trust_test_ca();
    bunny_.trust_in_this_process();

    pyftpd_->open_up();
    save_loopback_profile("ftp", models::Protocol::Ftp, pyftpd_->port());
    app_.state<services::sessions::FtpState>().sessions.lock()->emplace(
        "ftp", services::FtpSession::connect("127.0.0.1", pyftpd_->port(), pyftpd_->user(), pyftpd_->password(), false));
    peers_.push_back({"ftp", "/docs", pyftpd_->files() / "docs"});

    fs::path sftp_docs = fs::canonical(sshd_.remote_root()) / "docs";
    save_loopback_profile("sftp", models::Protocol::Sftp, sshd_.port());
    app_.state<services::sessions::SftpState>().sessions.lock()->emplace(
        "sftp", services::SftpSession::connect("127.0.0.1", sshd_.port(), sftp_test_user().name,
                                               sftp_test_user().password, sftp_test_user().key, sshd_.fingerprint()));
    peers_.push_back({"sftp", sftp_docs.string(), sftp_docs, nullptr, true});

    save_loopback_profile("bunny", models::Protocol::BunnyStorage, 443);
    app_.state<services::sessions::BunnyStorageState>().sessions.lock()->emplace(
        "bunny", services::BunnyStorageSession::create(bunny_.endpoint(), bunny_.zone(), bunny_.access_key()));
    peers_.push_back({"bunny", "/docs", {}, &bunny_});
  }

  Outcome run(const std::string& id, bool dismiss = false) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find("codex_execute_pending_plan"), {{"planId", id}, {"dismiss", dismiss}}, ctx);
  }
  // A run that must be answered; its answer.
  Json ran(const std::string& id) {
    Outcome out = run(id);
    EXPECT_TRUE(out.ok) << out.error;
    return out.value;
  }

  struct Scenario {
    fs::path site;
    std::string folder;  // relative to the peer's base
    std::string remote;  // full remote path of the folder
    std::string plan_id;
  };
  // A fresh local and remote folder pair, seeded, and a sync plan over it.
  Scenario plan(const Peer& peer, const char* direction, bool deletes,
                const std::map<std::string, std::string>& local_files,
                const std::map<std::string, std::string>& remote_files) {
    Scenario s;
    s.folder = "s" + std::to_string(++count_);
    s.site = local_ / (peer.id + "-" + s.folder);
    s.remote = peer.base + "/" + s.folder;
    fs::create_directories(s.site);
    for (const auto& [name, content] : local_files) write_file(s.site / name, content);
    for (const auto& [name, content] : remote_files) peer.put(s.folder + "/" + name, content);
    Json plan = handle_bridge_tool(app_, "quarn_create_sync_plan",
                                   {{"localPath", s.site.string()},
                                    {"remotePath", s.remote},
                                    {"hostingId", peer.id},
                                    {"direction", direction},
                                    {"includeDeletes", deletes}});
    s.plan_id = plan["id"];
    return s;
  }
  // Local old.txt to delete, a.txt and sub/b.txt to download; the first run
  // done, answering the approval's id.
  std::pair<Scenario, std::string> approved_down(const Peer& peer) {
    Scenario s = plan(peer, "remoteToLocal", true, {{"old.txt", "old-" + peer.id}}, {{"a.txt", "A"}, {"sub/b.txt", "B"}});
    Json first = ran(s.plan_id);
    EXPECT_EQ(first["status"], "requiresDeleteConfirmation") << first.dump();
    return {s, first.value("deleteApprovalId", "")};
  }
  // Remote stale.txt to delete, local up.txt to upload.
  std::pair<Scenario, std::string> approved_up(const Peer& peer) {
    Scenario s = plan(peer, "localToRemote", true, {{"up.txt", "U"}}, {{"stale.txt", "S"}});
    Json first = ran(s.plan_id);
    EXPECT_EQ(first["status"], "requiresDeleteConfirmation") << first.dump();
    return {s, first.value("deleteApprovalId", "")};
  }

  std::vector<std::string> trashed_contents() {
    std::vector<std::string> out;
    fs::path files = tmp_.path() / "data" / "Trash" / "files";
    if (!fs::exists(files)) return out;
    for (const auto& entry : fs::directory_iterator(files)) out.push_back(read_file(entry.path()));
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  CommandTable table_ = build_command_table();
  fs::path local_;
  std::unique_ptr<ftp::FtpServer> pyftpd_ = ftp::FtpServer::pyftpd(false);
  SshdServer sshd_;
  BunnyStandIn bunny_;
  std::vector<Peer> peers_;
  int count_ = 0;
};

std::string error_text(const Json& result, size_t i = 0) {
  return result["errors"].size() > i ? result["errors"][i]["error"].get<std::string>() : "(no error)";
}

}  // namespace

TEST_F(CodexPlanRuns, ConfirmedPlansTransferFirstAndDeleteOnlyOnTheSecondApproval) {
  for (const Peer& peer : peers_) {
    SCOPED_TRACE(peer.id);
    Scenario down = plan(peer, "remoteToLocal", true, {{"old.txt", "old-" + peer.id}}, {{"a.txt", "A"}, {"sub/b.txt", "B"}});
    Json first = ran(down.plan_id);
    EXPECT_EQ(first["status"], "requiresDeleteConfirmation");
    EXPECT_EQ(first["executedActions"], 2);
    EXPECT_EQ(first["deletePaths"], Json::array({(down.site / "old.txt").string()}));
    EXPECT_EQ(first["deleteSide"], "local");
    EXPECT_EQ(first["hostingId"], peer.id);
    EXPECT_EQ(read_file(down.site / "a.txt"), "A");
    EXPECT_EQ(read_file(down.site / "sub" / "b.txt"), "B");
    EXPECT_EQ(read_file(down.site / "old.txt"), "old-" + peer.id) << "deletes wait for their own approval";
    EXPECT_EQ(run(down.plan_id).error, kUsed);

    const std::string approval = first["deleteApprovalId"];
    Json second = ran(approval);
    EXPECT_EQ(second["status"], "done");
    EXPECT_EQ(second["executedActions"], 1);
    EXPECT_EQ(second["skippedActions"], 0);
    EXPECT_FALSE(fs::exists(down.site / "old.txt"));
    EXPECT_TRUE(staging_folders(down.site).empty());
    auto trashed = trashed_contents();
    EXPECT_NE(std::find(trashed.begin(), trashed.end(), "old-" + peer.id), trashed.end()) << "in the Trash";
    EXPECT_EQ(run(approval).error, kUsed);

    if (peer.bunny_storage()) {
      // No file-only delete there: a sync up runs without deletes.
      Scenario up = plan(peer, "localToRemote", false, {{"up.txt", "U"}}, {{"stale.txt", "S"}});
      Json done = ran(up.plan_id);
      EXPECT_EQ(done["status"], "done");
      EXPECT_FALSE(done.contains("deleteApprovalId"));
      EXPECT_EQ(peer.get(up.folder + "/up.txt"), "U");
      continue;
    }
    auto [up, up_approval] = approved_up(peer);
    EXPECT_EQ(peer.get(up.folder + "/up.txt"), "U");
    EXPECT_EQ(peer.get(up.folder + "/stale.txt"), "S");
    Json deleted = ran(up_approval);
    EXPECT_EQ(deleted["status"], "done") << deleted.dump();
    EXPECT_FALSE(peer.get(up.folder + "/stale.txt"));
    EXPECT_TRUE(peer.held(up.folder).empty());
  }
}

TEST_F(CodexPlanRuns, ApprovalsExpireAndFilesChangedSinceApprovalAreKept) {
  for (const Peer& peer : peers_) {
    SCOPED_TRACE(peer.id);
    auto [expired, expired_id] = approved_down(peer);
    EXPECT_EQ(error_of([&, id = expired_id] {
                codex_execute_pending_plan_at(app_, id, false,
                                              CodexBridgeState::Clock::now() + std::chrono::seconds(900));
              }),
              kUsed);
    EXPECT_TRUE(fs::exists(expired.site / "old.txt"));

    // Rewritten with other content before the second confirmation.
    auto [edited, edited_id] = approved_down(peer);
    write_file(edited.site / "old.txt", "edited");
    EXPECT_EQ(run(edited_id).error, "File changed since approval was requested: " + (edited.site / "old.txt").string() +
                                        ". Create a new plan.");
    EXPECT_EQ(read_file(edited.site / "old.txt"), "edited");

    // Written after it was claimed: put back as it is now.
    auto [late, late_id] = approved_down(peer);
    ClaimHook hook([site = late.site] {
      for (const auto& folder : staging_folders(site)) write_file(folder / "old.txt", "late edit");
    });
    Json result = ran(late_id);
    EXPECT_EQ(result["status"], "partial");
    EXPECT_EQ(error_text(result), "File changed before deletion: " + (late.site / "old.txt").string());
    EXPECT_EQ(read_file(late.site / "old.txt"), "late edit");
    EXPECT_TRUE(staging_folders(late.site).empty());
  }
  for (const Peer& peer : peers_) {
    if (peer.bunny_storage()) continue;
    SCOPED_TRACE(peer.id);
    auto [up, id] = approved_up(peer);
    peer.put(up.folder + "/stale.txt", "changed on the server");
    EXPECT_EQ(run(id).error,
              "File changed since approval was requested: " + up.remote + "/stale.txt. Create a new plan.");
    EXPECT_EQ(peer.get(up.folder + "/stale.txt"), "changed on the server");
  }
}

TEST_F(CodexPlanRuns, AClaimedFileGoesBackUnderItsNameWhenItsDeleteCannotFinish) {
  for (const Peer& peer : peers_) {
    SCOPED_TRACE(peer.id);
    // The counterpart appears on the server once the local file is claimed.
    auto [down, id] = approved_down(peer);
    ClaimHook hook([&peer, folder = down.folder] { peer.put(folder + "/old.txt", "appeared"); });
    Json result = ran(id);
    EXPECT_EQ(result["failedActions"], 1);
    EXPECT_EQ(error_text(result), "Remote counterpart appeared: old.txt");
    EXPECT_EQ(read_file(down.site / "old.txt"), "old-" + peer.id);
    EXPECT_TRUE(staging_folders(down.site).empty());
  }

  const Peer& sftp = peers_[1];
  {
    // The Trash refuses the file.
    auto [down, id] = approved_down(sftp);
    fs::create_directories(tmp_.path() / "data");
    write_file(tmp_.path() / "data" / "Trash", "not a folder");
    std::string error = error_text(ran(id));
    EXPECT_EQ(error.rfind("Move to trash failed: Cannot move", 0), 0u) << error;
    EXPECT_EQ(read_file(down.site / "old.txt"), "old-sftp");
    EXPECT_TRUE(staging_folders(down.site).empty());
    fs::remove(tmp_.path() / "data" / "Trash");
  }
  {
    // Its name is taken meanwhile: the file stays claimed and the error says where.
    auto [down, id] = approved_down(sftp);
    ClaimHook hook([&sftp, d = down] {
      sftp.put(d.folder + "/old.txt", "appeared");
      write_file(d.site / "old.txt", "new file");
    });
    Json result = ran(id);
    auto held = staging_folders(down.site);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(error_text(result), "Remote counterpart appeared: old.txt. File retained at " +
                                      (held[0] / "old.txt").string() + ". Restore failed: File exists (os error 17)");
    EXPECT_EQ(read_file(held[0] / "old.txt"), "old-sftp");
    EXPECT_EQ(read_file(down.site / "old.txt"), "new file");
  }

  {
    // Something else lands in the claim folder: the file still reaches the
    // Trash and counts as deleted, and the folder left behind is reported.
    auto [down, id] = approved_down(peers_[0]);
    ClaimHook hook([site = down.site] {
      for (const auto& folder : staging_folders(site)) write_file(folder / "stray.txt", "x");
    });
    Json result = ran(id);
    auto left = staging_folders(down.site);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(result["status"], "done");
    EXPECT_EQ(result["executedActions"], 1);
    EXPECT_EQ(result["notes"], Json::array({"File moved to Trash. Remove empty staging directory " + left[0].string() +
                                            ": Directory not empty (os error 39)"}));
    EXPECT_FALSE(fs::exists(down.site / "old.txt"));
  }

  // Remote candidates: SFTP renames the held file back; FTP cannot rename
  // without the risk of replacing, so the file stays held and is named.
  for (const Peer* peer : {&peers_[0], &peers_[1]}) {
    SCOPED_TRACE(peer->id);
    auto [up, id] = approved_up(*peer);
    ClaimHook hook([site = up.site] { write_file(site / "stale.txt", "appeared"); });
    std::string error = error_text(ran(id));
    if (peer->sftp) {
      EXPECT_EQ(error, "Local counterpart appeared: stale.txt");
      EXPECT_EQ(peer->get(up.folder + "/stale.txt"), "S");
      EXPECT_TRUE(peer->held(up.folder).empty());
    } else {
      auto held = peer->held(up.folder);
      ASSERT_EQ(held.size(), 1u);
      EXPECT_EQ(error, "Local counterpart appeared: stale.txt. Check retained remote file at " + up.remote + "/" +
                           held[0] + " before retrying.");
      EXPECT_EQ(peer->get(up.folder + "/" + held[0]), "S");
    }
  }

  // The claim itself fails: the SFTP account may not rename in the folder.
  {
    auto [up, id] = approved_up(sftp);
    fs::permissions(sftp.disk / up.folder, fs::perms::owner_read | fs::perms::owner_exec);
    std::string error = error_text(ran(id));
    fs::permissions(sftp.disk / up.folder, fs::perms::owner_all);
    EXPECT_EQ(error.rfind("Rename without replacement failed: ", 0), 0u) << error;
    EXPECT_EQ(sftp.get(up.folder + "/stale.txt"), "S");
    EXPECT_TRUE(sftp.held(up.folder).empty());
  }

  // Bunny Storage has no rename to claim a file with; nothing is touched.
  {
    const Peer& bunny = peers_[2];
    Scenario s = plan(bunny, "localToRemote", false, {}, {{"stale.txt", "S"}});
    CodexPlan p = *app_.state<CodexBridgeState>().take_pending_plan(s.plan_id);
    CodexPlanAction del;
    del.action_type = "deleteRemoteFile";
    del.remote_path = s.remote + "/stale.txt";
    p.actions = {del};
    p.delete_guards[*del.remote_path] = DeleteGuard{guarded_version(app_, p, "stale.txt", false), "stale.txt"};
    EXPECT_EQ(error_of([&] { delete_verified(app_, p, del); }), "File-only sync deletion is unavailable on Bunny Storage");
    EXPECT_EQ(bunny.get(s.folder + "/stale.txt"), "S");
  }
}

TEST_F(CodexPlanRuns, ATransferCutOffMidwayLeavesNoHalfFileAndNoDeleteRequest) {
  const std::string big(64 * 1024, 'x');
  for (const Peer* peer : {&peers_[0], &peers_[2]}) {
    SCOPED_TRACE(peer->id);
    // pyftpdlib aborts a file of this name half way; the stand-in is told to.
    const std::string name = peer->bunny_storage() ? "big.bin" : "truncated.bin";
    std::string folder = "s" + std::to_string(count_ + 1);
    if (peer->bunny_storage()) {
      bunny_.fault({{"method", "GET"}, {"path", "/zone/docs/" + folder + "/" + name}, {"truncate", 1000}});
    }
    Scenario s = plan(*peer, "remoteToLocal", true, {{"old.txt", "old"}}, {{name, big}, {"a.txt", "A"}});
    Json result = ran(s.plan_id);
    EXPECT_EQ(result["status"], "partial");
    EXPECT_EQ(result["executedActions"], 1);
    EXPECT_EQ(result["failedActions"], 1);
    EXPECT_EQ(result["errors"][0]["remotePath"], s.remote + "/" + name);
    EXPECT_FALSE(result.contains("deleteApprovalId"));
    EXPECT_EQ(read_file(s.site / "a.txt"), "A");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(s.site)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "old.txt"})) << "no half file, no staging file";
  }
}
