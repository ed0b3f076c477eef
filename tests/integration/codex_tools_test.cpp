// The agent's remote tools against real servers: listings, name comparisons
// and single-file fetches through sessions the user opened (vsftpd,
// pyftpdlib, OpenSSH, the Bunny Storage stand-in), the refusal of profiles
// that are not connected, and, through the bridge of a running `quarn
// --serve`, a build request end to end and an agent's reach bounded by what
// the panels opened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "commands/codex/inspect.h"
#include "commands/codex/state.h"
#include "commands/codex/tools.h"
#include "ftp_fixture.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/codex_test.h"  // last: the names used unqualified
#include "support/ports.h"
#include "support/scoped_env.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "util/random.h"

namespace {

// An application with the session states and a data folder of its own; the
// local panel shows `local()`.
class CodexRemote : public ::testing::Test {
 protected:
  // The panel folder goes through fs::canonical so that it has no symlinked part, and local paths
  // that the tools resolve can then compare equal to it. It is passed to manage_codex_states as
  // the one local root.
  CodexRemote() {
    local_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(local_);
    manage_codex_states(app_, {local_.string()});
  }

  // A saved profile is needed alongside the session: OnlySavedAndConnectedHostingsAreReached shows
  // that a session under an id without a profile answers "Hosting profile not found".
  void save_profile(const std::string& id, models::Protocol protocol, uint16_t port) {
    save_loopback_profile(id, protocol, port);
  }
  const fs::path& local() const { return local_; }
  // Calls the bridge handler in the same process, with no HTTP or token. A refusal comes back as a
  // thrown error, which the tests read through error_of.
  Json tool(const std::string& name, const Json& args) { return handle_bridge_tool(app_, name, args); }

  // Members are built in declaration order, and that order is needed here. tmp_ exists before env_
  // points the data home into it, and both come before app_, so App starts with its data folder
  // already in the temporary directory. Destruction runs in reverse, so app_ goes before the
  // environment is restored and the folder is removed.
  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  fs::path local_;
};

// Folders get a trailing slash, so a file and a folder with the same name stay apart. The set
// ignores the order in which the server listed them.
std::set<std::string> names_of(const Json& items) {
  std::set<std::string> out;
  for (const auto& item : items) out.insert(item["name"].get<std::string>() + (item["isDirectory"] ? "/" : ""));
  return out;
}

// Sorted so that comparisons do not depend on directory iteration order. The fetch checks use it
// to show that nothing besides the target was left in the destination folder.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// One flow per protocol: the remote folder holds a.txt ("hello") and sub/;
// the local folder site/ holds a.txt and b.txt.
TEST_F(CodexRemote, ListingsComparisonsAndFetchesGoThroughTheOpenSessions) {
  ftp::trust_test_ca();
  auto vsftpd = ftp::FtpServer::vsftpd(false);
  auto pyftpd = ftp::FtpServer::pyftpd(false);
  SshdServer sshd;
  BunnyStandIn bunny;
  bunny.trust_in_this_process();

  // id is both the saved profile's id and the key of the session stored in the matching state, so
  // one value reaches both lookups.
  struct Remote {
    std::string id;
    std::string folder;  // remote path of the seeded folder
  };
  std::vector<Remote> remotes;
  // Both FTP servers get the same docs tree, a profile and a session stored under the same id, so
  // the checks below run the same way for each.
  for (auto* server : {vsftpd.get(), pyftpd.get()}) {
    const std::string id = server == vsftpd.get() ? "vsftpd" : "pyftpd";
    fs::create_directories(server->files() / "docs" / "sub");
    write_file(server->files() / "docs" / "a.txt", "hello");
    server->open_up();
    save_profile(id, models::Protocol::Ftp, server->port());
    auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(), false);
    app_.state<services::sessions::FtpState>().sessions.lock()->emplace(id, std::move(session));
    // A base of "/" becomes an empty prefix, so the folder is "/docs" and not "//docs". A base of
    // "/srv" would give "/srv/docs".
    remotes.push_back({id, (server->base() == "/" ? "" : server->base()) + "/docs"});
  }
  {
    // The SFTP remote folder is the local path of the seeded folder itself, so the remote path
    // pushed below is docs.string().
    fs::path docs = sshd.remote_root() / "docs";
    fs::create_directories(docs / "sub");
    write_file(docs / "a.txt", "hello");
    save_profile("sftp", models::Protocol::Sftp, sshd.port());
    auto session = services::SftpSession::connect("127.0.0.1", sshd.port(), sftp_test_user().name,
                                                  sftp_test_user().password, sftp_test_user().key, sshd.fingerprint());
    app_.state<services::sessions::SftpState>().sessions.lock()->emplace("sftp", std::move(session));
    remotes.push_back({"sftp", docs.string()});
  }
  {
    bunny.put_file("/docs/a.txt", "hello");
    bunny.put_folder("/docs/sub");
    save_profile("bunny", models::Protocol::BunnyStorage, 443);
    auto session = services::BunnyStorageSession::create(bunny.endpoint(), bunny.zone(), bunny.access_key());
    app_.state<services::sessions::BunnyStorageState>().sessions.lock()->emplace("bunny", session);
    remotes.push_back({"bunny", "/docs"});
  }
  // site shares a.txt with each remote and alone has b.txt, while the remote alone has sub. This
  // gives the three groups of the comparison below.
  const fs::path site = local() / "site";
  fs::create_directories(site);
  write_file(site / "a.txt", "local a");
  write_file(site / "b.txt", "local b");

