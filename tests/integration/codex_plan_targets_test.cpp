// What the user approves is what runs, against real OpenSSH servers: a plan
// runs only on the server its hosting was connected to when it was made (a
// second server on another port, and the same server with a new host key,
// are refused), a local file rewritten in place with its modification time
// put back is refused as changed, and remote paths that climb out of the
// folder the remote panel shows are refused before anything is planned or
// created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/command_table.h"
#include "commands/codex/state.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/paths.h"
#include "services/config_store.h"
#include "sshd_fixture.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/event_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::commands::codex;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOtherServer = "The hosting now points to another server; create a new plan.";

// A folder of the test account below a server's remote root.
fs::path remote_folder(const SshdServer& server, const std::string& relative) {
  fs::path root = fs::canonical(server.remote_root());
  fs::path folder = root / relative;
  fs::create_directories(folder);
  for (fs::path p = folder; p != root; p = p.parent_path()) {
    if (::chown(p.c_str(), sftp_test_user().uid, sftp_test_user().gid) != 0) throw std::runtime_error("chown");
  }
  return folder;
}

class CodexPlanTargets : public ::testing::Test {
 protected:
  CodexPlanTargets() {
    local_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(local_);
    manage_codex_states(app_, {local_.string()});
    app_.add_sink(events_);
    models::HostingConfig profile;
    profile.id = "site";
    profile.name = "Site";
    profile.host = "127.0.0.1";
    profile.port = a_.port();
    profile.username = sftp_test_user().name;
    profile.protocol = models::Protocol::Sftp;
    services::config_store::save_hosting(profile);
    site_ = remote_folder(a_, "site");
    show_remote("site", site_.string());
  }
  ~CodexPlanTargets() override { app_.remove_sink(events_); }

  // What the remote panel shows, as the interface reports it.
  void show_remote(const std::string& hosting_id, const std::string& folder) {
    CodexActiveContext context;
    context.local_roots = {local_.string()};
    context.active_hosting_id = hosting_id;
    context.active_remote_path = folder;
    app_.state<CodexBridgeState>().replace_active_context(context);
  }

  Outcome command(const std::string& name, const Json& args) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find(name), args, ctx);
  }
  // Connects the hosting "site" to a server, as the interface does.
  void connect(const SshdServer& server) {
    Outcome out = command("sftp_connect", with_test_login({{"hostingId", "site"},
                                                           {"host", "127.0.0.1"},
                                                           {"port", server.port()},
                                                           {"approvedFingerprint", server.fingerprint()}}));
    ASSERT_TRUE(out.ok) << out.error;
  }
  // The user's confirmation of a plan or a delete approval.
  Outcome confirm(const std::string& id) { return command("codex_execute_pending_plan", {{"planId", id}, {"dismiss", false}}); }

  Json upload(const fs::path& local, const std::string& remote) {
    return handle_bridge_tool(app_, "quarn_create_upload_plan",
                              {{"localPath", local.string()}, {"remotePath", remote}, {"hostingId", "site"}});
  }
  // The payload the interface was given for a plan.
  Json announced(const std::string& plan_id) {
    handle_bridge_tool(app_, "quarn_execute_plan", {{"planId", plan_id}});
    return events_->events().back().second;
  }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  CommandTable table_ = build_command_table();
  std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
  fs::path local_;
  SshdServer a_;
  fs::path site_;  // the remote panel's folder on server A
};

TEST_F(CodexPlanTargets, APlanRunsOnlyOnTheServerItWasMadeWith) {
  SshdServer b;
  const std::string address_a = sftp_test_user().name + "@127.0.0.1:" + std::to_string(a_.port());
  write_file(local_ / "up.txt", "U");

  // Made while connected to A; the hosting then reconnected to B (its saved
  // profile unchanged): refused, nothing written on either.
  connect(a_);
  Json plan = upload(local_ / "up.txt", site_.string() + "/up.txt");
  Json payload = announced(plan["id"]);
  EXPECT_EQ(payload["hostingName"], "Site");
  EXPECT_EQ(payload["hostingAddress"], address_a);
  connect(b);
  EXPECT_EQ(confirm(plan["id"]).error, kOtherServer);
  EXPECT_FALSE(fs::exists(site_ / "up.txt"));

  // Back on A it runs.
  connect(a_);
  plan = upload(local_ / "up.txt", site_.string() + "/up.txt");
  Outcome ran = confirm(plan["id"]);
  ASSERT_TRUE(ran.ok) << ran.error;
  EXPECT_EQ(ran.value["failedActions"], 0) << ran.value.dump();
  EXPECT_EQ(read_file(site_ / "up.txt"), "U");

  // Planned without a session: the profile's server is expected, so a
  // session on B is refused.
  command("sftp_disconnect", {{"hostingId", "site"}});
  write_file(local_ / "up.txt", "V");
  plan = upload(local_ / "up.txt", site_.string() + "/up.txt");
  EXPECT_EQ(announced(plan["id"])["hostingAddress"], address_a);
  connect(b);
  EXPECT_EQ(confirm(plan["id"]).error, kOtherServer);
  EXPECT_EQ(read_file(site_ / "up.txt"), "U");

  // The delete approval names the hosting and is refused once the hosting
  // points elsewhere; the file it would delete stays.
  connect(a_);
  fs::path stale = remote_folder(a_, "site/sync") / "stale.txt";
  write_file(stale, "S");
  fs::create_directories(local_ / "sync");
  write_file(local_ / "sync" / "keep.txt", "K");
  Json sync = handle_bridge_tool(app_, "quarn_create_sync_plan",
                                 {{"localPath", (local_ / "sync").string()},
                                  {"remotePath", site_.string() + "/sync"},
                                  {"hostingId", "site"},
                                  {"includeDeletes", true}});
  Outcome first = confirm(sync["id"]);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.value["status"], "requiresDeleteConfirmation") << first.value.dump();
  EXPECT_EQ(first.value["hostingName"], "Site");
  EXPECT_EQ(first.value["hostingAddress"], address_a);
  connect(b);
  EXPECT_EQ(confirm(first.value["deleteApprovalId"]).error, kOtherServer);
  EXPECT_TRUE(fs::exists(stale));

  // The same host, port and user presenting another host key (its old pin
  // removed, the new key approved on reconnecting) is another server too.
  connect(a_);
  plan = upload(local_ / "up.txt", site_.string() + "/up.txt");
  a_.stop();
  a_.start(true);
  fs::remove_all(*platform::app_data_dir() / "ssh-host-keys");
  connect(a_);
  EXPECT_EQ(confirm(plan["id"]).error, kOtherServer);
  EXPECT_EQ(read_file(site_ / "up.txt"), "U");
}

