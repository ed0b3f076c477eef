// The FTP session commands through `quarn --serve`, against real servers: a
// user's flow (connect, browse nested folders, create, rename, delete with
// progress events, disconnect) and the guards around each command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "ftp_fixture.h"
#include "support/secret_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
using namespace quarn::test::ftp;

namespace {

// The profile id is always "h1". The password is a parameter, so a connect without a password can
// also be tried.
Json connect_args(const FtpServer& s, bool tls, const std::string& password) {
  return {{"hostingId", "h1"}, {"host", "127.0.0.1"}, {"port", s.port()}, {"username", s.user()},
          {"password", password}, {"useTls", tls}};
}

// A base of "/" gives "/docs"; a base of "/srv" gives "/srv/docs". A trailing slash in rel is
// kept, as in "made/".
std::string joined(const std::string& base, const std::string& rel) {
  return (base == "/" ? "" : base) + "/" + rel;
}

// Sorted, with a trailing slash on folders, so listings compare as plain vectors.
std::vector<std::string> names(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["name"].get<std::string>() + (r["isDirectory"].get<bool>() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

using Names = std::vector<std::string>;

// Delete events drained after a command returned.
std::vector<std::string> delete_events(EventStream& events) {
  std::vector<std::string> out;
  while (auto e = events.next(std::chrono::milliseconds(300))) {
    if (e->name != "delete-progress") continue;
    EXPECT_EQ(e->payload["deleteId"], "del-1");
    out.push_back(e->payload["path"].get<std::string>() + "|" + e->payload["itemName"].get<std::string>());
  }
  return out;
}

struct ServerCase {
  const char* label;
  bool vsftpd;
  bool tls;
};

class FtpCommandFlow : public ::testing::TestWithParam<ServerCase> {};

}  // namespace

TEST_P(FtpCommandFlow, ConnectBrowseCreateRenameDeleteDisconnect) {
  const ServerCase& c = GetParam();
  // Only the vsftpd TLS case depends on vsftpd being available; the other cases always run.
  if (c.vsftpd && c.tls && !vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable() << " (only vsftpd demands the control connection's TLS session on data connections)";
  auto server = c.vsftpd ? FtpServer::vsftpd(c.tls) : FtpServer::pyftpd(c.tls);
  const std::string base = server->base();
  std::filesystem::create_directories(server->files() / "docs" / "inner");
  write_file(server->files() / "docs" / "readme.txt", "hello");
  write_file(server->files() / "docs" / "inner" / "deep.txt", "deep");
  server->open_up();
  TempDir home;
  ServeProcess serve(server->env(home));
  auto events = serve.events();

  // No password sent and none saved for this profile.
  EXPECT_EQ(serve.error("ftp_connect", connect_args(*server, c.tls, "")), "Password is not configured.");
  // No session exists for h1 yet, so listing fails before any connect succeeded.
  EXPECT_EQ(serve.error("ftp_list", {{"hostingId", "h1"}, {"path", base}}), "Not connected");
  EXPECT_EQ(serve.value("ftp_connect", connect_args(*server, c.tls, server->password())), nullptr);
  // A second connect of the same id replaces the session.
  EXPECT_EQ(serve.value("ftp_connect", connect_args(*server, c.tls, server->password())), nullptr);

  EXPECT_EQ(names(serve.value("ftp_list", {{"hostingId", "h1"}, {"path", base}})), (Names{"docs/"}));
  EXPECT_EQ(names(serve.value("ftp_list", {{"hostingId", "h1"}, {"path", joined(base, "docs")}})),
            (Names{"inner/", "readme.txt"}));
  Json deep = serve.value("ftp_list", {{"hostingId", "h1"}, {"path", joined(base, "docs/inner")}});
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0]["name"], "deep.txt");
  // The size is the byte count of "deep".
  EXPECT_EQ(deep[0]["size"], 4);
  // The strict listing: MLSD, or on vsftpd (no MLSD) a LIST whose every line
  // has a definite type; a FIFO's line has none, and makes the folder
  // unavailable.
  Json strict = serve.value("ftp_list", {{"hostingId", "h1"}, {"path", joined(base, "docs")}, {"strict", true}});
  EXPECT_EQ(names(strict), (Names{"inner/", "readme.txt"}));
  for (const auto& row : strict) EXPECT_EQ(row["isSymlink"], false) << row;
  if (c.vsftpd) {
    // The pipe's LIST line has type "p", which the strict listing does not accept, so the whole
    // folder's strict listing fails. The pipe is removed afterwards so that the delete of docs
    // below can proceed.
    ASSERT_EQ(::mkfifo((server->files() / "docs" / "inner" / "pipe").c_str(), 0644), 0);
    Json refused = serve.invoke("ftp_list", {{"hostingId", "h1"}, {"path", joined(base, "docs/inner")}, {"strict", true}});
    EXPECT_EQ(refused["error"].get<std::string>().rfind(
                  "Complete FTP directory listing unavailable for " + joined(base, "docs/inner") +
                      ": Unrecognised FTP directory entry: p",
                  0),
              0u)
        << refused;
    std::filesystem::remove(server->files() / "docs" / "inner" / "pipe");
  }

  const std::string made = joined(base, "made/");
  EXPECT_EQ(serve.value("ftp_mkdir", {{"hostingId", "h1"}, {"path", made}}), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(server->files() / "made"));
  // A second mkdir is refused with the path as it was given, trailing slash included.
  EXPECT_EQ(serve.error("ftp_mkdir", {{"hostingId", "h1"}, {"path", made}}), "Folder already exists: " + made);
  // A file at the path is reported with the same "already exists" text as a folder.
  EXPECT_EQ(serve.error("ftp_mkdir", {{"hostingId", "h1"}, {"path", joined(base, "docs/readme.txt")}}),
            "Folder already exists: " + joined(base, "docs/readme.txt"));

  const std::string from = joined(base, "docs/readme.txt"), to = joined(base, "made/readme.txt");
  // The rename moves the file into another folder, which is checked through the server's files on
  // disk.
  EXPECT_EQ(serve.value("ftp_rename", {{"hostingId", "h1"}, {"from", from}, {"to", to}}), nullptr);
  EXPECT_EQ(read_file(server->files() / "made" / "readme.txt"), "hello");
  // Renaming a file onto its own path is refused as an existing target.
  EXPECT_EQ(serve.error("ftp_rename", {{"hostingId", "h1"}, {"from", to}, {"to", to}}),
            "Rename target already exists: " + to);

  // Delete: an empty-only delete refuses a full folder; a file sends one event.
  std::string rmdir = serve.error("ftp_delete", {{"hostingId", "h1"}, {"path", joined(base, "docs")}, {"isDir", true},
                                                 {"emptyOnly", true}, {"deleteId", "del-1"}});
  // The server's 550 reply is passed on inside the error text.
  EXPECT_EQ(rmdir.rfind("FTP rmdir failed: Invalid response: [550] ", 0), 0u) << rmdir;
  // A file delete sends one event with the path as given and the file's name.
  EXPECT_EQ(serve.value("ftp_delete", {{"hostingId", "h1"}, {"path", to}, {"isDir", false}, {"deleteId", "del-1"}}),
            nullptr);
  EXPECT_EQ(delete_events(*events), (Names{to + "|readme.txt"}));

  // The recursive delete (the last step of a move) verifies every folder in
  // a complete strict listing of its parent: MLSD, or vsftpd's LIST.
  const std::string docs = joined(base, "docs/");
  // invoke returns the raw envelope, so this checks both ok and a null value.
  Json del = serve.invoke("ftp_delete", {{"hostingId", "h1"}, {"path", docs}, {"isDir", true}, {"deleteId", "del-1"}});
  EXPECT_EQ(del, (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(server->files() / "docs"));
  const std::string d = joined(base, "docs");
  // Each folder is announced before and after its contents. docs appears first and last with the
  // path as given (trailing slash), while inner appears with the joined path around deep.txt.
  EXPECT_EQ(delete_events(*events), (Names{docs + "|docs", d + "/inner|inner", d + "/inner/deep.txt|deep.txt",
                                           d + "/inner|inner", docs + "|docs"}));

  EXPECT_EQ(serve.value("ftp_disconnect", {{"hostingId", "h1"}}), nullptr);
  EXPECT_EQ(serve.error("ftp_list", {{"hostingId", "h1"}, {"path", base}}), "Not connected");
  // Disconnecting an id with no session also succeeds.
  EXPECT_EQ(serve.value("ftp_disconnect", {{"hostingId", "h1"}}), nullptr);
}

// A folder delete removes links inside as links, never following them out
// of the tree, even where MLSD shows a link to a folder as the folder
// (pyftpdlib's does), nor taking a link for the folder to delete; every file
// of a folder goes with DELEs sent together. A refusal in the middle (a
// folder the server's account may not change) fails the delete naming the
// path, and leaves what it refused and everything outside.
TEST_P(FtpCommandFlow, FolderDeleteRemovesLinksAsLinksAndStopsAtARefusal) {
  const ServerCase& c = GetParam();
  if (c.vsftpd && c.tls && !vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable();
  auto server = c.vsftpd ? FtpServer::vsftpd(c.tls) : FtpServer::pyftpd(c.tls);
  const std::filesystem::path files = server->files();
  std::filesystem::create_directories(files / "outside" / "inner");
  write_file(files / "outside" / "keep.txt", "keep");
  write_file(files / "outside" / "inner" / "x.txt", "x");
  std::filesystem::create_directories(files / "D" / "sub" / "deeper");
  Names expected;
  // Every file is expected once, which the "|1" suffix records.
  for (int i = 0; i < 40; ++i) {
    write_file(files / "D" / ("f" + std::to_string(i)), "f");
    expected.push_back("D/f" + std::to_string(i) + "|1");
  }
  for (int i = 0; i < 10; ++i) {
    write_file(files / "D" / "sub" / ("g" + std::to_string(i)), "g");
    expected.push_back("D/sub/g" + std::to_string(i) + "|1");
  }
  write_file(files / "D" / "sub" / "deeper" / "h.txt", "h");
  // to-outside links a folder inside D to the outside tree, to-file links to a file outside it,
  // and link-to-D at the root points into D.
  std::filesystem::create_directory_symlink("../outside", files / "D" / "to-outside");
  std::filesystem::create_symlink("../../outside/keep.txt", files / "D" / "sub" / "to-file");
  std::filesystem::create_directory_symlink("D/sub", files / "link-to-D");
  // Files and links are counted once and folders twice. to-outside counts once, as a link, so no
  // delete went through it into outside.
  for (const char* e : {"D/sub/deeper/h.txt|1", "D/to-outside|1", "D/sub/to-file|1", "D|2", "D/sub|2", "D/sub/deeper|2"}) {
    expected.push_back(e);
  }
  std::sort(expected.begin(), expected.end());
  server->open_up();
  TempDir home;
  ServeProcess serve(server->env(home));
  auto events = serve.events();
  ASSERT_EQ(serve.value("ftp_connect", connect_args(*server, c.tls, server->password())), nullptr);
  const std::string base = server->base();
  auto outside_whole = [&] {
    EXPECT_EQ(read_file(files / "outside" / "keep.txt"), "keep");
    EXPECT_EQ(read_file(files / "outside" / "inner" / "x.txt"), "x");
  };

  // A link to a folder is not the folder to delete.
  EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "h1"}, {"path", joined(base, "link-to-D")}, {"isDir", true}}),
            "Cannot safely verify directory type: " + joined(base, "link-to-D"));
  // The refused link delete left D's contents in place.
  EXPECT_TRUE(std::filesystem::exists(files / "D" / "sub" / "g0"));

  EXPECT_EQ(serve.value("ftp_delete", {{"hostingId", "h1"}, {"path", joined(base, "D")}, {"isDir", true}, {"deleteId", "del-1"}}),
            nullptr);
  // symlink_status is used so that D left behind as a link would also count as present.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(files / "D")));
  outside_whole();
  std::map<std::string, int> counted;
  // The base prefix and the "|name" suffix are stripped, and events are counted per relative path.
  // With base "/", "/D/f0|f0" counts under "D/f0".
  for (const auto& e : delete_events(*events)) ++counted[e.substr(joined(base, "").size(), e.find('|') - joined(base, "").size())];
  Names announced;
  for (const auto& [path, n] : counted) announced.push_back(path + "|" + std::to_string(n));
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, expected);

  // A folder in the middle that the server's account may not change.
  if (!c.vsftpd && ::geteuid() == 0) return;  // pyftpdlib runs as root here and may change anything
  std::filesystem::create_directories(files / "R" / "locked");
  for (int i = 0; i < 20; ++i) write_file(files / "R" / ("a" + std::to_string(i)), "a");
  for (int i = 0; i < 3; ++i) write_file(files / "R" / "locked" / ("l" + std::to_string(i)), "l");
  server->open_up();
  ::chmod((files / "R" / "locked").c_str(), 0555);
  const std::string error =
      serve.error("ftp_delete", {{"hostingId", "h1"}, {"path", joined(base, "R")}, {"isDir", true}, {"deleteId", "del-1"}});
  // The error names a file under R/locked; which of the three files comes first is not checked.
  EXPECT_EQ(error.rfind("FTP delete failed: " + joined(base, "R/locked/l"), 0), 0u) << error;
  EXPECT_NE(error.find(": Invalid response: [550] "), std::string::npos) << error;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(files / "R" / "locked" / ("l" + std::to_string(i))), "l");
  outside_whole();
  // Events from the failed delete are drained, so they do not mix with later ones.
  delete_events(*events);
  ::chmod((files / "R" / "locked").c_str(), 0777);
  EXPECT_EQ(serve.value("ftp_delete", {{"hostingId", "h1"}, {"path", joined(base, "R")}, {"isDir", true}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(files / "R"));
}

// Three server setups, labelled by their names. There is no plain vsftpd case.
INSTANTIATE_TEST_SUITE_P(Servers, FtpCommandFlow,
                         ::testing::Values(ServerCase{"vsftpdTls", true, true}, ServerCase{"pyftpd", false, false},
                                           ServerCase{"pyftpdTls", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FtpCommandGuards, PathRulesVerificationAndTestConnection) {
  auto server = FtpServer::pyftpd(false);
  std::filesystem::create_directories(server->files() / "dir" / "sub");
  write_file(server->files() / "dir" / "a.txt", "a");
  write_file(server->files() / "file.txt", "f");
  TempDir home;
  ServeProcess serve(server->env(home));

  // Path rules come before the session lookup.
  for (const char* bad : {"", "///", "/a//b", "/a/./b", "/a/../b"}) {
    // The id "none" has no session, yet path errors come first. This shows that the path is
    // checked before the session lookup.
    EXPECT_EQ(serve.error("ftp_mkdir", {{"hostingId", "none"}, {"path", bad}}), std::string("Invalid remote path: ") + bad);
    EXPECT_EQ(serve.error("ftp_rename", {{"hostingId", "none"}, {"from", "/ok"}, {"to", bad}}),
              std::string("Invalid remote path: ") + bad);
  }
  // The empty path and "///" are taken as the root, the same as "/".
  for (const char* root : {"/", "", "///"}) {
    EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "none"}, {"path", root}, {"isDir", true}}),
              "Refusing to delete the remote root directory.");
  }
  // For delete, a path with ".." gets its own message instead of the generic path refusal.
  EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "none"}, {"path", "/a/../b"}, {"isDir", true}}),
            "Invalid remote delete path: /a/../b");
  // A valid path gets through to the session lookup, which fails.
  EXPECT_EQ(serve.error("ftp_mkdir", {{"hostingId", "none"}, {"path", "/ok"}}), "Not connected");

  // A test connection touches no shared state.
  Json args = {{"host", "127.0.0.1"}, {"port", server->port()}, {"username", "user"}, {"password", "secret"}};
  // The test connection logs in with these credentials, and a wrong password below yields the
  // server's 530 reply.
  EXPECT_EQ(serve.value("ftp_test_connection", args), nullptr);
  args["password"] = "";
  EXPECT_EQ(serve.error("ftp_test_connection", args), "FTP login failed: Invalid response: [530] Authentication failed.");
  // Neither test connection left a session under "h".
  EXPECT_EQ(serve.error("ftp_list", {{"hostingId", "h"}, {"path", "/"}}), "Not connected");

  // A null useTls is accepted, and the connection is made as plain FTP.
  Json conn = {{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", server->port()}, {"username", "user"},
               {"password", "secret"}, {"useTls", nullptr}};
  EXPECT_EQ(serve.value("ftp_connect", conn), nullptr);
  // emptyOnly with isDir false is refused before anything is deleted.
  EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "h"}, {"path", "/dir"}, {"isDir", false}, {"emptyOnly", true}}),
            "Expected a directory");
  EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "h"}, {"path", "/file.txt"}, {"isDir", true}}),
            "Cannot safely verify directory type: /file.txt");
  EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "h"}, {"path", "/missing"}, {"isDir", true}}),
            "Cannot verify directory /missing");
  EXPECT_TRUE(std::filesystem::exists(server->files() / "dir" / "a.txt"));
  // A path without a leading slash is accepted for delete.
  EXPECT_EQ(serve.value("ftp_delete", {{"hostingId", "h"}, {"path", "dir"}, {"isDir", true}}), nullptr);
  EXPECT_FALSE(std::filesystem::exists(server->files() / "dir"));
}