  for (const auto& r : remotes) {
    SCOPED_TRACE(r.id);
    // The listing must echo the requested path unchanged and hold exactly the seeded file and
    // folder.
    Json listed = tool("quarn_list_remote", {{"hostingId", r.id}, {"path", r.folder}});
    EXPECT_EQ(listed["path"], r.folder);
    EXPECT_EQ(names_of(listed["items"]), (std::set<std::string>{"a.txt", "sub/"}));

    Json compared = tool("quarn_compare_paths", {{"localPath", site.string()}, {"remotePath", r.folder}, {"hostingId", r.id}});
    // Traced: local {a.txt, b.txt} against remote {a.txt, sub/} gives common a.txt, new b.txt and
    // remoteOnly sub, with the folder named without its slash. The whole dump is compared, so an
    // extra key or name also fails the check.
    EXPECT_EQ(compared.dump(), R"({"common":["a.txt"],"new":["b.txt"],"remoteOnly":["sub"]})");

    // A fetch into folders that do not exist yet, then over an existing file.
    const fs::path target = local() / r.id / "deep" / "a.txt";
    // deep/ does not exist under the target's id folder yet, so this fetch must create the missing
    // parent folders.
    remote_download_file(app_, r.id, r.folder + "/a.txt", target.string());
    EXPECT_EQ(read_file(target), "hello");
    // The file is overwritten with different content, so the next check can only pass if the
    // second fetch replaced it.
    write_file(target, "older content");
    remote_download_file(app_, r.id, r.folder + "/a.txt", target.string());
    EXPECT_EQ(read_file(target), "hello");
    // A failed fetch leaves the destination and no staging file.
    write_file(target, "kept");
    // The check asserts that the fetch of a missing remote file failed rather than returned.
    EXPECT_NE(error_of([&] { remote_download_file(app_, r.id, r.folder + "/missing.txt", target.string()); }),
              "(no error)");
    EXPECT_EQ(read_file(target), "kept");
    // Only a.txt may remain in the destination folder, so a staging file written beside the target
    // for the failed fetch would make this fail.
    EXPECT_EQ(folder_entries(target.parent_path()), (std::vector<std::string>{"a.txt"}));
  }

