// A confirmed plan writes only what the person approved, against real
// servers (OpenSSH, and vsftpd or pyftpdlib in its place when not root)
// while a second client, or someone on the server itself, changes them
// between the plan's announcement and its run: an upload never writes
// through a remote link below the folder the panel shows (at the target,
// on the way, inside a folder upload), a download never replaces a local file
// that appeared or a remote file that changed, and an upload never replaces
// what another client wrote meanwhile. Everything not touched still runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/command_table.h"
#include "commands/codex/state.h"
#include "commands/codex/tools.h"
#include "ftp_fixture.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "services/config_store.h"
#include "services/ftp_client.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/capture.h"
#include "support/codex_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::commands::codex;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

// One server: the folder the remote panel shows ("site") and a sibling the
// agent must never reach ("private"), both on the server's disk.
struct Server {
  // The hosting id: it is the profile's id, the session map's key and the tool calls' hostingId.
  // unconnected() picks the session state by checking whether it equals "sftp".
  std::string id;
  // On the SFTP server this is built from the disk path itself, so the remote name and the disk
  // name match. On the FTP server it is the server's base plus "/site".
  std::string site;    // remote path of the shown folder
  fs::path disk;       // the server's folder that holds site/ and private/
  // Called after every change the test makes on a disk (constructor, put, link), so the server's
  // account can read and replace what the test process created.
  std::function<void()> own;  // gives what the test made to the server's account
  // A second client's upload of `content` to a remote path.
  std::function<void(const std::string& remote, const std::string& content)> colleague;
};

// Fixture with two servers, the SFTP one first and the FTP one second, each listed in servers_.
// The app keeps one session to each under the hosting id, and a second "colleague" session per
// server writes as another client. Members are built in declaration order, so sshd_ and vsftpd_
// already run when the constructor body starts.
class CodexApprovedVersions : public ::testing::Test {
 protected:
  CodexApprovedVersions() {
    // canonical leaves no link or relative part in local_. The local paths that the rows expect in
    // error texts are built from it.
    local_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(local_);
    // local_ is the only local root given here, and show() hands the app the same single root.
    manage_codex_states(app_, {local_.string()});

    const auto& user = sftp_test_user();
    // The profile's id matches the session key below, so a plan for hostingId "sftp" finds both
    // the profile and the open session.
    save_profile("sftp", models::Protocol::Sftp, sshd_.port(), user.name);
    auto open_sftp = [&] {
      return services::SftpSession::connect("127.0.0.1", sshd_.port(), user.name, user.password, user.key,
                                            sshd_.fingerprint());
    };
    // The app's own session. sftp_colleague_ is a separate connection made with the same
    // credentials, so its uploads reach the server from another client.
    app_.state<services::sessions::SftpState>().sessions.lock()->emplace("sftp", open_sftp());
    sftp_colleague_ = open_sftp();
    // canonical so that site, and the disk paths put() and on_server() use, name the same place.
    const fs::path sftp_disk = fs::canonical(sshd_.remote_root());
    servers_.push_back({"sftp", (sftp_disk / "site").string(), sftp_disk,
                        [sftp_disk] {
                          for (const auto& e : fs::recursive_directory_iterator(sftp_disk)) {
                            // lchown, not chown, so a link made by link() changes its own owner
                            // and not its target's. Any failure throws and ends the fixture's
                            // setup.
                            if (::lchown(e.path().c_str(), sftp_test_user().uid, sftp_test_user().gid) != 0) {
                              throw std::runtime_error("lchown");
                            }
                          }
                        },
                        [this](const std::string& remote, const std::string& content) {
                          sftp_colleague_->upload_with_progress(staged(content), remote, [](uint64_t, uint64_t) {});
                        }});

    // A reference into vsftpd_, which the fixture owns, so the lambdas below that capture it stay
    // valid as long as the fixture does.
    ftp::FtpServer& ftp = *vsftpd_;
    save_profile("ftp", models::Protocol::Ftp, ftp.port(), ftp.user());
    auto open_ftp = [&] { return services::FtpSession::connect("127.0.0.1", ftp.port(), ftp.user(), ftp.password(), false); };
    app_.state<services::sessions::FtpState>().sessions.lock()->emplace("ftp", open_ftp());
    ftp_colleague_ = open_ftp();
    // For FTP the remote paths sit under base() while the same files sit on disk under files();
    // on_server() and put() use the disk side.
    servers_.push_back({"ftp", ftp.base() + "/site", ftp.files(), [&ftp] { ftp.open_up(); },
                        [this](const std::string& remote, const std::string& content) {
                          ftp_colleague_->upload_with_progress(staged(content), remote, [](uint64_t, uint64_t) {});
                        }});
    // Both servers get a shown folder and a private sibling before any row runs, then the server's
    // account is given ownership of them.
    for (const auto& server : servers_) {
      fs::create_directories(server.disk / "site");
      fs::create_directories(server.disk / "private");
      server.own();
    }
  }

