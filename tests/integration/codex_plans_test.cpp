// Sync plans against real servers (pyftpdlib, OpenSSH, the Bunny Storage
// stand-in; vsftpd has no machine-readable listing and is refused): the
// decisions over both trees, the guards recorded for deletes, and the guard
// refusing a candidate that changed, or whose counterpart appeared, after
// planning; trees several levels deep on every protocol; and a confirmed
// upload whose file is swapped for a link while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <random>
#include <thread>

#include "commands/codex/execute.h"
#include "commands/codex/masking/redact.h"
#include "commands/codex/planner.h"
#include "commands/codex/state.h"
#include "commands/codex/sync_guard.h"
#include "commands/codex/tools.h"
#include "ftp_fixture.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/ftp_client.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/codex_test.h"  // last: the names used unqualified
#include "support/scoped_env.h"
#include "support/temp_dir.h"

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
    app_.state<services::sessions::FtpState>().sessions.lock()->emplace("ftp", std::move(session));
    remotes.push_back({"ftp", (pyftpd->base() == "/" ? "" : pyftpd->base()) + "/docs", docs});
  }
  {
    fs::path docs = fs::canonical(sshd.remote_root()) / "docs";
    seed_remote_disk(docs);
    save_loopback_profile("sftp", models::Protocol::Sftp, sshd.port());
    auto session = services::SftpSession::connect("127.0.0.1", sshd.port(), sftp_test_user().name,
                                                  sftp_test_user().password, sftp_test_user().key, sshd.fingerprint());
    app_.state<services::sessions::SftpState>().sessions.lock()->emplace("sftp", std::move(session));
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
    app_.state<services::sessions::BunnyStorageState>().sessions.lock()->emplace("bunny", session);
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
  app_.state<services::sessions::FtpState>().sessions.lock()->emplace("vsftpd", std::move(session));
  // vsftpd has no MLSD, but its LIST gives every entry a definite type.
  EXPECT_EQ(error_of([&] { sync(site, vsftpd->base(), "vsftpd", "localToRemote", false); }), "(no error)");
  struct Case {
    fs::path local;
    std::string remote;
    const char* direction;
    std::string error;
  } cases[] = {
      {local_ / "site-link", sftp_docs, "localToRemote", "Sync requires a local directory"},
      {site, sftp_docs + "/tab\tname", "localToRemote", "Sync requires an absolute remote directory with valid components"},
      {site, sftp_docs, "LocalToRemote", "Unknown sync direction"},
      {site, sftp_docs + "/same.txt", "localToRemote",
       "Remote sync root is not an accessible directory: " + sftp_docs + "/same.txt"},
      {site, sftp_docs + "/none", "localToRemote", "Remote sync root is not an accessible directory: " + sftp_docs + "/none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { sync(c.local, c.remote, "sftp", c.direction, false); }), c.error) << c.remote;
  }
}

// --- Trees several levels deep ------------------------------------------------------------

namespace {

// Three levels of folders, two files in each, one at the top.
const std::vector<std::string> kTreeFiles = {
    "top.txt", "l1/a.txt", "l1/b.txt", "l1/l2/c.txt", "l1/l2/d.txt", "l1/l2/l3/e.txt", "l1/l2/l3/f.txt",
};

void seed_disk_tree(const fs::path& root) {
  for (const auto& f : kTreeFiles) {
    fs::create_directories((root / f).parent_path());
    write_file(root / f, "content of " + f);
  }
}

}  // namespace

// Sync plans over a remote tree three levels deep list every file with its
// own path, on every protocol: FTP and FTPS on pyftpdlib, SFTP on OpenSSH and
// the Bunny Storage stand-in.
TEST_F(CodexSyncPlans, NestedRemoteTreesAreListedToTheirLastFileOnEveryProtocol) {
  auto plain = ftp::FtpServer::pyftpd(false);
  auto tls = ftp::FtpServer::pyftpd(true);
  SshdServer sshd;
  BunnyStandIn bunny;
  // FTPS and the stand-in each have their own test authority: trust both.
  ftp::trust_test_ca();
  const fs::path both = tmp_.path() / "authorities.pem";
  write_file(both, read_file(std::getenv("SSL_CERT_FILE")) + read_file(bunny.ca_file()));
  ScopedEnv trust({{"SSL_CERT_FILE", both.string()}});

  struct Remote {
    std::string id;
    std::string folder;
  };
  std::vector<Remote> remotes;
  for (auto* server : {plain.get(), tls.get()}) {
    const bool secure = server == tls.get();
    const std::string id = secure ? "ftps" : "ftp";
    seed_disk_tree(server->files() / "tree");
    server->open_up();
    save_loopback_profile(id, secure ? models::Protocol::Ftps : models::Protocol::Ftp, server->port());
    app_.state<services::sessions::FtpState>().sessions.lock()->emplace(
        id, services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(), secure));
    remotes.push_back({id, (server->base() == "/" ? "" : server->base()) + "/tree"});
  }
  {
    fs::path tree = fs::canonical(sshd.remote_root()) / "tree";
    seed_disk_tree(tree);
    save_loopback_profile("sftp", models::Protocol::Sftp, sshd.port());
    app_.state<services::sessions::SftpState>().sessions.lock()->emplace(
        "sftp", services::SftpSession::connect("127.0.0.1", sshd.port(), sftp_test_user().name,
                                               sftp_test_user().password, sftp_test_user().key, sshd.fingerprint()));
    remotes.push_back({"sftp", tree.string()});
  }
  {
    for (const auto& f : kTreeFiles) bunny.put_file("/tree/" + f, "content of " + f, "2023-11-14T22:14:00Z");
    save_loopback_profile("bunny", models::Protocol::BunnyStorage, 443);
    app_.state<services::sessions::BunnyStorageState>().sessions.lock()->emplace(
        "bunny", services::BunnyStorageSession::create(bunny.endpoint(), bunny.zone(), bunny.access_key()));
    remotes.push_back({"bunny", "/tree"});
  }

  for (const auto& r : remotes) {
    SCOPED_TRACE(r.id);
    const fs::path site = local_ / ("site-" + r.id);
    fs::create_directories(site);

    std::vector<std::string> down_expected, up_expected;
    for (const auto& f : kTreeFiles) {
      down_expected.push_back("downloadNewFile " + f);
      up_expected.push_back("remoteOnlyFile " + f);
    }
    std::sort(down_expected.begin(), down_expected.end());
    std::sort(up_expected.begin(), up_expected.end());

    Json down = sync(site, r.folder, r.id, "remoteToLocal", false);
    EXPECT_EQ(summary(down, site.string(), r.folder), down_expected) << down.dump(1);
    for (const auto& a : down["actions"]) {
      const std::string remote = a["remotePath"];
      EXPECT_EQ(remote.substr(r.folder.size()), a["localPath"].get<std::string>().substr(site.string().size()));
    }
    Json up = sync(site, r.folder, r.id, "localToRemote", false);
    EXPECT_EQ(summary(up, site.string(), r.folder), up_expected) << up.dump(1);

    // The same tree on the local side: every file is the same.
    for (const auto& f : kTreeFiles) {
      fs::create_directories((site / f).parent_path());
      write_file(site / f, "content of " + f);
      struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
      ::utimensat(AT_FDCWD, (site / f).c_str(), old, 0);
    }
    Json same = sync(site, r.folder, r.id, "localToRemote", false);
    std::vector<std::string> changed;
    for (const auto& a : same["actions"]) {
      if (a["actionType"] != "skipSameFile") changed.push_back(a.dump());
    }
    EXPECT_EQ(same["actions"].size(), kTreeFiles.size());
    EXPECT_TRUE(changed.empty()) << same.dump(1);
  }
}