  // The strict listing: MLSD, or vsftpd's LIST where every entry has a
  // definite type.
  EXPECT_EQ(remote_listing(app_, "pyftpd", remotes[1].folder, true).size(), 2u);
  // Every entry in vsftpd's docs folder has a definite type, so the strict listing drops nothing
  // and matches the plain listing in size.
  EXPECT_EQ(remote_listing(app_, "vsftpd", remotes[0].folder, true).size(),
            remote_listing(app_, "vsftpd", remotes[0].folder, false).size());
  // A session failure leaves the session usable.
  EXPECT_NE(error_of([&] { tool("quarn_list_remote", {{"hostingId", "sftp"}, {"path", "/no/such/folder"}}); }),
            "(no error)");
  // The same sftp session, after the failed listing above, still lists the seeded folder's two
  // entries.
  EXPECT_EQ(names_of(tool("quarn_list_remote", {{"hostingId", "sftp"}, {"path", remotes[2].folder}})["items"]).size(), 2u);
}

// Each id has a saved profile but no session, so every tool call must stop at the session lookup.
TEST_F(CodexRemote, OnlySavedAndConnectedHostingsAreReached) {
  save_profile("ftp-idle", models::Protocol::Ftps, 2121);
  save_profile("sftp-idle", models::Protocol::Sftp, 2222);
  save_profile("bunny-idle", models::Protocol::BunnyStorage, 443);
  // Each case pairs an id with the exact error expected from both tools. "SFTP-IDLE" differs from
  // the saved "sftp-idle" only in case, and is not found.
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"ftp-idle", "FTP profile is not connected in Quarn"},
      {"sftp-idle", "SFTP profile is not connected in Quarn"},
      {"bunny-idle", "Bunny Storage profile is not connected in Quarn"},
      {"SFTP-IDLE", "Hosting profile not found"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { tool("quarn_list_remote", {{"hostingId", c.id}, {"path", "/"}}); }), c.error);
    EXPECT_EQ(error_of([&] { remote_download_file(app_, c.id, "/a.txt", (local() / c.id / "a.txt").string()); }),
              c.error);
    // Five seconds bounds both calls together, so a connection attempt to the saved port would be
    // caught as a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no connection is tried";
  }
  // A session open under an id without a saved profile is not used.
  auto session = services::BunnyStorageSession::create("https://127.0.0.1:9", "zone", "key");
  app_.state<services::sessions::BunnyStorageState>().sessions.lock()->emplace("unsaved", session);
  EXPECT_EQ(error_of([&] { tool("quarn_list_remote", {{"hostingId", "unsaved"}, {"path", "/"}}); }),
            "Hosting profile not found");
  // After the FTP sessions lock is poisoned, the idle Ftps profile answers with the poison text
  // instead of "not connected". This shows that its lookup takes that lock.
  app_.state<services::sessions::FtpState>().sessions.poison_for_test();
  EXPECT_EQ(error_of([&] { tool("quarn_list_remote", {{"hostingId", "ftp-idle"}, {"path", "/"}}); }),
            "poisoned lock: another task failed inside");
}