  // A profile on loopback that logs in as the server's account.
  static void save_profile(const std::string& id, models::Protocol protocol, uint16_t port, const std::string& user) {
    // id and name are both the hosting id, so the tool calls' hostingId resolves to this profile
    // on loopback.
    models::HostingConfig config;
    config.id = id;
    config.name = id;
    config.host = "127.0.0.1";
    config.port = port;
    config.username = user;
    config.protocol = protocol;
    services::config_store::save_hosting(config);
  }
  // Closes the hosting's session for the length of `fn`, as a disconnect would.
  void unconnected(const Server& server, const std::function<void()>& fn) {
    // Precondition: the session is in the map, since at() throws otherwise. It is moved out before
    // the key is erased, so erase() does not close the connection. It is then put back under the
    // same key after fn.
    if (server.id == "sftp") {
      // Each lock() lasts only its own statement, so fn runs with the session map unlocked while
      // the hosting looks disconnected.
      auto session = std::move(app_.state<services::sessions::SftpState>().sessions.lock()->at("sftp"));
      app_.state<services::sessions::SftpState>().sessions.lock()->erase("sftp");
      fn();
      app_.state<services::sessions::SftpState>().sessions.lock()->emplace("sftp", std::move(session));
    } else {
      auto session = std::move(app_.state<services::sessions::FtpState>().sessions.lock()->at("ftp"));
      app_.state<services::sessions::FtpState>().sessions.lock()->erase("ftp");
      fn();
      app_.state<services::sessions::FtpState>().sessions.lock()->emplace("ftp", std::move(session));
    }
  }

  // A local file of the colleague's with `content`.
  std::string staged(const std::string& content) {
    // The counter gives each colleague upload its own file. Example: colleague-1, then
    // colleague-2. The files sit directly in tmp_, outside local_ ("panel"), so they never show up
    // in the panel's folder plans.
    fs::path file = tmp_.path() / ("colleague-" + std::to_string(++staged_));
    write_file(file, content);
    return file.string();
  }

  // The remote panel shows the server's site folder.
  void show(const Server& server) {
    // Every row for a server runs after this call, so its plans are made while that server's site
    // folder is the active remote path.
    CodexActiveContext context;
    context.local_roots = {local_.string()};
    context.active_hosting_id = server.id;
    context.active_remote_path = server.site;
    app_.state<CodexBridgeState>().replace_active_context(context);
  }
  // Writes a file on the server's disk, below its folder that holds site/.
  void put(const Server& server, const std::string& relative, const std::string& content) {
    // Parents are made first, so a path such as "site/d4/notes.txt" works on a fresh disk.
    fs::create_directories((server.disk / relative).parent_path());
    write_file(server.disk / relative, content);
    server.own();
  }
  // Replaces `relative` on the server's disk by a link to `target`.
  void link(const Server& server, const std::string& relative, const std::string& target) {
    // remove_all first because create_symlink fails on an existing path. remove_all also removes a
    // whole folder, as with site/dest, and does not follow a link. The relative target is resolved
    // from the link's folder: "../private/x.txt" at site/x.txt reaches private/x.txt.
    fs::remove_all(server.disk / relative);
    fs::create_symlink(target, server.disk / relative);
    server.own();
  }
  std::string on_server(const Server& server, const std::string& relative) {
    // fs::exists and read_file follow links, so a path through a link reads the target. A link
    // whose target is missing reads as "(none)".
    return fs::exists(server.disk / relative) ? read_file(server.disk / relative) : "(none)";
  }
  // A local folder of the panel with these files.
  fs::path local_folder(const std::string& name, const std::map<std::string, std::string>& files) {
    // With an empty map this only makes the folder. The folder sits under local_, the panel's one
    // local root.
    fs::path folder = local_ / name;
    fs::create_directories(folder);
    for (const auto& [file, content] : files) {
      fs::create_directories((folder / file).parent_path());
      write_file(folder / file, content);
    }
    return folder;
  }

