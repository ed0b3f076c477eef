// Plans run where the files can be written, against real
// servers (OpenSSH, and vsftpd or pyftpdlib in its place when not root):
// the folder the remote panel shows, a folder above it and the account's
// home may be links, while a link below the panel's folder is still
// refused; a name Quarn's own listing would refuse is never written; and a
// plan's checks and writes cost requests by the folder, not by the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>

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
#include "services/sessions/with_remote.h"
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

// One server: the remote path of its folder on disk, and how the test's
// files there are given to the server's account.
struct Server {
  std::string id;
  std::string root;  // remote path of `disk`
  fs::path disk;
  std::function<void()> own;
};

class CodexPlanLayouts : public ::testing::Test {
 protected:
  CodexPlanLayouts() {
    local_ = fs::canonical(tmp_.path()) / "panel";
    fs::create_directories(local_);
    manage_codex_states(app_, {local_.string()});

    const auto& user = sftp_test_user();
    save_profile("sftp", models::Protocol::Sftp, sshd_.port(), user.name);
    app_.state<services::sessions::SftpState>().sessions.lock()->emplace(
        "sftp", services::SftpSession::connect("127.0.0.1", sshd_.port(), user.name, user.password, user.key,
                                               sshd_.fingerprint()));
    const fs::path sftp_disk = fs::canonical(sshd_.remote_root());
    servers_.push_back({"sftp", sftp_disk.string(), sftp_disk, [sftp_disk] {
                          for (const auto& e : fs::recursive_directory_iterator(sftp_disk)) {
                            if (::lchown(e.path().c_str(), sftp_test_user().uid, sftp_test_user().gid) != 0) {
                              throw std::runtime_error("lchown");
                            }
                          }
                        }});

    ftp::FtpServer& ftp = *vsftpd_;
    save_profile("ftp", models::Protocol::Ftp, ftp.port(), ftp.user());
    app_.state<services::sessions::FtpState>().sessions.lock()->emplace(
        "ftp", services::FtpSession::connect("127.0.0.1", ftp.port(), ftp.user(), ftp.password(), false));
    servers_.push_back({"ftp", ftp.base(), ftp.files(), [&ftp] { ftp.open_up(); }});
  }

  static void save_profile(const std::string& id, models::Protocol protocol, uint16_t port, const std::string& user) {
    models::HostingConfig config;
    config.id = id;
    config.name = id;
    config.host = "127.0.0.1";
    config.port = port;
    config.username = user;
    config.protocol = protocol;
    services::config_store::save_hosting(config);
  }

  // The remote panel shows `folder` of the server.
  void show(const Server& server, const std::string& folder) {
    CodexActiveContext context;
    context.local_roots = {local_.string()};
    context.active_hosting_id = server.id;
    context.active_remote_path = folder;
    app_.state<CodexBridgeState>().replace_active_context(context);
  }
  // A local folder of the panel with these files.
  fs::path local_folder(const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path folder = local_ / name;
    fs::create_directories(folder);
    for (const auto& [file, content] : files) {
      fs::create_directories((folder / file).parent_path());
      write_file(folder / file, content);
    }
    return folder;
  }

  Json upload_plan(const Server& server, const fs::path& local, const std::string& remote) {
    return handle_bridge_tool(app_, "quarn_create_upload_plan",
                              {{"localPath", local.string()}, {"remotePath", remote}, {"hostingId", server.id}});
  }
  Json sync_plan(const Server& server, const fs::path& local, const std::string& remote) {
    return handle_bridge_tool(app_, "quarn_create_sync_plan",
                              {{"localPath", local.string()},
                               {"remotePath", remote},
                               {"hostingId", server.id},
                               {"direction", "localToRemote"}});
  }
  Outcome command(const std::string& name, const Json& args) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find(name), args, ctx);
  }
  // The person's confirmation of an announced plan; its answer.
  Json run(const Json& plan) {
    handle_bridge_tool(app_, "quarn_execute_plan", {{"planId", plan["id"]}});
    Outcome out = command("codex_execute_pending_plan", {{"planId", plan["id"]}, {"dismiss", false}});
    EXPECT_TRUE(out.ok) << out.error;
    return out.value;
  }
  // The window's upload of a local folder into a remote folder.
  Outcome window_upload(const Server& server, const fs::path& local, const std::string& remote) {
    return command(server.id + "_upload_dir", {{"hostingId", server.id},
                                               {"localDir", local.string()},
                                               {"remoteDir", remote},
                                               {"transferId", "window-" + std::to_string(++transfers_)}});
  }
  // The names the window's listing shows in a remote folder.
  std::vector<std::string> listed(const Server& server, const std::string& folder) {
    auto rows = services::sessions::with_remote(app_, server.id, [&](services::transfer::RemoteFiles& r) {
      return r.list(folder);
    });
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  CommandTable table_ = build_command_table();
  fs::path local_;
  SshdServer sshd_;
  std::unique_ptr<ftp::FtpServer> vsftpd_ = ftp::FtpServer::vsftpd(false);
  std::vector<Server> servers_;
  int transfers_ = 0;
};