// The agent asks through the bridge of the built application; the interface
// hears of the request and runs it with the user's confirmation.
TEST(CodexBridgeBuilds, ARequestThroughTheBridgeRunsOnlyWhenTheInterfaceConfirmsIt) {
  TempDir home;
  const fs::path project = fs::canonical(home.path()) / "project";
  const fs::path bin = fs::canonical(home.path()) / "bin";
  fs::create_directories(project);
  fs::create_directories(bin);
  write_file(bin / "npm", "#!/bin/sh\necho built > built.txt\necho \"out $*\"\necho err >&2\nexit 4\n");
  // owner_all includes the execute bit, so the script can be run by name.
  fs::permissions(bin / "npm", fs::perms::owner_all);
  auto env = isolated_env(home);
  env["PATH"] = bin.string() + ":/usr/bin:/bin";
  // The project folder is named as an allowed root, so the request's workingDir is accepted.
  env["QUARN_CODEX_ALLOWED_ROOTS"] = project.string();
  ServeProcess serve(env);
  auto events = serve.events();
  const uint16_t port = free_loopback_port();
  // Enabling the bridge on a free loopback port answers with the session token that every HTTP
  // request must carry.
  Json settings = serve.value("codex_save_bridge_settings", {{"settings", {{"enabled", true}, {"port", port}}}});
  const std::string token = settings["sessionToken"].get<std::string>();

  HttpReply reply = http_request(port, "POST", "/quarn_run_build_command", {{"x-quarn-token", token}},
                                 Json({{"command", "npm run build"}, {"workingDir", project.string()}}).dump());
  ASSERT_EQ(reply.status, 200) << reply.body;
  Json answer = parse_json_strict(reply.body);
  EXPECT_EQ(answer["status"], "requiresUiConfirmation");
  // The request alone only queues the build: the answer asks for confirmation, and no file was
  // written yet.
  EXPECT_FALSE(fs::exists(project / "built.txt"));

  std::optional<ServedEvent> pending;
  // Events are read until the pending-build notice arrives; any other event is skipped.
  while (auto e = events->next()) {
    if (e->name == "quarn-codex-build-pending") {
      pending = e;
      break;
    }
  }
  ASSERT_TRUE(pending);
  const std::string id = pending->payload["requestId"].get<std::string>();
  EXPECT_EQ(pending->payload["workingDir"], project.string());

  // The confirmation goes through the served command with the request id taken from the event.
  Json result = serve.value("codex_execute_pending_build", {{"requestId", id}});
  EXPECT_EQ(result["exitCode"], 4);
  EXPECT_EQ(result["status"], "error");
  // The script printed "out run build" with a newline; the result holds the text without the
  // trailing newline, and the same holds for stderr.
  EXPECT_EQ(result["stdout"], "out run build");
  EXPECT_EQ(result["stderr"], "err");
  EXPECT_TRUE(fs::exists(project / "built.txt"));
  // A pending build can be executed once; the second call with the same id is refused.
  EXPECT_EQ(serve.error("codex_execute_pending_build", {{"requestId", id}}),
            "Pending Codex build not found or already executed");
}