// A confirmed upload whose file is swapped for a link to an outside file
// while it runs: the outside bytes never reach the server; a file replaced
// after planning (even with the same content) is refused as changed.
TEST_F(CodexSyncPlans, AConfirmedUploadNeverSendsAFileSwappedInAfterPlanning) {
  BunnyStandIn bunny;
  bunny.trust_in_this_process();
  save_loopback_profile("bunny", models::Protocol::BunnyStorage, 443);
  app_.state<services::sessions::BunnyStorageState>().sessions.lock()->emplace(
      "bunny", services::BunnyStorageSession::create(bunny.endpoint(), bunny.zone(), bunny.access_key()));
  const fs::path outside = fs::canonical(tmp_.path()) / "outside.txt";
  write_file(outside, "OUTSIDE-BYTES");
  const fs::path site = local_ / "site";
  fs::create_directories(site);
  write_file(site / "a.txt", "inside");
  fs::create_symlink(outside, site / "a.alt");

  auto plan_upload = [&] {
    Json plan = handle_bridge_tool(app_, "quarn_create_upload_plan",
                                   {{"localPath", (site / "a.txt").string()},
                                    {"remotePath", "/up/a.txt"},
                                    {"hostingId", "bunny"}});
    return *app_.state<CodexBridgeState>().get_pending_plan(plan["id"]);
  };

  // Swapped back and forth while confirmed plans run.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  uint64_t done = 0, refused = 0;
  {
    std::thread swapper([&] {
      while (!stop) {
        if (::renameat2(AT_FDCWD, (site / "a.txt").c_str(), AT_FDCWD, (site / "a.alt").c_str(), RENAME_EXCHANGE) == 0) {
          ++swaps;
        }
      }
    });
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) {
      CodexPlan plan;
      try {
        plan = plan_upload();
      } catch (const Error&) {
        continue;  // planned while it was a link: refused
      }
      Json result = execute_plan(app_, plan, false);
      (result["failedActions"] == 0 ? done : refused) += 1;
      ASSERT_NE(bunny.file("/up/a.txt"), std::optional<std::string>("OUTSIDE-BYTES"));
    }
    stop = true;
    swapper.join();
  }
  EXPECT_GT(swaps.load(), 100u);
  EXPECT_GT(done + refused, 5u);
  if (fs::is_symlink(site / "a.txt")) {
    ASSERT_EQ(::renameat2(AT_FDCWD, (site / "a.txt").c_str(), AT_FDCWD, (site / "a.alt").c_str(), RENAME_EXCHANGE), 0);
  }

  // Replaced after planning by a file with the same content: refused as
  // changed, the remote copy left as it was.
  bunny.put_file("/up/a.txt", "before");
  CodexPlan plan = plan_upload();
  write_file(site / "a.new", "inside");
  fs::rename(site / "a.new", site / "a.txt");
  Json result = execute_plan(app_, plan, false);
  ASSERT_EQ(result["errors"].size(), 1u);
  EXPECT_EQ(result["errors"][0]["error"], "Upload source changed since the plan was prepared: " +
                                              (site / "a.txt").string() + ". Create a new plan.");
  EXPECT_EQ(bunny.file("/up/a.txt"), std::optional<std::string>("before"));
  // Planned again, it goes.
  plan = plan_upload();
  EXPECT_EQ(execute_plan(app_, plan, false)["failedActions"], 0);
  EXPECT_EQ(bunny.file("/up/a.txt"), std::optional<std::string>("inside"));
}

