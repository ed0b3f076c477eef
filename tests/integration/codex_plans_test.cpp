// Sync plans against real servers (pyftpdlib, OpenSSH, the Bunny Storage
// stand-in; vsftpd has no machine-readable listing and is refused): the
// decisions over both trees, the guards recorded for deletes, and the guard
// refusing a candidate that changed, or whose counterpart appeared, after
// planning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "commands/bunny_storage/state.h"
#include "commands/codex/planner.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "commands/codex/tools.h"
#include "commands/ftp/state.h"
#include "commands/sftp/state.h"
#include "ftp_fixture.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/config_store.h"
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

constexpr int64_t kMinute = 1700000040;  // 2023-11-14 22:14:00 UTC

void set_mtime(const fs::path& path, int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Writes the remote tree on a server's disk:
//   same.txt, changed.txt, only-remote.txt, sub/deep.txt
void seed_remote_disk(const fs::path& docs) {
  fs::create_directories(docs / "sub");
  write_file(docs / "same.txt", "same");
  write_file(docs / "changed.txt", "remote");
  write_file(docs / "only-remote.txt", "r");
  write_file(docs / "sub" / "deep.txt", "d");
  for (const char* f : {"same.txt", "changed.txt", "only-remote.txt", "sub/deep.txt"}) set_mtime(docs / f, kMinute);
}

class CodexSyncPlans : public ::testing::Test {
 protected:
  CodexSyncPlans() {
    local_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(local_);
    manage_codex_states(app_, {local_.string()});
  }

  // The local tree, every file written 56 seconds into the remote files'
  // minute: same.txt, changed.txt, new.txt, sub/deep.txt.
  fs::path seed_local(const std::string& name) {
    fs::path site = local_ / name;
    fs::create_directories(site / "sub");
    write_file(site / "same.txt", "same");
    write_file(site / "changed.txt", "changed locally");
    write_file(site / "new.txt", "n");
    write_file(site / "sub" / "deep.txt", "d");
    for (const char* f : {"same.txt", "changed.txt", "new.txt", "sub/deep.txt"}) set_mtime(site / f, kMinute + 56);
    return site;
  }

  Json sync(const fs::path& site, const std::string& remote, const std::string& id, const char* direction,
            bool deletes) {
    return handle_bridge_tool(app_, "quarn_create_sync_plan",
                              {{"localPath", site.string()},
                               {"remotePath", remote},
                               {"hostingId", id},
                               {"direction", direction},
                               {"includeDeletes", deletes}});
  }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  fs::path local_;
};

// "{actionType} {relative path}" of every action, sorted.
std::vector<std::string> summary(const Json& plan, const std::string& site, const std::string& remote) {
  std::vector<std::string> out;
  for (const auto& a : plan["actions"]) {
    std::string path = a["localPath"].is_string() ? a["localPath"].get<std::string>().substr(site.size() + 1)
                                                  : a["remotePath"].get<std::string>().substr(remote.size() + 1);
    out.push_back(a["actionType"].get<std::string>() + " " + path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST_F(CodexSyncPlans, PlansOverRealServersAndGuardsThatRefuseChanges) {
  ftp::trust_test_ca();
  auto pyftpd = ftp::FtpServer::pyftpd(false);
  auto vsftpd = ftp::FtpServer::vsftpd(false);
  SshdServer sshd;
  BunnyStandIn bunny;
  bunny.trust_in_this_process();

  struct Remote {
    std::string id;
    std::string folder;
    fs::path disk;  // the folder on the server's disk (none for Bunny Storage)
  };
  std::vector<Remote> remotes;
  {
    fs::path docs = pyftpd->files() / "docs";
    seed_remote_disk(docs);
    pyftpd->open_up();
    save_loopback_profile("ftp", models::Protocol::Ftp, pyftpd->port());
    auto session = services::FtpSession::connect("127.0.0.1", pyftpd->port(), pyftpd->user(), pyftpd->password(), false);
    app_.state<commands::ftp::FtpState>().sessions.lock()->emplace("ftp", std::move(session));
    remotes.push_back({"ftp", (pyftpd->base() == "/" ? "" : pyftpd->base()) + "/docs", docs});
  }
  {
    fs::path docs = fs::canonical(sshd.remote_root()) / "docs";
    seed_remote_disk(docs);
    save_loopback_profile("sftp", models::Protocol::Sftp, sshd.port());
    auto session = services::SftpSession::connect("127.0.0.1", sshd.port(), sftp_test_user().name,
                                                  sftp_test_user().password, std::nullopt, sshd.fingerprint());
    app_.state<commands::sftp::SftpState>().sessions.lock()->emplace("sftp", std::move(session));
    remotes.push_back({"sftp", docs.string(), docs});
  }
  {
    const char* when = "2023-11-14T22:14:00Z";
    bunny.put_folder("/docs/sub");
    bunny.put_file("/docs/same.txt", "same", when);
    bunny.put_file("/docs/changed.txt", "remote", when);
    bunny.put_file("/docs/only-remote.txt", "r", when);
    bunny.put_file("/docs/sub/deep.txt", "d", when);
    save_loopback_profile("bunny", models::Protocol::BunnyStorage, 443);
    auto session = services::BunnyStorageSession::create(bunny.endpoint(), bunny.zone(), bunny.access_key());
    app_.state<commands::bunny_storage::BunnyStorageState>().sessions.lock()->emplace("bunny", session);
    remotes.push_back({"bunny", "/docs", {}});
  }

  for (const auto& r : remotes) {
    SCOPED_TRACE(r.id);
    const fs::path site = seed_local("site-" + r.id);
    const std::string s = site.string();

    // Up, without deletes: same-minute files are not re-uploaded.
    Json up = sync(site, r.folder, r.id, "localToRemote", false);
    EXPECT_EQ(summary(up, s, r.folder),
              (std::vector<std::string>{"remoteOnlyFile only-remote.txt", "skipSameFile same.txt",
                                        "skipSameFile sub/deep.txt", "uploadChangedFile changed.txt",
                                        "uploadNewFile new.txt"}));
    EXPECT_EQ(up["kind"], "syncLocalToRemote");
    auto stored_up = app_.state<CodexBridgeState>().get_pending_plan(up["id"]);
    ASSERT_TRUE(stored_up);
    EXPECT_TRUE(stored_up->host_identity);
    EXPECT_TRUE(stored_up->local_root_identity);
    EXPECT_TRUE(stored_up->delete_guards.empty());

    // Down, with deletes: the local-only file is guarded by the version seen.
    Json down = sync(site, r.folder, r.id, "remoteToLocal", true);
    EXPECT_EQ(summary(down, s, r.folder),
              (std::vector<std::string>{"deleteLocalFile new.txt", "downloadChangedFile changed.txt",
                                        "downloadNewFile only-remote.txt", "skipSameFile same.txt",
                                        "skipSameFile sub/deep.txt"}));
    CodexPlan plan_down = *app_.state<CodexBridgeState>().get_pending_plan(down["id"]);
    ASSERT_EQ(plan_down.delete_guards.size(), 1u);
    const DeleteGuard& local_guard = plan_down.delete_guards.at(s + "/new.txt");
    EXPECT_EQ(local_guard.relative_path, "new.txt");
    EXPECT_EQ(local_guard.version.size, 1u);
    EXPECT_EQ(guarded_version(app_, plan_down, "new.txt", true), local_guard.version);
    // Rewritten with the same content: no longer the version the user saw.
    write_file(site / "new.txt.tmp", "n");
    fs::rename(site / "new.txt.tmp", site / "new.txt");
    EXPECT_NE(guarded_version(app_, plan_down, "new.txt", true), local_guard.version);

    if (r.id == "bunny") {
      EXPECT_EQ(error_of([&] { sync(site, r.folder, r.id, "localToRemote", true); }),
                "Bunny Storage cannot guarantee a file-only delete in a sync plan. Create the plan with deletes disabled.");
      bunny.put_file("/docs/new.txt", "n");
    } else {
      Json up_deletes = sync(site, r.folder, r.id, "localToRemote", true);
      CodexPlan plan_up = *app_.state<CodexBridgeState>().get_pending_plan(up_deletes["id"]);
      const std::string candidate = r.folder + "/only-remote.txt";
      ASSERT_EQ(plan_up.delete_guards.size(), 1u);
      const DeleteGuard& remote_guard = plan_up.delete_guards.at(candidate);
      EXPECT_EQ(remote_guard.version.sha256, "454349e422f05297191ead13e21d3db520e5abef52055e4964b82fb213f593a1");
      EXPECT_EQ(remote_guard.version.modified, kMinute);
      EXPECT_FALSE(remote_guard.version.local_identity);
      EXPECT_EQ(guarded_version(app_, plan_up, "only-remote.txt", false), remote_guard.version);
      // Same size and time, other content: refused by the hash.
      write_file(r.disk / "only-remote.txt", "R");
      set_mtime(r.disk / "only-remote.txt", kMinute);
      EXPECT_NE(guarded_version(app_, plan_up, "only-remote.txt", false).sha256, remote_guard.version.sha256);
      write_file(site / "only-remote.txt", "appeared");
      EXPECT_EQ(error_of([&] { guarded_version(app_, plan_up, "only-remote.txt", false); }),
                "Local counterpart now exists: only-remote.txt");
      write_file(r.disk / "new.txt", "n");
    }
    // The local candidate's counterpart appeared on the server.
    EXPECT_EQ(error_of([&] { guarded_version(app_, plan_down, "new.txt", true); }),
              "Remote counterpart now exists: new.txt");
  }

  // Refusals before anything is planned.
  const fs::path site = seed_local("site-refusals");
  const std::string sftp_docs = remotes[1].folder;
  fs::create_directory_symlink(site, local_ / "site-link");
  save_loopback_profile("vsftpd", models::Protocol::Ftp, vsftpd->port());
  auto session = services::FtpSession::connect("127.0.0.1", vsftpd->port(), vsftpd->user(), vsftpd->password(), false);
  app_.state<commands::ftp::FtpState>().sessions.lock()->emplace("vsftpd", std::move(session));
  // vsftpd has no MLSD, but its LIST gives every entry a definite type.
  EXPECT_EQ(error_of([&] { sync(site, vsftpd->base(), "vsftpd", "localToRemote", false); }), "(no error)");
  struct Case {
    fs::path local;
    std::string remote;
    const char* direction;
    std::string error;
  } cases[] = {
      {local_ / "site-link", sftp_docs, "localToRemote", "Sync requires a local directory"},
      {site, "//", "localToRemote", "Sync requires an absolute remote directory with valid components"},
      {site, sftp_docs, "LocalToRemote", "Unknown sync direction"},
      {site, sftp_docs + "/same.txt", "localToRemote",
       "Remote sync root is not an accessible directory: " + sftp_docs + "/same.txt"},
      {site, sftp_docs + "/none", "localToRemote", "Remote sync root is not an accessible directory: " + sftp_docs + "/none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { sync(c.local, c.remote, "sftp", c.direction, false); }), c.error) << c.remote;
  }
}