  // Called as the agent calls the bridge tool. The answer is the plan: its id, its actions with
  // types and paths, and its risks.
  Json upload_plan(const Server& server, const fs::path& local, const std::string& remote) {
    return handle_bridge_tool(app_, "quarn_create_upload_plan",
                              {{"localPath", local.string()}, {"remotePath", remote}, {"hostingId", server.id}});
  }
  // direction is "localToRemote" or "remoteToLocal" in these rows. Deletes are not asked for here;
  // row h1 asks for them directly.
  Json sync_plan(const Server& server, const fs::path& local, const std::string& remote, const char* direction) {
    return handle_bridge_tool(
        app_, "quarn_create_sync_plan",
        {{"localPath", local.string()}, {"remotePath", remote}, {"hostingId", server.id}, {"direction", direction}});
  }
  // Handed to the interface, as the agent does before the person decides.
  void announce(const Json& plan) { handle_bridge_tool(app_, "quarn_execute_plan", {{"planId", plan["id"]}}); }
  // The person's confirmation; its answer.
  Json confirm(const Json& plan) {
    // The command runs through the command table as the interface would call it, with dismiss
    // false. A refused action shows up in the answer's errors, status or executedActions, not as a
    // failed command, so ok is always expected.
    CommandContext ctx{app_, nullptr};
    Outcome out = run_handler(*table_.find("codex_execute_pending_plan"), {{"planId", plan["id"]}, {"dismiss", false}}, ctx);
    EXPECT_TRUE(out.ok) << out.error;
    return out.value;
  }

  // Declared first and so destroyed last: every server, session and file inside it is gone before
  // the folder is removed.
  TempDir tmp_;
  // Declared before app_, so the environment it sets is in place when app_ is built.
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  CommandTable table_ = build_command_table();
  fs::path local_;
  SshdServer sshd_;
  std::unique_ptr<ftp::FtpServer> vsftpd_ = ftp::FtpServer::vsftpd(false);
  // The colleague sessions are declared after the servers, so they are destroyed before the
  // servers they talk to.
  std::unique_ptr<services::SftpSession> sftp_colleague_;
  std::unique_ptr<services::FtpSession> ftp_colleague_;
  // The lambdas in here capture this and a reference into vsftpd_, so these entries must not
  // outlive the fixture.
  std::vector<Server> servers_;
  int staged_ = 0;
};