// On a server whose listings leave out names that begin with a dot (and that
// refuses "LIST -a"), an upload planned while ".user.ini" was absent never
// replaces the one another client wrote after approval: the path itself is
// asked before the upload, and the rest of the plan runs.
TEST_F(CodexSyncPlans, AHiddenFileThatAppearedAfterApprovalIsNeverReplaced) {
  auto server = ftp::FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--hide-dot-files"});
  fs::create_directories(server->files() / "site");
  server->open_up();
  save_loopback_profile("ftp", models::Protocol::Ftp, server->port());
  app_.state<services::sessions::FtpState>().sessions.lock()->emplace(
      "ftp", services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(), false));
  const fs::path site = local_ / "site";
  fs::create_directories(site);
  write_file(site / ".user.ini", "mine");
  write_file(site / "other.txt", "O");
  Json up = sync(site, "/site", "ftp", "localToRemote", false);
  EXPECT_EQ(summary(up, site.string(), "/site"),
            (std::vector<std::string>{"uploadNewFile .user.ini", "uploadNewFile other.txt"}));
  write_file(server->files() / "site" / ".user.ini", "the colleague's settings");
  CodexPlan plan = *app_.state<CodexBridgeState>().get_pending_plan(up["id"]);
  Json result = execute_plan(app_, plan, false);
  ASSERT_EQ(result["errors"].size(), 1u) << result;
  EXPECT_EQ(result["errors"][0]["error"], "/site/.user.ini appeared on the server after approval. Create a new plan.");
  EXPECT_EQ(read_file(server->files() / "site" / ".user.ini"), "the colleague's settings");
  EXPECT_EQ(read_file(server->files() / "site" / "other.txt"), "O");
}