std::vector<std::string> errors_of(const Json& result) {
  std::vector<std::string> out;
  for (const auto& e : result["errors"]) out.push_back(e["error"]);
  return out;
}

bool has(const Json& list, const std::string& text) {
  return std::find(list.begin(), list.end(), Json(text)) != list.end();
}

std::string content(const fs::path& file) { return fs::exists(file) ? read_file(file) : "(none)"; }

const std::map<std::string, std::string> kProject = {
    {"index.html", "<h1>home</h1>"}, {"css/site.css", "body{}"}, {"docs/a/b.txt", "deep"}};

}  // namespace

TEST_F(CodexPlanLayouts, PlansRunWhereTheFolderOrAFolderAboveItIsALink) {
  // Each layout makes, below the server's folder, the folder the panel shows
  // (its remote path below the server's root) and answers where it really
  // is on disk.
  struct Layout {
    const char* name;
    std::function<std::string(const fs::path& disk, fs::path& real)> make;
  };
  const Layout layouts[] = {
      {"the panel's folder is a link",
       [](const fs::path& disk, fs::path& real) {
         real = disk / "real1";
         fs::create_directories(real);
         fs::create_directory_symlink("real1", disk / "shown1");
         return std::string("shown1");
       }},
      {"a folder above the panel's is a link",
       [](const fs::path& disk, fs::path& real) {
         real = disk / "holder2" / "site";
         fs::create_directories(real);
         fs::create_directory_symlink("holder2", disk / "via2");
         return std::string("via2/site");
       }},
      {"the account's home is a link, and the panel's folder a link in it",
       [](const fs::path& disk, fs::path& real) {
         real = disk / "homes3" / "user" / "public_html";
         fs::create_directories(real);
         fs::create_directory_symlink("homes3/user", disk / "home3");
         fs::create_directory_symlink("public_html", disk / "homes3" / "user" / "www");
         return std::string("home3/www");
       }},
  };
  for (const auto& server : servers_) {
    fs::create_directories(server.disk / "private");
    for (const auto& layout : layouts) {
      SCOPED_TRACE(server.id + ": " + layout.name);
      fs::path real;
      const std::string shown = server.root + "/" + layout.make(server.disk, real);
      write_file(real / "page.txt", "old page");
      server.own();
      show(server, shown);
      const fs::path project = local_folder("proj-" + server.id + std::to_string(++transfers_), kProject);

      // A plan of a folder, into a new folder: its folders are made below
      // the panel's folder, nothing at or above it.
      Json plan = upload_plan(server, project, shown + "/planned");
      EXPECT_EQ(plan["actions"].size(), 3u) << plan;
      Json ran = run(plan);
      EXPECT_EQ(ran["status"], "done") << ran;
      EXPECT_EQ(content(real / "planned" / "index.html"), "<h1>home</h1>");
      EXPECT_EQ(content(real / "planned" / "docs" / "a" / "b.txt"), "deep");

      // A sync into the panel's folder itself, replacing a file there.
      const fs::path synced = local_folder("sync-" + server.id + std::to_string(transfers_),
                                           {{"page.txt", "the new page"}, {"new/x.txt", "x"}});
      Json sync = sync_plan(server, synced, shown);
      ran = run(sync);
      EXPECT_EQ(ran["status"], "done") << ran;
      EXPECT_EQ(content(real / "page.txt"), "the new page");
      EXPECT_EQ(content(real / "new" / "x.txt"), "x");

      // A single file.
      ran = run(upload_plan(server, project / "index.html", shown + "/one.html"));
      EXPECT_EQ(ran["status"], "done") << ran;
      EXPECT_EQ(content(real / "one.html"), "<h1>home</h1>");

      // A link below the panel's folder is still refused: at planning, and at
      // the run when a folder became one after the announcement.
      fs::create_directory_symlink(fs::relative(server.disk / "private", real), real / "out");
      server.own();
      Json through = upload_plan(server, project, shown + "/out/site");
      EXPECT_EQ(through["actions"], Json::array());
      EXPECT_TRUE(has(through["risks"], "Remote link or special file excluded: " + shown + "/out")) << through["risks"];
      Json later = upload_plan(server, project / "index.html", shown + "/later/index.html");
      EXPECT_EQ(later["actions"].size(), 1u) << later;
      fs::create_directory_symlink(fs::relative(server.disk / "private", real), real / "later");
      server.own();
      ran = run(later);
      EXPECT_EQ(errors_of(ran), std::vector<std::string>{"Refusing to write through a remote link: " + shown + "/later"});
      EXPECT_EQ(content(server.disk / "private" / "index.html"), "(none)");
      EXPECT_FALSE(fs::exists(server.disk / "private" / "site"));
    }
  }
}