// "{actionType} {path below the base}", sorted.
std::vector<std::string> actions_of(const Json& plan) {
  // Download actions are compared with the local base path, and all other types with the remote
  // base path. A path longer than its base loses the base and the separator. Example: base
  // ".../site/u6" and path ".../site/u6/page.txt" give "page.txt". A single file's plan, whose
  // path is not longer than the base, keeps the whole path. The list is sorted, so the plan's
  // action order does not matter.
  std::vector<std::string> out;
  for (const auto& a : plan["actions"]) {
    const bool local = a["actionType"].get<std::string>().rfind("download", 0) == 0;
    const std::string path = local ? a["localPath"].get<std::string>() : a["remotePath"].get<std::string>();
    const std::string base = local ? plan["localBasePath"].get<std::string>() : plan["remoteBasePath"].get<std::string>();
    out.push_back(a["actionType"].get<std::string>() + " " + (path.size() > base.size() ? path.substr(base.size() + 1) : path));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The error entries' texts, in order.
std::vector<std::string> errors_of(const Json& result) {
  // Each entry's "error" text, in the order the answer lists them; row u6 sorts them itself.
  std::vector<std::string> out;
  for (const auto& e : result["errors"]) out.push_back(e["error"]);
  return out;
}

bool has(const Json& list, const std::string& text) {
  // Compares each list entry with the text as a Json string, so only an exact risk text matches.
  return std::find(list.begin(), list.end(), Json(text)) != list.end();
}

}  // namespace

TEST_F(CodexApprovedVersions, WhatRunsIsWhatWasApproved) {
  struct Row {
    const char* name;
    std::function<void(const Server&)> run;
  };
  // Each row uses its own folder names (u6, d4 and so on, locally suffixed with the server id
  // where both servers would share a local folder), so a row never sees files left by an earlier
  // row or the other server.
  const Row rows[] = {
      {"an upload to a remote link is left out at planning",
       [&](const Server& s) {
         put(s, "private/x.txt", "private x");
         link(s, "site/x.txt", "../private/x.txt");
         fs::path payload = local_folder("p1", {{"x.txt", "PAYLOAD"}}) / "x.txt";
         Json plan = upload_plan(s, payload, s.site + "/x.txt");
         // The link already exists at planning time, so the upload is dropped then and named as a
         // risk; confirming runs nothing and the private file keeps its content.
         EXPECT_EQ(plan["actions"], Json::array());
         EXPECT_TRUE(has(plan["risks"], "Remote link or special file excluded: " + s.site + "/x.txt")) << plan["risks"];
         announce(plan);
         Json ran = confirm(plan);
         EXPECT_EQ(ran["executedActions"], 0) << ran;
         EXPECT_EQ(on_server(s, "private/x.txt"), "private x");
       }},
      {"a target that became a link after the announcement is refused",
       [&](const Server& s) {
         put(s, "site/y.txt", "old y");
         put(s, "private/y.txt", "private y");
         fs::path payload = local_folder("p2", {{"y.txt", "PAYLOAD"}}) / "y.txt";
         Json plan = upload_plan(s, payload, s.site + "/y.txt");
         EXPECT_EQ(actions_of(plan), std::vector<std::string>{"uploadFile " + s.site + "/y.txt"});
         announce(plan);
         // The target turns into a link between announcement and confirmation, which is the window
         // the plan must check again at run time.
         link(s, "site/y.txt", "../private/y.txt");
         Json ran = confirm(plan);
         EXPECT_EQ(errors_of(ran), std::vector<std::string>{"Refusing to write through a remote link: " + s.site + "/y.txt"});
         EXPECT_EQ(on_server(s, "private/y.txt"), "private y");
       }},
      {"a folder upload leaves out a linked folder inside, and refuses a folder on the way that became one",
       [&](const Server& s) {
         put(s, "private/sub/b.txt", "private b");
         fs::create_directories(s.disk / "site" / "dest");
         // site/dest is a real folder at planning, with only its sub folder linked, so only
         // sub/b.txt is dropped and a.txt is planned.
         link(s, "site/dest/sub", "../../private/sub");
         fs::path proj = local_folder("p3", {{"a.txt", "A"}, {"sub/b.txt", "PAYLOAD"}});
         Json plan = upload_plan(s, proj, s.site + "/dest");
         EXPECT_EQ(actions_of(plan), std::vector<std::string>{"uploadFile a.txt"});
         EXPECT_TRUE(has(plan["risks"], "Remote link or special file excluded: " + s.site + "/dest/sub")) << plan["risks"];
         announce(plan);
         // Now dest itself points at private, so writing a.txt would land in private/a.txt; the
         // check after confirming shows it never did.
         link(s, "site/dest", "../private");
         Json ran = confirm(plan);
         EXPECT_EQ(errors_of(ran), std::vector<std::string>{"Refusing to write through a remote link: " + s.site + "/dest"});
         EXPECT_EQ(on_server(s, "private/sub/b.txt"), "private b");
         EXPECT_EQ(on_server(s, "private/a.txt"), "(none)");
       }},
      {"a download refuses a local file that appeared after approval",
       [&](const Server& s) {
         put(s, "site/d4/notes.txt", "remote notes\n");
         put(s, "site/d4/keep.txt", "K");
         fs::path folder = local_folder("d4-" + s.id, {});
         Json plan = sync_plan(s, folder, s.site + "/d4", "remoteToLocal");
         EXPECT_EQ(actions_of(plan), (std::vector<std::string>{"downloadNewFile keep.txt", "downloadNewFile notes.txt"}));
         announce(plan);
         // The local file appears after announcement; downloading notes.txt would overwrite it, so
         // only keep.txt may run.
         write_file(folder / "notes.txt", "the user's own notes");
         Json ran = confirm(plan);
         EXPECT_EQ(errors_of(ran), std::vector<std::string>{"Local file appeared after approval: " +
                                                            (folder / "notes.txt").string() + ". Create a new plan."});
         EXPECT_EQ(read_file(folder / "notes.txt"), "the user's own notes");
         EXPECT_EQ(read_file(folder / "keep.txt"), "K") << "the rest of the plan runs";
       }},
      {"a download refuses a remote file another client replaced after approval",
       [&](const Server& s) {
         // The colleague's replacement differs in length (13 against 62 bytes) as well as in
         // content.
         put(s, "site/d5/data.txt", "13 bytes here");
         put(s, "site/d5/keep.txt", "K");
         fs::path folder = local_folder("d5-" + s.id, {});
         Json plan = sync_plan(s, folder, s.site + "/d5", "remoteToLocal");
         announce(plan);
         s.colleague(s.site + "/d5/data.txt", std::string(62, 'X'));
         Json ran = confirm(plan);
         EXPECT_EQ(errors_of(ran), std::vector<std::string>{s.site + "/d5/data.txt changed on the server after approval. "
                                                                     "Create a new plan."});
         // The changed file is not fetched at all, while the untouched keep.txt still is.
         EXPECT_FALSE(fs::exists(folder / "data.txt"));
         EXPECT_EQ(read_file(folder / "keep.txt"), "K");
       }},
      {"an upload never replaces what another client wrote after approval",
       [&](const Server& s) {
         put(s, "site/u6/page.txt", "old");
         // page.txt exists on the server, so it is planned as changed; report.txt and other.txt
         // are planned as new.
         fs::path folder = local_folder("u6-" + s.id, {{"report.txt", "my report"}, {"page.txt", "my new page"}, {"other.txt", "O"}});
         Json plan = sync_plan(s, folder, s.site + "/u6", "localToRemote");
         EXPECT_EQ(actions_of(plan), (std::vector<std::string>{"uploadChangedFile page.txt", "uploadNewFile other.txt",
                                                               "uploadNewFile report.txt"}));
         announce(plan);
         s.colleague(s.site + "/u6/report.txt", "the colleague's report");
         s.colleague(s.site + "/u6/page.txt", "the colleague's newer page");
         Json ran = confirm(plan);
         std::vector<std::string> errors = errors_of(ran);
         // Sorted because the order in which the plan's actions run is not fixed by this test.
         std::sort(errors.begin(), errors.end());
         EXPECT_EQ(errors, (std::vector<std::string>{
                               s.site + "/u6/page.txt changed on the server after approval. Create a new plan.",
                               s.site + "/u6/report.txt appeared on the server after approval. Create a new plan.",
                           }));
         EXPECT_EQ(on_server(s, "site/u6/report.txt"), "the colleague's report");
         EXPECT_EQ(on_server(s, "site/u6/page.txt"), "the colleague's newer page");
         EXPECT_EQ(on_server(s, "site/u6/other.txt"), "O") << "the rest of the plan runs";
       }},
      {"an upload planned without a session never replaces a file",
       [&](const Server& s) {
         put(s, "site/u8/there.txt", "the server's file");
         fs::path folder = local_folder("u8-" + s.id, {{"there.txt", "PAYLOAD"}, {"new.txt", "N"}});
         Json there, fresh;
         // Both plans are made while the hosting has no session. Confirming afterwards, with the
         // session back, refuses to replace there.txt but still makes new.txt.
         unconnected(s, [&] {
           there = upload_plan(s, folder / "there.txt", s.site + "/u8/there.txt");
           fresh = upload_plan(s, folder / "new.txt", s.site + "/u8/new.txt");
         });
         EXPECT_TRUE(has(there["risks"], "The hosting was not connected while planning: files already on the server "
                                         "will not be replaced."));
         EXPECT_EQ(errors_of(confirm(there)),
                   std::vector<std::string>{s.site + "/u8/there.txt exists on the server, which was not looked at when "
                                                     "the plan was made. Create a new plan while the hosting is connected."});
         EXPECT_EQ(on_server(s, "site/u8/there.txt"), "the server's file");
         EXPECT_EQ(confirm(fresh)["status"], "done");
         EXPECT_EQ(on_server(s, "site/u8/new.txt"), "N");
       }},
      {"a single file's upload over nothing is new and destroys nothing; over a file it may replace it",
       [&](const Server& s) {
         put(s, "site/u9/there.txt", "the server's file");
         fs::path folder = local_folder("u9-" + s.id, {{"mine.txt", "M"}});
         // The same local file is planned twice: onto a missing remote file it is a
         // non-destructive new upload, and onto an existing one a destructive uploadFile.
         Json fresh = upload_plan(s, folder / "mine.txt", s.site + "/u9/new.txt");
         Json there = upload_plan(s, folder / "mine.txt", s.site + "/u9/there.txt");
         EXPECT_EQ(actions_of(fresh), std::vector<std::string>{"uploadNewFile " + s.site + "/u9/new.txt"});
         EXPECT_EQ(fresh["actions"][0]["destructive"], false);
         EXPECT_EQ(actions_of(there), std::vector<std::string>{"uploadFile " + s.site + "/u9/there.txt"});
         EXPECT_EQ(there["actions"][0]["destructive"], true);
         announce(fresh);
         EXPECT_EQ(confirm(fresh)["status"], "done");
         EXPECT_EQ(on_server(s, "site/u9/new.txt"), "M");
         // A file that appeared there meanwhile is not replaced by the new file's upload.
         Json again = upload_plan(s, folder / "mine.txt", s.site + "/u9/late.txt");
         s.colleague(s.site + "/u9/late.txt", "the colleague's file");
         EXPECT_EQ(errors_of(confirm(again)),
                   std::vector<std::string>{s.site + "/u9/late.txt appeared on the server after approval. Create a new plan."});
         EXPECT_EQ(on_server(s, "site/u9/late.txt"), "the colleague's file");
       }},
      {"an unchanged plan runs: a changed file is replaced, a new one made",
       [&](const Server& s) {
         put(s, "site/u7/page.txt", "old");
         put(s, "site/u7/sub/deep.txt", "old deep");
         fs::path folder =
             local_folder("u7-" + s.id, {{"page.txt", "my new page"}, {"new.txt", "N"}, {"sub/deep.txt", "a new deep file"}});
         // page.txt and sub/deep.txt exist on the server, so they are replaced; new.txt is
         // created. Nothing changes between planning and running.
         Json plan = sync_plan(s, folder, s.site + "/u7", "localToRemote");
         announce(plan);
         Json ran = confirm(plan);
         EXPECT_EQ(ran["status"], "done") << ran;
         EXPECT_EQ(on_server(s, "site/u7/page.txt"), "my new page");
         EXPECT_EQ(on_server(s, "site/u7/sub/deep.txt"), "a new deep file");
         EXPECT_EQ(on_server(s, "site/u7/new.txt"), "N");
         // A single file's plan over an existing, unchanged file replaces it.
         put(s, "site/u7/single.txt", "old single");
         Json single = upload_plan(s, folder / "new.txt", s.site + "/u7/single.txt");
         EXPECT_EQ(confirm(single)["status"], "done");
         EXPECT_EQ(on_server(s, "site/u7/single.txt"), "N");
       }},
      {"hidden files the server holds are neither new nor local-only, both ways",
       [&](const Server& s) {
         // The hidden files exist on both sides with different contents, so each direction must
         // plan them as changed, never as new or local-only.
         put(s, "site/h1/.htaccess", "Require all denied\n");
         put(s, "site/h1/.env", "DB_PASSWORD=server\n");
         fs::path folder = local_folder("h1-" + s.id, {{".htaccess", "Require all granted\n"},
                                                       {".env", "DB_PASSWORD=local-secret\n"},
                                                       {"index.html", "hello"}});
         Json up = sync_plan(s, folder, s.site + "/h1", "localToRemote");
         EXPECT_EQ(actions_of(up), (std::vector<std::string>{"uploadChangedFile .env", "uploadChangedFile .htaccess",
                                                             "uploadNewFile index.html"}));
         // Called directly because sync_plan() does not pass includeDeletes.
         Json down = handle_bridge_tool(app_, "quarn_create_sync_plan",
                                        {{"localPath", folder.string()}, {"remotePath", s.site + "/h1"},
                                         {"hostingId", s.id}, {"direction", "remoteToLocal"}, {"includeDeletes", true}});
         std::vector<std::string> planned;
         // Names come from localPath because actions_of() would read remotePath for a
         // deleteLocalFile action. Only index.html, which exists only locally, is planned for
         // deletion.
         for (const auto& a : down["actions"]) {
           planned.push_back(a["actionType"].get<std::string>() + " " +
                             fs::path(a["localPath"].get<std::string>()).filename().string());
         }
         std::sort(planned.begin(), planned.end());
         EXPECT_EQ(planned, (std::vector<std::string>{"deleteLocalFile index.html", "downloadChangedFile .env",
                                                      "downloadChangedFile .htaccess"}));
         // Neither plan was confirmed, so the server's .env is untouched.
         EXPECT_EQ(on_server(s, "site/h1/.env"), "DB_PASSWORD=server\n");
       }},
      {"an upload approved while a hidden file was absent never replaces the one that appeared",
       [&](const Server& s) {
         put(s, "site/h2/keep.txt", "K");
         fs::path folder = local_folder("h2-" + s.id, {{".user.ini", "mine"}, {"keep.txt", "K"}, {"other.txt", "O"}});
         Json plan = sync_plan(s, folder, s.site + "/h2", "localToRemote");
         // keep.txt has the same content on both sides, so it is skipped; .user.ini is absent
         // remotely at planning and planned as new.
         EXPECT_EQ(actions_of(plan), (std::vector<std::string>{"skipSameFile keep.txt", "uploadNewFile .user.ini",
                                                               "uploadNewFile other.txt"}));
         announce(plan);
         s.colleague(s.site + "/h2/.user.ini", "the colleague's settings");
         Json ran = confirm(plan);
         EXPECT_EQ(errors_of(ran), std::vector<std::string>{s.site + "/h2/.user.ini appeared on the server after "
                                                                     "approval. Create a new plan."});
         EXPECT_EQ(on_server(s, "site/h2/.user.ini"), "the colleague's settings");
         EXPECT_EQ(on_server(s, "site/h2/other.txt"), "O") << "the rest of the plan runs";
       }},
      {"a plan into a folder whose hidden .well-known/ exists writes into it",
       [&](const Server& s) {
         // The hidden folder already exists on the server; uploading into it adds security.txt and
         // leaves old.txt in place.
         put(s, "site/h3/.well-known/old.txt", "old");
         fs::path folder = local_folder("h3-" + s.id, {{".well-known/security.txt", "Contact: admin"}, {"a.txt", "A"}});
         Json plan = upload_plan(s, folder, s.site + "/h3");
         announce(plan);
         Json ran = confirm(plan);
         EXPECT_EQ(ran["status"], "done") << ran;
         EXPECT_EQ(on_server(s, "site/h3/.well-known/security.txt"), "Contact: admin");
         EXPECT_EQ(on_server(s, "site/h3/.well-known/old.txt"), "old");
       }},
  };
  // Every row runs on each server in turn, SFTP first. Each server's disk, and so its site folder,
  // is separate, so one server's rows never see the other's files.
  for (const auto& server : servers_) {
    show(server);
    for (const auto& row : rows) {
      // Tags each failure with the server's id and the row's name, since the same row runs once
      // per server.
      SCOPED_TRACE(server.id + ": " + row.name);
      row.run(server);
    }
  }
}