TEST(FtpCommandGuards, RecursiveDeleteStopsAtAHostileName) {
  auto server = FtpServer::pyftpd(false);
  std::filesystem::create_directories(server->files() / "top" / "hostile");
  write_file(server->files() / "top" / "hostile" / "ok.txt", "x");
  write_file(server->files() / "x", "outside");
  TempDir home;
  ServeProcess serve(server->env(home));
  Json conn = {{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", server->port()}, {"username", "user"},
               {"password", "secret"}};
  ASSERT_EQ(serve.value("ftp_connect", conn), nullptr);
  // The delete stops with an error that names the entry "../x".
  EXPECT_EQ(serve.error("ftp_delete", {{"hostingId", "h"}, {"path", "/top"}, {"isDir", true}}),
            "Invalid remote entry name: ../x");
  // The file x beside the server's root keeps its content, so the delete did not reach it.
  EXPECT_EQ(read_file(server->files() / "x"), "outside");
  // The browsing listing leaves the hostile names out.
  EXPECT_EQ(names(serve.value("ftp_list", {{"hostingId", "h"}, {"path", "/top/hostile"}})), (Names{"ok.txt"}));
}

TEST(FtpCommandGuards, SavedPasswordOnlyForTheSameServerAndUser) {
  auto& keyring = SecretServiceSession::shared();
  auto server = FtpServer::pyftpd(false);
  TempDir home;
  auto env = server->env(home);
  // The shared keyring's environment is merged in, so the served process stores and reads secrets
  // there.
  env.merge(keyring.env());
  ServeProcess serve(env);
  const std::string id = new_uuid_v4();
  Json profile = {{"id", id},           {"name", "Files"},      {"host", "127.0.0.1"}, {"port", server->port()},
                  {"username", "user"}, {"password", "secret"}, {"protocol", "ftp"}};
  // The profile is saved with its password, which the connects below rely on.
  ASSERT_EQ(serve.value("hosting_save", {{"config", profile}}), nullptr);

  // Every connect sends an empty password, so a login can succeed only with the saved one.
  auto connect = [&](const std::string& hosting, const std::string& host, const std::string& user) {
    return serve.invoke("ftp_connect", {{"hostingId", hosting}, {"host", host}, {"port", server->port()},
                                        {"username", user}, {"password", ""}});
  };
  EXPECT_EQ(connect(id, "127.0.0.1", "user"), (Json{{"ok", true}, {"value", nullptr}}));
  // The saved secret never travels to another server, account or profile.
  const Json refused = {{"ok", false}, {"error", "Password is not configured."}};
  // "localhost" is refused even though it names the same machine, because the saved password needs
  // the saved host.
  EXPECT_EQ(connect(id, "localhost", "user"), refused);
  EXPECT_EQ(connect(id, "127.0.0.1", "other"), refused);
  // A new profile id with the same server and user is refused as well.
  EXPECT_EQ(connect(new_uuid_v4(), "127.0.0.1", "user"), refused);
}