TEST_F(CodexPlanLayouts, NamesTheListingRefusesAreRefusedAtPlanningWithTheNameEscaped) {
  const fs::path file = local_folder("names", {{"a.txt", "A"}}) / "a.txt";
  const fs::path folder = local_ / "names";
  struct Case {
    std::string target;  // below the panel's folder
    bool folder_upload;
    std::string shown;  // the refused name as the error shows it
  };
  const Case cases[] = {
      {"x12\n.txt", false, "x12\u2039U+000A\u203A.txt"},
      {"back\\slash.txt", false, "back\\slash.txt"},
      {"del\x7f.txt", false, "del\u2039U+007F\u203A.txt"},
      {"next\xc2\x85line.txt", false, "next\u2039U+0085\u203Aline.txt"},
      {"bad\xff.txt", false, "bad\u20390xFF\u203A.txt"},
      {"tab\tdir/a.txt", false, "tab\u2039U+0009\u203Adir"},
      {"cr\rdir", true, "cr\u2039U+000D\u203Adir"},
      {"win\\dir", true, "win\\dir"},
  };
  for (const auto& server : servers_) {
    fs::create_directories(server.disk / "names");
    server.own();
    const std::string shown = server.root + "/names";
    show(server, shown);
    for (const auto& c : cases) {
      SCOPED_TRACE(server.id + ": " + c.shown);
      EXPECT_EQ(error_of([&] { upload_plan(server, c.folder_upload ? folder : file, shown + "/" + c.target); }),
                "Invalid remote entry name: " + c.shown);
    }
    // Nothing was written, and the window still lists the folder.
    EXPECT_EQ(listed(server, shown), std::vector<std::string>{});
    EXPECT_EQ(run(upload_plan(server, file, shown + "/fine name.txt"))["status"], "done");
    EXPECT_EQ(listed(server, shown), std::vector<std::string>{"fine name.txt"});
  }
}

TEST_F(CodexPlanLayouts, APlansRequestsGrowWithItsFoldersNotItsFiles) {
  // 400 files in 4 folders, small as a site's files are.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 400; ++i) files["d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt"] = std::string(100, 'a' + i % 26);
  for (const auto& server : servers_) {
    SCOPED_TRACE(server.id);
    fs::create_directories(server.disk / "bulk");
    server.own();
    const std::string shown = server.root + "/bulk";
    show(server, shown);
    const fs::path project = local_folder("bulk-" + server.id, files);

    auto clock = std::chrono::steady_clock::now;
    const auto w0 = clock();
    Outcome window = window_upload(server, project, shown + "/window");
    const double window_s = std::chrono::duration<double>(clock() - w0).count();
    ASSERT_TRUE(window.ok) << window.error;

    Json plan = upload_plan(server, project, shown + "/planned");
    ASSERT_EQ(plan["actions"].size(), 400u);
    handle_bridge_tool(app_, "quarn_execute_plan", {{"planId", plan["id"]}});
    const size_t channels = sshd_.sftp_channels();
    const auto p0 = clock();
    Outcome out = command("codex_execute_pending_plan", {{"planId", plan["id"]}, {"dismiss", false}});
    const double plan_s = std::chrono::duration<double>(clock() - p0).count();
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value["status"], "done") << out.value["errors"];
    EXPECT_EQ(content(server.disk / "bulk" / "planned" / "d3" / "f399.txt"), std::string(100, 'a' + 399 % 26));
    if (server.id == "sftp") {
      // Each use of the session opens a channel (and a file's own checks and
      // write took two or more): a few per folder.
      EXPECT_LE(sshd_.sftp_channels() - channels, 6u * 4u + 4u) << sshd_.sftp_channels() - channels;
    }
    // Timed beside the window's transfer of the same files, with room for a
    // busy machine: a request or more per file would take many times longer.
    EXPECT_LE(plan_s, 5 * window_s + 3.0) << "plan " << plan_s << " s, window " << window_s << " s";
    std::cout << server.id << ": plan " << plan_s << " s, window " << window_s << " s\n";
  }
}