TEST_F(CodexPlanTargets, AFileRewrittenInPlaceWithItsTimePutBackIsRefusedAsChanged) {
  connect(a_);
  const fs::path file = local_ / "page.html";
  write_file(file, "planned");
  Json plan = upload(file, site_.string() + "/page.html");

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Rewritten in place (same inode, same size), its modification time put
  // back as `touch -r` would.
  write_file(file, "REWRITE");
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  Outcome ran = confirm(plan["id"]);
  ASSERT_TRUE(ran.ok) << ran.error;
  ASSERT_EQ(ran.value["failedActions"], 1) << ran.value.dump();
  EXPECT_EQ(ran.value["errors"][0]["error"],
            "Upload source changed since the plan was prepared: " + file.string() + ". Create a new plan.");
  EXPECT_FALSE(fs::exists(site_ / "page.html"));
}

TEST_F(CodexPlanTargets, RemotePathsOutsideTheShownFolderAreRefusedBeforeAnythingIsMade) {
  connect(a_);
  const fs::path outside = fs::canonical(a_.remote_root()) / "outside";
  fs::create_directories(local_ / "proj" / "sub");
  write_file(local_ / "proj" / "sub" / "x.txt", "x");
  write_file(local_ / "x.txt", "x");
  const std::string site = site_.string();
  const std::string refused = "Remote path is outside the active remote folder: ";

  struct Case {
    fs::path local;
    std::string remote, error;
  } cases[] = {
      {local_ / "x.txt", site + "/../outside/x", refused + outside.string() + "/x"},
      {local_ / "x.txt", "sub/../../x", refused + fs::path(site).parent_path().string() + "/x"},
      {local_ / "proj", site + "/../outside", refused + outside.string()},
      {local_ / "proj", site + "s/x", refused + site + "s/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { upload(c.local, c.remote); }), c.error) << c.remote;
  }
  EXPECT_EQ(error_of([&] {
              handle_bridge_tool(app_, "quarn_create_sync_plan",
                                 {{"localPath", (local_ / "proj").string()},
                                  {"remotePath", site + "/../outside"},
                                  {"hostingId", "site"}});
            }),
            refused + outside.string());
  // A hosting the panel does not show has no folder the user opened.
  save_loopback_profile("other", models::Protocol::Sftp, a_.port());
  EXPECT_EQ(error_of([&] {
              handle_bridge_tool(app_, "quarn_create_upload_plan",
                                 {{"localPath", (local_ / "x.txt").string()},
                                  {"remotePath", site + "/x.txt"},
                                  {"hostingId", "other"}});
            }),
            refused + site + "/x.txt");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(site_ / "sub"));

  // A path that stays inside is planned in its normalised form, shown so,
  // and runs there.
  Json plan = upload(local_ / "proj", "sub/./a/../b");
  EXPECT_EQ(plan["remoteBasePath"], site + "/sub/b");
  EXPECT_EQ(plan["actions"][0]["remotePath"], site + "/sub/b/sub/x.txt");
  EXPECT_EQ(announced(plan["id"])["remoteBasePath"], site + "/sub/b");
  Outcome ran = confirm(plan["id"]);
  ASSERT_TRUE(ran.ok) << ran.error;
  EXPECT_EQ(ran.value["failedActions"], 0) << ran.value.dump();
  EXPECT_EQ(read_file(site_ / "sub" / "b" / "sub" / "x.txt"), "x");
  EXPECT_FALSE(fs::exists(site_ / "sub" / "a"));
}

}  // namespace