// What an agent sees through the bridge of the built application is what the
// user opened: the folder shown in the local panel and the SFTP session the
// interface connected. Closing either ends the agent's access; no tool
// changes a file; a pipe in the panel's folder is answered at once.
TEST(CodexBridgeAccess, TheAgentSeesOnlyWhatThePanelsOpened) {
  SshdServer sshd;
  const fs::path docs = sshd.remote_root() / "docs";
  fs::create_directories(docs);
  write_file(docs / "remote.txt", "r");

  TempDir home;
  const fs::path panel = fs::canonical(home.path()) / "panel";
  const fs::path beside = fs::canonical(home.path()) / "panel-old";
  fs::create_directories(panel);
  fs::create_directories(beside);
  // config.txt carries a key line. The preview checks below require that the key's value is absent
  // while the first line is kept.
  write_file(panel / "config.txt", "name=site\napi_key=abc123\n");
  write_file(beside / "other.txt", "o");
  // A FIFO has no writer here. Opening it for reading would block, so the timed checks below catch
  // any tool that waits on it.
  ASSERT_EQ(::mkfifo((panel / "pipe").c_str(), 0600), 0);
  auto env = isolated_env(home);
  // With the allowed-roots variable removed, local access can come only from the active context
  // set below.
  env.erase("QUARN_CODEX_ALLOWED_ROOTS");
  ServeProcess serve(env);

  Json profile = {{"id", "h"},  {"name", "Files"}, {"host", "127.0.0.1"}, {"port", sshd.port()},
                  {"username", sftp_test_user().name}, {"password", ""}, {"protocol", "sftp"}};
  ASSERT_EQ(serve.value("hosting_save", {{"config", profile}}), nullptr);
  Json connect = with_test_login(
      {{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", sshd.port()}, {"approvedFingerprint", sshd.fingerprint()}});
  ASSERT_EQ(serve.value("sftp_connect", connect), nullptr);
  // The context names the panel folder as the only local root and "h" as the active hosting.
  ASSERT_EQ(serve.value("codex_update_active_context",
                        {{"context", {{"localRoots", {panel.string()}}, {"activeHostingId", "h"}}}}),
            nullptr);
  const uint16_t port = free_loopback_port();
  Json settings = serve.value("codex_save_bridge_settings", {{"settings", {{"enabled", true}, {"port", port}}}});
  const std::string token = settings["sessionToken"].get<std::string>();

  // {status, the answer or the error text}
  auto ask = [&](const std::string& tool, const Json& args) -> std::pair<int, Json> {
    HttpReply reply = http_request(port, "POST", "/" + tool, {{"x-quarn-token", token}}, args.dump());
    Json body = parse_json_strict(reply.body);
    return {reply.status, reply.status == 200 ? body : body["error"]};
  };
  // Unlike names_of, no slash is added for folders.
  auto names = [](const Json& items) {
    std::set<std::string> out;
    for (const auto& item : items) out.insert(item["name"].get<std::string>());
    return out;
  };

  auto [status, listed] = ask("quarn_list_remote", {{"hostingId", "h"}, {"path", docs.string()}});
  ASSERT_EQ(status, 200) << listed;
  EXPECT_EQ(names(listed["items"]), (std::set<std::string>{"remote.txt"}));
  std::tie(status, listed) = ask("quarn_list_local", {{"path", panel.string()}});
  ASSERT_EQ(status, 200) << listed;
  // The listing includes the pipe as an entry, so listing alone does not open it.
  EXPECT_EQ(names(listed["items"]), (std::set<std::string>{"config.txt", "pipe"}));

  auto [preview_status, preview] = ask("quarn_read_text_file_preview", {{"path", (panel / "config.txt").string()}});
  ASSERT_EQ(preview_status, 200) << preview;
  EXPECT_EQ(preview["preview"].get<std::string>().find("abc123"), std::string::npos) << preview;
  // An rfind at position 0 that returns 0 means the preview starts with the first line of the
  // file.
  EXPECT_EQ(preview["preview"].get<std::string>().rfind("name=site\n", 0), 0u) << preview;

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ask("quarn_read_text_file_preview", {{"path", (panel / "pipe").string()}}),
            std::make_pair(400, Json("Read preview failed: Not a regular file")));
  // The secrets scan answers 200 for the pipe without waiting on it.
  EXPECT_EQ(ask("quarn_scan_for_secrets", {{"path", (panel / "pipe").string()}}).first, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "a pipe is never waited on";

  const Json outside("Local path is outside the active Quarn local context");
  // "panel-old" begins with the panel's path as text. Refusing it shows that the containment check
  // does not pass a path because of a textual prefix.
  EXPECT_EQ(ask("quarn_list_local", {{"path", beside.string()}}), std::make_pair(400, outside));
  // The path is textually under the panel, but ".." leads to the sibling folder, and it gets the
  // same refusal.
  EXPECT_EQ(ask("quarn_list_local", {{"path", (panel / ".." / "panel-old").string()}}), std::make_pair(400, outside));
  const Json refused("Direct mutation endpoints require a confirmed plan. Use create_*_plan then execute_plan.");
  EXPECT_EQ(ask("quarn_delete", {{"hostingId", "h"}, {"path", (docs / "remote.txt").string()}}),
            std::make_pair(400, refused));
  EXPECT_EQ(ask("quarn_upload_file", {{"localPath", (panel / "config.txt").string()}, {"hostingId", "h"},
                                      {"remotePath", (docs / "config.txt").string()}}),
            std::make_pair(400, refused));
  // After both refused mutation calls, the remote folder still holds only its seeded file.
  EXPECT_EQ(folder_entries(docs), (std::vector<std::string>{"remote.txt"}));

  // The user closes the panel's folder and the connection.
  ASSERT_EQ(serve.value("codex_update_active_context", {{"context", {{"localRoots", Json::array()}}}}), nullptr);
  // With no local roots left, the answer is the "no active context" text rather than the "outside"
  // refusal.
  EXPECT_EQ(ask("quarn_list_local", {{"path", panel.string()}}),
            std::make_pair(400, Json("No active Quarn local context is available. Open the target folder in a "
                                     "Quarn local panel first.")));
  ASSERT_EQ(serve.value("sftp_disconnect", {{"hostingId", "h"}}), nullptr);
  // After the user's disconnect, the agent's remote listing gets the same refusal as a profile
  // that was never connected.
  EXPECT_EQ(ask("quarn_list_remote", {{"hostingId", "h"}, {"path", docs.string()}}),
            std::make_pair(400, Json("SFTP profile is not connected in Quarn")));
}