// A server that hides dot files from its listings and refuses "LIST -a": the
// hidden files and folders it holds are asked about on their own, and plan
// and run follow the same answers. Where the server tells (a size or a time
// for a file, a folder entered), an existing hidden file is replaced as a
// changed one (a single file's upload too, destructive), downloaded as one,
// never deleted as local-only, and the hidden folder is walked; each run
// does what was approved. Where it cannot tell, the name is left out with a
// note: never replaced, deleted or uploaded as new.
TEST_F(CodexSyncPlans, HiddenNamesAServerLeavesOutOfItsListingsAreAskedAbout) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool tells;
  } cases[] = {
      {"the server answers SIZE, MDTM and CWD", {}, true},
      {"no answer about a path tells", {"--size-refused", "--no-mdtm", "--vague-refusals"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> flags = {"--no-mlsd", "--no-mlst", "--hide-dot-files"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    auto server = ftp::FtpServer::pyftpd(false, flags);
    const fs::path remote_site = server->files() / "site";
    auto seed_remote = [&] {
      fs::remove_all(remote_site);
      fs::create_directories(remote_site / ".well-known" / ".deeper");
      write_file(remote_site / ".env", "DB_HOST=server");
      write_file(remote_site / ".well-known" / "security.txt", "Contact: server");
      write_file(remote_site / ".well-known" / ".deeper" / "key.txt", "server key");
      write_file(remote_site / "index.html", "server page");
    };
    // The server runs as the files' owner: the folder stays the owner's
    // alone, as a site's folder is (where other accounts may write it,
    // a private file's upload is refused unless it is shown as the login's).
    seed_remote();
    save_loopback_profile("ftp", models::Protocol::Ftp, server->port());
    {
      auto sessions = app_.state<services::sessions::FtpState>().sessions.lock();
      sessions->erase("ftp");
      sessions->emplace("ftp", services::FtpSession::connect("127.0.0.1", server->port(), server->user(),
                                                             server->password(), false));
    }
    CodexActiveContext context;
    context.local_roots = {local_.string()};
    context.active_hosting_id = "ftp";
    context.active_remote_path = "/site";
    app_.state<CodexBridgeState>().replace_active_context(context);
    const fs::path site = local_ / (c.tells ? "told" : "untold");
    auto seed_local = [&] {
      fs::remove_all(site);
      fs::create_directories(site / ".well-known" / ".deeper");
      fs::create_directories(site / ".cache");
      write_file(site / ".env", "DB_HOST=local-value");
      write_file(site / ".well-known" / "security.txt", "Contact: local admin");
      write_file(site / ".well-known" / ".deeper" / "key.txt", "the local key");
      write_file(site / ".cache" / "only-here.txt", "L");
      write_file(site / "index.html", "the local page");
    };
    seed_local();
    auto risks = [](const Json& plan) {
      std::vector<std::string> out;
      for (const auto& r : plan["risks"]) {
        if (r.get<std::string>().find("excluded") != std::string::npos) out.push_back(r.get<std::string>());
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    auto run = [&](const Json& plan) {
      return execute_plan(app_, *app_.state<CodexBridgeState>().get_pending_plan(plan["id"]), false);
    };
    const std::vector<std::string> untold{"Hidden name the server cannot say is there or not excluded: .cache",
                                          "Hidden name the server cannot say is there or not excluded: .env"};

    Json single = handle_bridge_tool(app_, "quarn_create_upload_plan",
                                     {{"localPath", (site / ".env").string()}, {"remotePath", "/site/.env"},
                                      {"hostingId", "ftp"}});
    if (c.tells) {
      ASSERT_EQ(single["actions"].size(), 1u) << single;
      EXPECT_EQ(single["actions"][0]["actionType"], "uploadFile");
      EXPECT_EQ(single["actions"][0]["destructive"], true);
      Json ran = run(single);
      EXPECT_EQ(ran["status"], "done") << ran;
      EXPECT_EQ(read_file(remote_site / ".env"), "DB_HOST=local-value");
      seed_remote();
    } else {
      EXPECT_EQ(single["actions"], Json::array());
      EXPECT_EQ(risks(single), std::vector<std::string>{
                                   "Remote name the server cannot say is there or not excluded: /site/.env"});
    }

    Json down = sync(site, "/site", "ftp", "remoteToLocal", true);
    if (c.tells) {
      EXPECT_EQ(summary(down, site.string(), "/site"),
                (std::vector<std::string>{"deleteLocalFile .cache/only-here.txt", "downloadChangedFile .env",
                                          "downloadChangedFile .well-known/.deeper/key.txt",
                                          "downloadChangedFile .well-known/security.txt",
                                          "downloadChangedFile index.html"}));
      EXPECT_EQ(risks(down), std::vector<std::string>{});
      Json ran = run(down);
      EXPECT_EQ(ran["errors"], Json::array()) << ran;
      EXPECT_EQ(read_file(site / ".env"), "DB_HOST=server");
      EXPECT_EQ(read_file(site / ".well-known" / ".deeper" / "key.txt"), "server key");
      EXPECT_EQ(read_file(site / ".cache" / "only-here.txt"), "L") << "deletes are a phase of their own";
      seed_local();
      Json up = sync(site, "/site", "ftp", "localToRemote", false);
      EXPECT_EQ(summary(up, site.string(), "/site"),
                (std::vector<std::string>{"uploadChangedFile .env", "uploadChangedFile .well-known/.deeper/key.txt",
                                          "uploadChangedFile .well-known/security.txt", "uploadChangedFile index.html",
                                          "uploadNewFile .cache/only-here.txt"}));
      EXPECT_EQ(risks(up), std::vector<std::string>{});
      ran = run(up);
      EXPECT_EQ(ran["errors"], Json::array()) << ran;
      EXPECT_EQ(read_file(remote_site / ".env"), "DB_HOST=local-value");
      EXPECT_EQ(read_file(remote_site / ".well-known" / ".deeper" / "key.txt"), "the local key");
      EXPECT_EQ(read_file(remote_site / ".cache" / "only-here.txt"), "L");
    } else {
      Json up = sync(site, "/site", "ftp", "localToRemote", false);
      // A folder is still one where CWD enters it.
      EXPECT_EQ(summary(down, site.string(), "/site"),
                (std::vector<std::string>{"downloadChangedFile .well-known/.deeper/key.txt",
                                          "downloadChangedFile .well-known/security.txt",
                                          "downloadChangedFile index.html"}));
      EXPECT_EQ(summary(up, site.string(), "/site"),
                (std::vector<std::string>{"uploadChangedFile .well-known/.deeper/key.txt",
                                          "uploadChangedFile .well-known/security.txt",
                                          "uploadChangedFile index.html"}));
      EXPECT_EQ(risks(down), untold);
      EXPECT_EQ(risks(up), untold);
      EXPECT_EQ(run(up)["errors"], Json::array());
      EXPECT_EQ(read_file(remote_site / ".env"), "DB_HOST=server");
      EXPECT_EQ(read_file(remote_site / ".well-known" / "security.txt"), "Contact: local admin");
    }
  }
}

// A plan's folders with random-looking names (a temporary folder as mktemp
// -d names it, a build folder named by a hash, a container's id, a cache's
// folder) come back in the plan's answer as written: names and paths are
// masked by token formats alone, never for looking random.
TEST_F(CodexSyncPlans, RandomLookingFolderNamesComeBackInThePlanAsWritten) {
  SshdServer sshd;
  std::mt19937 random(98);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto mktemp_name = [&] {
    std::string name = "tmp.";
    for (int k = 0; k < 10; ++k) name += alphabet[random() % alphabet.size()];
    return name;
  };
  std::vector<std::string> folders = {"build-3f9a1c7e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a",
                                      "4f9a2b7c1e3d5f6a8b0c9d7e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a",
                                      "cache/http-v2/QmX7rK2pLw9Zt4Nb8Vc3Yh6Jd1Fs5Ga0"};
  for (int k = 0; k < 24; ++k) folders.push_back(mktemp_name());
  const fs::path remote = fs::canonical(sshd.remote_root()) / "srv";
  for (const auto& folder : folders) {
    fs::create_directories(remote / folder / "walk" / "deep");
    write_file(remote / folder / "walk" / "deep" / "f1.txt", "f1");
  }
  save_loopback_profile("sftp", models::Protocol::Sftp, sshd.port());
  app_.state<services::sessions::SftpState>().sessions.lock()->emplace(
      "sftp", services::SftpSession::connect("127.0.0.1", sshd.port(), sftp_test_user().name,
                                             sftp_test_user().password, sftp_test_user().key, sshd.fingerprint()));
  const fs::path site = local_ / "site";
  fs::create_directories(site);

  const Json plan = sync(site, remote.string(), "sftp", "remoteToLocal", false);
  ASSERT_EQ(plan["actions"].size(), folders.size()) << plan.dump(1);
  // As the bridge answers: every text of the answer masked.
  const Json answer = redact_value(plan);
  for (size_t k = 0; k < plan["actions"].size(); ++k) {
    for (const char* member : {"localPath", "remotePath"}) {
      EXPECT_EQ(answer["actions"][k][member], plan["actions"][k][member]) << member;
    }
  }
  const std::string shown = answer.dump();
  EXPECT_EQ(shown.find("[masked"), std::string::npos) << shown;
  for (const auto& folder : folders) EXPECT_NE(shown.find(folder), std::string::npos) << folder;
}
