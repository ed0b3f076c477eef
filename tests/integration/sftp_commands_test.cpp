// The SFTP commands through `quarn --serve` against a real OpenSSH server:
// trusting a new host, browsing and changing the remote side, transfers with
// their progress, conflict policies and cancellation, and a changed host key.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/secret_service.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "support/transfer_events.h"
#include "util/random.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Both the access and the modification time are set to `secs` with zero nanoseconds.
// AT_SYMLINK_NOFOLLOW changes a link's own times, not its target's. The result is not checked, so
// a failure goes unnoticed. The tests use it to order source and destination for the
// overwrite-older cases.
void set_mtime(const fs::path& p, int64_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Files and folders under `dir` written by the test account appear owned by
// it; the tests read and write them directly as root.
void give_to_test_user(const fs::path& p) {
  // lchown changes the owner of a link itself rather than its target, so links made for the server
  // keep pointing where they did. Any failure throws, which ends the test at once instead of
  // leaving a file the server login cannot touch.
  if (::lchown(p.c_str(), sftp_test_user().uid, sftp_test_user().gid) != 0) throw std::runtime_error("lchown");
}

// A `quarn --serve` with its own home, connected to the server as hosting "h".
struct Client {
  // Members are built in declaration order: server, extra_env, home, serve, events. `serve(env())`
  // reads `home` and `extra_env`, so both must stay declared before `serve`. Otherwise the process
  // would start with an unbuilt home path.
  explicit Client(SshdServer& server, bool connect = true, std::map<std::string, std::string> extra_env = {})
      : server(server), extra_env(std::move(extra_env)), serve(env()) {
    // The event stream is taken before any command, so the events of the first connect are not
    // lost.
    events = serve.events();
    // With `connect` false the client is left unconnected, so a test can see the unknown-host
    // answer itself.
    if (connect) {
      Json args = connect_args();
      // Approving the fingerprint the server shows makes the first connect to this never-seen host
      // succeed and pins its key in this client's home.
      args["approvedFingerprint"] = server.fingerprint();
      EXPECT_EQ(serve.invoke("sftp_connect", args), (Json{{"ok", true}, {"value", nullptr}}));
    }
  }
  // Starts from the caller's variables, then forces HOME and XDG_DATA_HOME to this client's own
  // temporary home, replacing any same-named entries. Pinned host keys and saved data therefore
  // never leak between clients.
  std::map<std::string, std::string> env() const {
    auto e = extra_env;
    e["HOME"] = home.path().string();
    e["XDG_DATA_HOME"] = (home.path() / "data").string();
    return e;
  }
  // Carries no approved fingerprint. On a fresh home the first connect with these alone fails with
  // QUARN_SSH_UNKNOWN, as the trust test shows.
  Json connect_args() const {
    return with_test_login({{"hostingId", "h"}, {"host", "127.0.0.1"}, {"port", server.port()}});
  }
  Json run(const std::string& cmd, Json args) { return serve.invoke(cmd, args); }
  // The events of one name (and id), after the command answered.
  std::vector<Json> collect(const std::string& name, const std::string& key, const std::string& id) {
    // Events of any other name or id are read and dropped here. A later call cannot see them, so
    // collect each kind only once per command.
    std::vector<Json> out;
    // Reading stops once 150 ms pass with no event. It is meant to be called after the command has
    // answered, when its events are already queued.
    while (auto e = events->next(std::chrono::milliseconds(150))) {
      if (e->name == name && e->payload[key] == id) out.push_back(e->payload);
    }
    return out;
  }
  // Progress events are matched on `transferId`, so events of other transfers on the same stream
  // are skipped.
  std::vector<Json> progress(const std::string& id) { return collect("transfer-progress", "transferId", id); }
  // A fresh folder on the server owned by the test account.
  std::string remote_dir() {
    // The random 8-character suffix gives each call a folder of its own on the shared server, so
    // tests and cases never see each other's files.
    fs::path p = server.remote_root() / ("c-" + random_alnum(8));
    fs::create_directory(p);
    // The folder is made by the test process, so it is handed to the test account before the
    // server login writes into it.
    give_to_test_user(p);
    return p.string();
  }

  // A reference, so the server must outlive the client. Tests that restart or pause a server pass
  // their own instance.
  SshdServer& server;
  std::map<std::string, std::string> extra_env;
  TempDir home;
  // Built from `env()`, which needs `home`, so it must stay declared after `home`.
  ServeProcess serve;
  // Filled from `serve` in the constructor body, once the process exists.
  std::unique_ptr<EventStream> events;
};

// A function-local static, started on first use and shared by every test that asks for it. It is
// torn down only at program exit, so tests that stop, restart or freeze a server use one of their
// own.
SshdServer& shared_server() {
  static SshdServer server;
  return server;
}

// The whole answer of a command that succeeds with no value. Tests compare answers as JSON, so any
// extra field would fail the match.
const Json kOk = {{"ok", true}, {"value", nullptr}};
// The whole answer of a failing command with exactly this text.
Json failed(const std::string& text) { return {{"ok", false}, {"error", text}}; }

}  // namespace

// Uses a server of its own because it restarts it with a new host key.
TEST(SftpCommands, TrustNewHostThenRefuseAChangedKey) {
  SshdServer server;
  Client c(server, /*connect=*/false);
  const Json args = c.connect_args();
  // Without approval the connect fails, naming the fingerprint the interface must show. The next
  // two checks prove it stored no session and wrote no pin file.
  EXPECT_EQ(c.run("sftp_connect", args), failed("QUARN_SSH_UNKNOWN " + server.fingerprint()));
  EXPECT_EQ(c.run("sftp_list", {{"hostingId", "h"}, {"path", "/"}}), failed("Not connected"));
  EXPECT_FALSE(fs::exists(c.home.path() / "data/com.quarn.desktop/ssh-host-keys"));

  Json approved = args;
  approved["approvedFingerprint"] = server.fingerprint();
  // Approving the shown fingerprint connects and pins the key, so the plain arguments work
  // afterwards.
  EXPECT_EQ(c.run("sftp_connect", approved), kOk);
  EXPECT_TRUE(c.run("sftp_list", {{"hostingId", "h"}, {"path", server.remote_root().string()}})["ok"]);
  // Pinned: later connects need no approval.
  EXPECT_EQ(c.run("sftp_connect", args), kOk);

  // A test connection to another identity of the same server pins it too,
  // but stores no session.
  Json test = args;
  // A test connection takes no hosting id: it only checks that the login works.
  test.erase("hostingId");
  test["host"] = "localhost";
  EXPECT_EQ(c.run("sftp_test_connection", test), failed("QUARN_SSH_UNKNOWN " + server.fingerprint()));
  test["approvedFingerprint"] = server.fingerprint();
  EXPECT_EQ(c.run("sftp_test_connection", test), kOk);
  test.erase("approvedFingerprint");
  // The approval just given pinned the "localhost" identity too, so no approval is needed now.
  EXPECT_EQ(c.run("sftp_test_connection", test), kOk);
  // "other" was never connected, which shows the test connection kept no session.
  EXPECT_EQ(c.run("sftp_list", {{"hostingId", "other"}, {"path", "/"}}), failed("Not connected"));

  // New host key: refused, whatever the interface approves; the open session
  // fails the same way when it reconnects.
  const std::string old_fp = server.fingerprint();
  // A restart with a new host key stands for a server whose identity changed.
  server.stop();
  server.start(/*new_host_key=*/true);
  // The expected text names the host as [host]:port and ends with the newly presented fingerprint.
  const std::string changed = "SSH host key changed for [127.0.0.1]:" + std::to_string(server.port()) +
                              ". Expected host identity could not be verified. Presented " + server.fingerprint();
  // The open session of "h" reconnects on its next command and is refused the same way.
  EXPECT_EQ(c.run("sftp_list", {{"hostingId", "h"}, {"path", "/"}}), failed(changed));
  approved["approvedFingerprint"] = server.fingerprint();
  // Approving the new fingerprint does not replace a pinned key: the connect is still refused.
  EXPECT_EQ(c.run("sftp_connect", approved), failed(changed));
  EXPECT_NE(old_fp, server.fingerprint());

  // Disconnecting succeeds even when already disconnected, so a repeat is harmless.
  EXPECT_EQ(c.run("sftp_disconnect", {{"hostingId", "h"}}), kOk);
  EXPECT_EQ(c.run("sftp_disconnect", {{"hostingId", "h"}}), kOk);
  EXPECT_EQ(c.run("sftp_list", {{"hostingId", "h"}, {"path", "/"}}), failed("Not connected"));
}

// A second serve process runs on the client's home with the keyring's variables added. The client
// itself stays unconnected and only lends its home and environment.
TEST(SftpCommands, PasswordRulesAndKeyLogins) {
  auto& server = shared_server();
  auto& keyring = SecretServiceSession::shared();
  Client c(server, false);
  auto env = c.env();
  // std::map::merge keeps entries already present, so HOME and XDG_DATA_HOME from the client win
  // over any the keyring gives.
  env.merge(keyring.env());
  ServeProcess serve(env);
  // A fresh profile id, so no saved password from another test can match.
  const std::string id = new_uuid_v4();
  // Without a test account password (not root), any saved one shows it is sent.
  const std::string no_passwords = password_login_unavailable();
  // Where the test account has a usable password it is saved. Otherwise a made-up one is saved, to
  // show it is sent and refused.
  const std::string password = no_passwords.empty() ? sftp_test_user().password : "saved secret";
  Json profile = {{"id", id},
                  {"name", "Files"},
                  {"host", "127.0.0.1"},
                  {"port", server.port()},
                  {"username", sftp_test_user().name},
                  {"password", password},
                  {"protocol", "sftp"}};
  // The save answers with a null value.
  ASSERT_EQ(serve.value("hosting_save", {{"config", profile}}), nullptr);
  // Every connect sends an empty password. Any password that reaches the server must therefore
  // come from the saved profile named by `hosting`.
  auto connect = [&](const std::string& hosting, const std::string& host, const std::string& user, Json key) {
    Json a = {{"hostingId", hosting}, {"host", host},  {"port", server.port()},          {"username", user},
              {"password", ""},       {"sshKeyPath", key}, {"approvedFingerprint", server.fingerprint()}};
    return serve.invoke("sftp_connect", a);
  };
  // Same profile, host and user as saved: the saved password is used.
  Json saved = connect(id, "127.0.0.1", sftp_test_user().name, nullptr);
  if (no_passwords.empty()) {
    EXPECT_EQ(saved, kOk);
  } else {
    std::cout << no_passwords << "; the saved password is sent and refused\n";
    // The server's authentication failure shows the saved password was really sent.
    EXPECT_EQ(saved["error"].get<std::string>().rfind("SSH auth failed: [Session(-18)] ", 0), 0u) << saved;
  }
  // The saved secret never travels to another server, account or profile.
  EXPECT_EQ(connect(id, "localhost", sftp_test_user().name, nullptr), failed("Password is not configured."));
  // A different user on the same host does not get the saved password.
  EXPECT_EQ(connect(id, "127.0.0.1", "root", nullptr), failed("Password is not configured."));
  // An unknown profile id does not get the saved password.
  EXPECT_EQ(connect(new_uuid_v4(), "127.0.0.1", sftp_test_user().name, nullptr),
            failed("Password is not configured."));
  // With a key path and nothing saved: the key without passphrase.
  EXPECT_EQ(connect("k", "127.0.0.1", sftp_test_user().name, server.plain_key().string()), kOk);
  // An encrypted key with no passphrase fails at key authentication.
  Json r = connect("k", "127.0.0.1", sftp_test_user().name, server.locked_key().string());
  EXPECT_EQ(r["error"].get<std::string>().rfind("SSH key auth failed: ", 0), 0u) << r;
  // The passphrase travels in the password field next to the key path. No fingerprint is needed
  // because this home already pinned the host.
  Json a = {{"hostingId", "k"},  {"host", "127.0.0.1"},
            {"port", server.port()}, {"username", sftp_test_user().name},
            {"password", SshdServer::kPassphrase}, {"sshKeyPath", server.locked_key().string()}};
  EXPECT_EQ(serve.invoke("sftp_connect", a), kOk);
  // Without the key path the wrong password is tried as a password login, and the server refuses
  // it.
  a["password"] = "wrong";
  a.erase("sshKeyPath");
  r = serve.invoke("sftp_connect", a);
  EXPECT_EQ(r["error"].get<std::string>().rfind("SSH auth failed: [Session(-18)] ", 0), 0u) << r;
}

// All of these tests share one server. Every file made directly on disk is handed to the test
// account, since the tests write as root.
TEST(SftpCommands, BrowseCreateRenameDelete) {
  Client c(shared_server());
  const std::string d = c.remote_dir();
  write_file(fs::path(d) / "a.txt", "a");
  give_to_test_user(fs::path(d) / "a.txt");

  // `strict` asks for a listing that must succeed as a whole. The permissions start with 100, as
  // the octal mode of a regular file does.
  Json r = c.run("sftp_list", {{"hostingId", "h"}, {"path", d}, {"strict", true}});
  ASSERT_TRUE(r["ok"]) << r;
  ASSERT_EQ(r["value"].size(), 1u);
  EXPECT_EQ(r["value"][0]["name"], "a.txt");
  EXPECT_EQ(r["value"][0]["permissions"].get<std::string>().substr(0, 3), "100");

  // Each malformed path is refused by its shape, before any server call: empty, only slashes, a
  // doubled slash, or a dot segment.
  for (const std::string bad : {"", "///", "/a//b", "/a/./b", "/a/../b"}) {
    EXPECT_EQ(c.run("sftp_mkdir", {{"hostingId", "h"}, {"path", bad}}), failed("Invalid remote path: " + bad));
  }
  // A trailing slash is accepted and the folder is made.
  EXPECT_EQ(c.run("sftp_mkdir", {{"hostingId", "h"}, {"path", d + "/D/"}}), kOk);
  // A second mkdir of the same folder fails instead of passing silently.
  EXPECT_EQ(c.run("sftp_mkdir", {{"hostingId", "h"}, {"path", d + "/D"}}), failed("Folder already exists: " + d + "/D"));
  // A missing parent is not created: the server's own mkdir error comes back.
  EXPECT_EQ(c.run("sftp_mkdir", {{"hostingId", "h"}, {"path", d + "/x/y"}})["error"].get<std::string>().rfind(
                "SFTP mkdir failed: [SFTP(", 0),
            0u);
  // Renaming onto an existing name is refused, even when it is the file itself.
  EXPECT_EQ(c.run("sftp_rename", {{"hostingId", "h"}, {"from", d + "/a.txt"}, {"to", d + "/a.txt"}}),
            failed("Rename target already exists: " + d + "/a.txt"));
  // After this rename, D holds f1.
  EXPECT_EQ(c.run("sftp_rename", {{"hostingId", "h"}, {"from", d + "/a.txt"}, {"to", d + "/D/f1"}}), kOk);

  // D holds f1, s (holding g) and f2.
  fs::create_directory(fs::path(d) / "D/s");
  write_file(fs::path(d) / "D/s/g", "g");
  write_file(fs::path(d) / "D/f2", "f2");
  // L is a relative link to D. The delete must refuse it as a folder and keep it.
  fs::create_directory_symlink("D", fs::path(d) / "L");
  for (auto p : {"D/s", "D/s/g", "D/f2", "L"}) give_to_test_user(fs::path(d) / p);

  // "//" reduces to the root, which is never deleted.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", "//"}, {"isDir", true}}),
            failed("Refusing to delete the remote root directory."));
  // A path with ".." is refused before anything on the server is touched.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/../x"}, {"isDir", true}}),
            failed("Invalid remote delete path: " + d + "/../x"));
  // `emptyOnly` on a plain file fails: it only applies to folders.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/D/f2"}, {"isDir", false}, {"emptyOnly", true}}),
            failed("Expected a directory"));
  // `emptyOnly` on the non-empty D reaches the server, and its rmdir error comes back.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/D"}, {"isDir", true}, {"emptyOnly", true}})["error"]
                .get<std::string>()
                .rfind("SFTP rmdir failed: [SFTP(", 0),
            0u);
  // A link given as a folder is refused, since its type cannot be confirmed. No progress event is
  // sent for "x".
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/L"}, {"isDir", true}, {"deleteId", "x"}}),
            failed("Cannot safely verify directory type: " + d + "/L"));
  // A file given as a folder is refused the same way.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/D/f2"}, {"isDir", true}}),
            failed("Cannot safely verify directory type: " + d + "/D/f2"));
  // A missing path fails before any event.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/none"}, {"isDir", true}}),
            failed("Cannot verify directory " + d + "/none"));
  EXPECT_TRUE(c.collect("delete-progress", "deleteId", "x").empty());
  EXPECT_TRUE(fs::exists(fs::path(d) / "D/f2"));

  // The recursive delete in listing order, events just before each removal.
  std::vector<std::string> order;
  for (auto& e : fs::directory_iterator(fs::path(d) / "D")) order.push_back(e.path().filename().string());
  // A trailing slash is accepted for the recursive delete too.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/D/"}, {"isDir", true}, {"deleteId", "del"}}), kOk);
  auto events = c.collect("delete-progress", "deleteId", "del");
  Names paths;
  for (auto& e : events) paths.push_back(e["path"].get<std::string>() + "|" + e["itemName"].get<std::string>());
  ASSERT_FALSE(paths.empty());
  // Events keep the path as given, trailing slash included, with the folder's own name as
  // itemName.
  EXPECT_EQ(paths.front(), d + "/D/|D");
  EXPECT_EQ(paths.back(), d + "/D/|D");
  // The 7 comes from the three files (f1, g, f2) once each, plus D and s twice each: once before
  // their listing and once before their removal.
  EXPECT_EQ(paths.size(), 7u);  // D, f1, s, g, s, f2, D (in listing order)
  EXPECT_FALSE(fs::exists(fs::path(d) / "D"));
  // The link to the now-removed D stays as a link. It was never followed into D or removed with
  // it.
  EXPECT_TRUE(fs::is_symlink(fs::path(d) / "L"));

  write_file(fs::path(d) / "one", "1");
  give_to_test_user(fs::path(d) / "one");
  // A single file delete with a deleteId sends exactly one event.
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", d + "/one"}, {"isDir", false}, {"deleteId", "f"}}), kOk);
  events = c.collect("delete-progress", "deleteId", "f");
  ASSERT_EQ(events.size(), 1u);
  // Comparing the dumps checks that the event holds these three keys and nothing else.
  EXPECT_EQ(events[0].dump(), Json({{"deleteId", "f"}, {"path", d + "/one"}, {"itemName", "one"}}).dump());
}

TEST(SftpCommands, FileTransfersAndConflictPolicies) {
  Client c(shared_server());
  const std::string d = c.remote_dir();
  TempDir local;
  write_file(local / "ten.txt", "0123456789");
  // `options` null means the transfer runs with its defaults.
  Json r = c.run("sftp_upload", {{"hostingId", "h"}, {"localPath", (local / "ten.txt").string()},
                                 {"remotePath", d + "/ten.txt"}, {"transferId", "u1"}, {"options", nullptr}});
  // The value true says the file was transferred.
  EXPECT_EQ(r, (Json{{"ok", true}, {"value", true}}));
  // The upload knows its 10-byte total from the first event on.
  EXPECT_EQ(progress_summaries(c.progress("u1")), (Names{"transferring:0:0/10", "transferring:100:10/10", "done:100:10/10"}));
  r = c.run("sftp_download", {{"hostingId", "h"}, {"remotePath", d + "/ten.txt"},
                              {"localPath", (local / "got.txt").string()}, {"transferId", "d1"}});
  EXPECT_EQ(r["value"], true);
  // The download's first event holds a total of 0, before the remote size is known.
  EXPECT_EQ(progress_landmarks(c.progress("d1")), (Names{"transferring:0:0/0", "transferring:100:10/10", "done:100:10/10"}));
  EXPECT_EQ(read_file(local / "got.txt"), "0123456789");

  // Epoch seconds. Only their order matters: `older` is before `newer`.
  const int64_t older = 1500000000, newer = 1700000000;
  struct Case {
    // An empty policy sends no `options` key at all.
    const char* policy;  // "" for no options
    bool exists;
    int64_t source_time, dest_time;
    // For example, "Destination already exists: *" matches any error that starts with that text,
    // and "*" alone matches any error.
    Json result;        // true/false, or an error text ending in '*' for a prefix
    const char* lands;  // the name holding the new content, "" for none
  } cases[] = {
      {"", true, newer, newer, true, "f.txt"},
      {"overwrite", true, older, newer, true, "f.txt"},
      {"overwrite-older", true, newer, older, true, "f.txt"},
      {"overwrite-older", true, newer, newer, false, ""},
      {"skip", true, newer, older, false, ""},
      {"skip", false, newer, older, true, "f.txt"},
      {"rename", true, newer, older, true, "f-2.txt"},
      {"ask", true, newer, older, "Destination already exists: *", ""},
      {"bogus", true, newer, older, "*", ""},
      {"bogus", false, newer, older, true, "f.txt"},
  };
  // Each case runs both ways. The sources and destinations swap between the local and the remote
  // side.
  for (bool upload : {true, false}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(upload ? "upload " : "download ") + k.policy + (k.exists ? " exists" : ""));
      // Fresh local and remote folders per case, so nothing from one case is seen by the next.
      TempDir src_local, dst_local;
      const std::string rd = c.remote_dir();
      fs::path src = upload ? src_local / "f.txt" : fs::path(rd) / "f.txt";
      fs::path dst_dir = upload ? fs::path(rd) : dst_local.path();
      write_file(src, "new");
      set_mtime(src, k.source_time);
      if (k.exists) {
        write_file(dst_dir / "f.txt", "old");
        // f-1.txt already exists, so "rename" must pick f-2.txt and leave f-1.txt untouched.
        write_file(dst_dir / "f-1.txt", "one");
        set_mtime(dst_dir / "f.txt", k.dest_time);
      }
      if (upload) {
        // On an upload the destination files made here must belong to the login. On a download
        // only the remote source needs it.
        for (auto& e : fs::directory_iterator(rd)) give_to_test_user(e.path());
      } else {
        give_to_test_user(src);
      }
      const std::string id = new_uuid_v4();
      Json args = {{"hostingId", "h"}, {"transferId", id}};
      // `*k.policy` is false for the empty policy, which leaves `options` out.
      if (*k.policy) args["options"] = transfer_options(k.policy);
      args[upload ? "localPath" : "remotePath"] = src.string();
      args[upload ? "remotePath" : "localPath"] = (dst_dir / "f.txt").string();
      Json r = c.run(upload ? "sftp_upload" : "sftp_download", args);
      // The trailing '*' is cut off and the rest must start the error. For "*" the prefix is
      // empty, so any error matches.
      if (k.result.is_string()) {
        std::string want = k.result.get<std::string>();
        ASSERT_FALSE(r["ok"]) << r;
        EXPECT_EQ(r["error"].get<std::string>().rfind(want.substr(0, want.size() - 1), 0), 0u) << r;
      } else {
        EXPECT_EQ(r["value"], k.result) << r;
      }
      auto events = c.progress(id);
      // A skip sends one event. Its total is the 3 bytes of "new" on an upload, and 0 on a
      // download.
      if (k.result == false) {
        EXPECT_EQ(progress_summaries(events), (Names{upload ? "skipped:100:0/3" : "skipped:100:0/0"}));
      }
      if (*k.lands) {
        EXPECT_EQ(read_file(dst_dir / k.lands), "new");
      }
      // Wherever the new content did not land on f.txt (rename, skip, refusal), the old file is
      // left as it was.
      if (k.exists && std::string(k.lands) != "f.txt") {
        EXPECT_EQ(read_file(dst_dir / "f.txt"), "old");
      }
      if (k.exists) {
        EXPECT_EQ(read_file(dst_dir / "f-1.txt"), "one");
      }
      // A name starting with ".tmp" would be a staging file left behind.
      for (auto& n : dir_names(dst_dir)) EXPECT_NE(n.substr(0, 4), ".tmp");
    }
  }
}

TEST(SftpCommands, CancelMidFile) {
  Client c(shared_server());
  const std::string d = c.remote_dir();
  TempDir local;
  // The size comes from holes made by ftruncate, so 512 MiB costs no disk and no write time.
  const uint64_t size = 512ull << 20;  // sparse: quick to read, long enough to catch
  auto make_sparse = [&](const fs::path& p) {
    // ASSERT inside this void lambda ends only the lambda on failure, not the whole test.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  };
  make_sparse(local / "big");
  fs::create_directory(local / "only");
  make_sparse(local / "only/big");
  // The remote copy is the download source. It is made as root, so it is handed to the login
  // below.
  make_sparse(fs::path(d) / "big");
  give_to_test_user(fs::path(d) / "big");
  // The download's destination: after the cancel it must still read "keep", so the download never
  // writes into it directly.
  write_file(local / "existing", "keep");

  struct Case {
    const char* cmd;
    std::string from, to;
  } cases[] = {
      {"sftp_upload", (local / "big").string(), d + "/up"},
      {"sftp_download", d + "/big", (local / "existing").string()},
      {"sftp_upload_dir", (local / "only").string(), d + "/tree"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cmd);
    const std::string id = new_uuid_v4();
    // A folder upload takes localDir/remoteDir. A file transfer takes localPath/remotePath, on the
    // side set by its direction.
    bool dir = std::string(k.cmd) == "sftp_upload_dir";
    Json args = {{"hostingId", "h"}, {"transferId", id}, {"options", transfer_options("overwrite")}};
    bool up = std::string(k.cmd).find("upload") != std::string::npos;
    args[dir ? "localDir" : up ? "localPath" : "remotePath"] = k.from;
    args[dir ? "remoteDir" : up ? "remotePath" : "localPath"] = k.to;
    // The command blocks until the transfer ends, so it runs on another thread while this one
    // reads events and cancels. `args` and `k` are captured by reference and stay alive because
    // `answer.get()` is called in this iteration.
    auto answer = std::async(std::launch::async, [&] { return c.serve.invoke(k.cmd, args); });
    bool sent = false;
    std::vector<Json> seen;
    // Each event has 20 s to arrive. A stream that goes quiet ends the loop, and the later checks
    // then fail.
    while (auto e = c.events->next(std::chrono::seconds(20))) {
      if (e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      seen.push_back(e->payload);
      // The cancel goes out after the first event that counts bytes, so the transfer is stopped in
      // the middle.
      if (!sent && e->payload["bytesTransferred"].get<uint64_t>() > 0) {
        EXPECT_EQ(c.serve.value("cancel_transfer", {{"transferId", id}}), true);
        sent = true;
      }
      std::string status = e->payload["status"];
      // The first status other than "transferring" ends the transfer's events.
      if (status != "transferring") break;
    }
    Json r = answer.get();
    ASSERT_TRUE(sent);
    EXPECT_FALSE(r["ok"]) << r;
    EXPECT_NE(r["error"].get<std::string>().find("Transfer cancelled"), std::string::npos) << r;
    EXPECT_EQ(seen.back()["status"], "cancelled");
    // Once the transfer has ended, a further cancel finds nothing and answers false.
    EXPECT_EQ(c.serve.value("cancel_transfer", {{"transferId", id}}), false);  // ended
    EXPECT_EQ(read_file(local / "existing"), "keep");
    // No local ".tmp" staging file survives the cancelled download.
    for (auto& n : dir_names(local.path())) EXPECT_NE(n.substr(0, 4), ".tmp");
  }
}

TEST(SftpCommands, FolderTreesWithLinks) {
  Client c(shared_server());
  TempDir local;
  fs::path tree = local / "tree";
  fs::create_directories(tree / "sub/deep");
  write_file(tree / "a.txt", "aa");
  write_file(tree / "sub/b.txt", "bbb");
  write_file(tree / "sub/deep/c.txt", "c");
  // A relative link beside its target, so following it yields "aa".
  fs::create_symlink("a.txt", tree / "link.txt");

  struct Case {
    const char* name;
    bool follow;
    std::function<void()> prepare;
    std::string error;  // empty: succeeds
    bool remote_created;
  } cases[] = {
      {"links followed", true, [] {}, "", true},
      {"links refused", false, [] {}, "Symlink transfer disabled: " + (tree / "link.txt").string(), false},
      {"cycle", true, [&] { fs::create_directory_symlink("..", tree / "sub/up"); },
       "Symlink cycle detected while reading: " + (tree / "sub/up").string(), false},
  };
  // `prepare` runs before the upload. Only the cycle case changes the tree.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    k.prepare();
    // "up" does not exist yet, so whether it exists afterwards shows if a refused upload made
    // anything first.
    const std::string rd = c.remote_dir() + "/up";
    const std::string id = new_uuid_v4();
    Json r = c.run("sftp_upload_dir", {{"hostingId", "h"}, {"localDir", tree.string()}, {"remoteDir", rd},
                                       {"transferId", id}, {"options", transfer_options("overwrite", true, k.follow)}});
    if (k.error.empty()) {
      EXPECT_EQ(r["value"], true) << r;
      // A followed link arrives as a plain file holding its target's bytes.
      EXPECT_EQ(read_file(fs::path(rd) / "link.txt"), "aa");
      EXPECT_EQ(read_file(fs::path(rd) / "sub/deep/c.txt"), "c");
      auto ev = c.progress(id);
      ASSERT_FALSE(ev.empty());
      // 8 bytes are a.txt 2, link.txt 2, b.txt 3 and c.txt 1, in the 4 files counted below.
      EXPECT_EQ(progress_summary(ev.back()), "done:100:8/8");
      EXPECT_EQ(ev.back()["completedFiles"], 4);
    } else {
      EXPECT_EQ(r, failed(k.error));
    }
    EXPECT_EQ(fs::exists(rd), k.remote_created);
  }
  // The cycle link is removed, so the download part below works on a plain tree.
  fs::remove(tree / "sub/up");

  // Download: a remote link fails in the totals pass, before any local folder.
  const std::string rd = c.remote_dir();
  // The remote tree t holds x (2 bytes) and s/y (3 bytes): 5 bytes in all.
  fs::create_directories(fs::path(rd) / "t/s");
  write_file(fs::path(rd) / "t/x", "xx");
  write_file(fs::path(rd) / "t/s/y", "yyy");
  for (auto p : {"t", "t/s", "t/x", "t/s/y"}) give_to_test_user(fs::path(rd) / p);
  const std::string id = new_uuid_v4();
  Json r = c.run("sftp_download_dir", {{"hostingId", "h"}, {"remoteDir", rd + "/t"},
                                       {"localDir", (local / "down").string()}, {"transferId", id}});
  EXPECT_EQ(r["value"], true) << r;
  EXPECT_EQ(read_file(local / "down/s/y"), "yyy");
  auto ev = c.progress(id);
  ASSERT_GE(ev.size(), 2u);
  // An early event already holds the 5-byte total before any byte moves.
  EXPECT_EQ(progress_summary(counted(ev, 2)), "transferring:0:0/5");
  EXPECT_EQ(progress_summary(ev.back()), "done:100:5/5");
  // The last event names the folder, not its last file.
  EXPECT_EQ(ev.back()["fileName"], "t");

  // Merging into the existing folder under "skip" leaves existing subtrees out.
  write_file(fs::path(rd) / "t/s/z", "new");
  give_to_test_user(fs::path(rd) / "t/s/z");
  // Under "skip" the existing local folder is left as it is, so the new z is not fetched and the
  // answer is false.
  r = c.run("sftp_download_dir", {{"hostingId", "h"}, {"remoteDir", rd + "/t"}, {"localDir", (local / "down").string()},
                                  {"transferId", "skip"}, {"options", transfer_options("skip")}});
  EXPECT_EQ(r["value"], false) << r;
  // "overwrite" merges into the existing folder and brings in z.
  r = c.run("sftp_download_dir", {{"hostingId", "h"}, {"remoteDir", rd + "/t"}, {"localDir", (local / "down").string()},
                                  {"transferId", "merge"}, {"options", transfer_options("overwrite")}});
  EXPECT_EQ(r["value"], true) << r;
  EXPECT_EQ(read_file(local / "down/s/z"), "new");

  // A remote link in the tree fails the download before the local folder "fresh" is made.
  fs::create_symlink("x", fs::path(rd) / "t/s/ln");
  give_to_test_user(fs::path(rd) / "t/s/ln");
  r = c.run("sftp_download_dir", {{"hostingId", "h"}, {"remoteDir", rd + "/t"}, {"localDir", (local / "fresh").string()},
                                  {"transferId", new_uuid_v4()}});
  EXPECT_EQ(r, failed("Cannot safely copy remote link or unknown entry: ln"));
  EXPECT_FALSE(fs::exists(local / "fresh"));
}

// A server that stops answering (every sshd process frozen with SIGSTOP): a
// listing, a download and an upload each fail after the I/O time-out, a
// cancel ends a stalled transfer within 2 s, a command of another SFTP
// hosting is answered right after, and once the server goes on, the session
// reconnects. A connect that is never accepted fails after the connect
// time-out.
TEST(SftpCommands, SilentServerTimesOutAndCancelStillWorks) {
  using Clock = std::chrono::steady_clock;
  // Elapsed seconds since `t`, as a fraction, on the steady clock.
  auto seconds_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  // A server of its own, since it will be frozen. The shared server stands for another hosting on
  // the same process.
  SshdServer stalled;
  auto& other = shared_server();
  // The 3000 ms I/O time-out is the "3 seconds" in the expected errors. The 2000 ms connect
  // time-out is checked at the end.
  Client c(stalled, true, {{"QUARN_IO_TIMEOUT_MS", "3000"}, {"QUARN_CONNECT_TIMEOUT_MS", "2000"}});
  Json other_args = with_test_login(
      {{"hostingId", "o"}, {"host", "127.0.0.1"}, {"port", other.port()}, {"approvedFingerprint", other.fingerprint()}});
  // A second hosting on the same serve process, used to show it is not held up by the frozen one.
  ASSERT_EQ(c.run("sftp_connect", other_args), kOk);
  // Runs while the frozen server still blocks hosting "h". An answer within 2 s shows hostings do
  // not wait on each other.
  auto other_answers_at_once = [&] {
    Clock::time_point t = Clock::now();
    EXPECT_TRUE(c.run("sftp_list", {{"hostingId", "o"}, {"path", other.remote_root().string()}})["ok"]);
    EXPECT_LT(seconds_since(t), 2.0);
  };
  const std::string timed_out = "SFTP server did not answer within 3 seconds: ";
  // Extra seconds allowed above each time-out for a loaded machine.
  const double margin = 3.0;  // a loaded machine

  const std::string d = c.remote_dir();
  TempDir local;
  const uint64_t size = 512ull << 20;  // sparse: quick to read, long enough to catch
  // The same sparse file serves as the upload source and, on the server, as the download source.
  for (const fs::path& p : {local / "big", fs::path(d) / "big"}) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  give_to_test_user(fs::path(d) / "big");
  write_file(local / "existing", "keep");

  // A listing on a frozen server.
  stalled.pause();
  // Timing starts once the server is frozen, so the listing's wait alone is measured.
  Clock::time_point t = Clock::now();
  Json r = c.run("sftp_list", {{"hostingId", "h"}, {"path", d}});
  EXPECT_EQ(r, failed(timed_out + "listing " + d));
  // The listing gives up after 3 s. The lower bound of 2.9 s shows it really waited, with a little
  // slack for timer granularity.
  EXPECT_LT(seconds_since(t), 3.0 + margin);
  EXPECT_GE(seconds_since(t), 2.9);
  other_answers_at_once();
  // The server is resumed so the next case starts from a live connection.
  stalled.resume();

  // Transfers frozen in the middle: failed by the time-out, or cancelled.
  struct Case {
    const char* name;
    bool upload;
    bool cancel;
  } cases[] = {{"download", false, false}, {"upload", true, false}, {"cancelled download", false, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string id = new_uuid_v4();
    Json args = {{"hostingId", "h"}, {"transferId", id}, {"options", transfer_options("overwrite")}};
    args[k.upload ? "localPath" : "remotePath"] = k.upload ? (local / "big").string() : d + "/big";
    args[k.upload ? "remotePath" : "localPath"] = k.upload ? d + "/up" : (local / "existing").string();
    const char* cmd = k.upload ? "sftp_upload" : "sftp_download";
    // Runs on another thread for the same reason as in CancelMidFile: this thread must freeze the
    // server and possibly cancel while the command waits.
    auto answer = std::async(std::launch::async, [&] { return c.serve.invoke(cmd, args); });
    std::vector<Json> seen;
    bool paused = false;
    while (auto e = c.events->next(std::chrono::seconds(20))) {
      if (e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      seen.push_back(e->payload);
      // The server is frozen right after the first counted bytes, so the transfer stalls in the
      // middle.
      if (!paused && e->payload["bytesTransferred"].get<uint64_t>() > 0) {
        stalled.pause();
        paused = true;
        t = Clock::now();
        // The cancel comes 500 ms into the stall. `t` is reset just before it, so the 2 s limit
        // measures the cancel alone.
        if (k.cancel) {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          t = Clock::now();
          EXPECT_EQ(c.serve.value("cancel_transfer", {{"transferId", id}}), true);
        }
      }
      // The first status other than "transferring" is the transfer's end.
      if (e->payload["status"] != "transferring") break;
    }
    r = answer.get();
    ASSERT_TRUE(paused);
    if (k.cancel) {
      EXPECT_EQ(r, failed("Transfer cancelled"));
      EXPECT_LT(seconds_since(t), 2.0);
      EXPECT_EQ(seen.back()["status"], "cancelled");
    } else {
      if (k.upload) {
        // The staging file the silent server holds is named: it goes with
        // the session's next operation.
        const std::string error = r.value("error", "");
        // The error starts with the time-out and the destination. It then names the staging file,
        // which begins with ".quarn-upload-" in the same folder.
        EXPECT_EQ(error.rfind(timed_out + "upload to " + d + "/up; the staging file " + d + "/.quarn-upload-", 0), 0u)
            << r;
        // The staging name ends with "-" and the destination's name, here "-up".
        EXPECT_TRUE(error.ends_with("-up is left on the server")) << r;
      } else {
        EXPECT_EQ(r, failed(timed_out + "download of " + d + "/big"));
      }
      EXPECT_LT(seconds_since(t), 3.0 + margin);
      EXPECT_EQ(seen.back()["status"], "error");
    }
    // The local destination of the downloads kept its content.
    EXPECT_EQ(read_file(local / "existing"), "keep");
    for (auto& n : dir_names(local.path())) EXPECT_NE(n.substr(0, 4), ".tmp");
    other_answers_at_once();
    // Resumed before the next case. Until then the frozen server holds the stalled session.
    stalled.resume();
  }

  // Going on: the next command reconnects, and a new connect works.
  EXPECT_TRUE(c.run("sftp_list", {{"hostingId", "h"}, {"path", d}})["ok"]);
  Json again = c.connect_args();
  EXPECT_EQ(c.run("sftp_connect", again), kOk);

  // A listener whose queue is full never accepts: the connect gives up.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the kernel choose a free port, which getsockname reads back into `a`.
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Json test = again;
  test.erase("hostingId");
  // The port is stored in network byte order, so it is converted before it goes into the
  // arguments.
  test["port"] = ntohs(a.sin_port);
  t = Clock::now();
  // Error 110 is ETIMEDOUT on Linux: the connect time-out ended the attempt.
  EXPECT_EQ(c.run("sftp_test_connection", test), failed("TCP connect failed: Connection timed out (os error 110)"));
  // At least 1.9 s, just under the 2 s connect time-out, shows the attempt waited for it.
  EXPECT_GE(seconds_since(t), 1.9);
  EXPECT_LT(seconds_since(t), 2.0 + margin);
  ::close(filler);
  ::close(listener);
}

namespace {

// Files of a folder tree by their relative paths, with distinct contents.
using Tree = std::map<std::string, std::string>;

// Unsigned 32-bit arithmetic wraps, so the sequence is fully defined. Each seed gives different
// bytes, and seed 0 starts from 1. Each byte is the top 8 bits of the next state.
std::string pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& ch : out) {
    x = x * 1664525u + 1013904223u;
    ch = static_cast<char>(x >> 24);
  }
  return out;
}

// Parent folders are made as needed. With `for_server`, `top` and everything beneath it, folders
// included, go to the test account.
void write_tree(const fs::path& top, const Tree& tree, bool for_server = false) {
  for (const auto& [rel, content] : tree) {
    fs::create_directories((top / rel).parent_path());
    write_file(top / rel, content);
  }
  if (for_server) {
    give_to_test_user(top);
    for (const auto& e : fs::recursive_directory_iterator(top)) give_to_test_user(e.path());
  }
}

// Every regular file under `top` by its relative path.
Tree read_tree(const fs::path& top) {
  // Folder links are not entered. is_regular_file follows links, so a link to a file counts with
  // its target's content.
  Tree out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), top).string()] = read_file(e.path());
  }
  return out;
}

// Names under `top` that a transfer leaves only while it runs.
std::vector<std::string> staging_left(const fs::path& top) {
  // Both prefixes count: ".quarn-upload-" for upload staging and ".tmp" for local download
  // staging.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".quarn-upload-", 0) == 0 || name.rfind(".tmp", 0) == 0) out.push_back(e.path().string());
  }
  return out;
}

// The events of a folder transfer never count bytes backwards nor past the
// total (files in flight are counted once), and the last one says `status`.
void expect_steady(const std::vector<Json>& events, const std::string& status) {
  // Only bytes are tracked. Each event's count must be at least the one before and at most its own
  // total, and the progress must stay at or below 100.
  ASSERT_FALSE(events.empty());
  uint64_t last = 0;
  for (const auto& e : events) {
    EXPECT_GE(e["bytesTransferred"].get<uint64_t>(), last) << e;
    EXPECT_LE(e["bytesTransferred"].get<uint64_t>(), e["totalBytes"].get<uint64_t>()) << e;
    EXPECT_LE(e["progress"].get<int>(), 100) << e;
    last = e["bytesTransferred"].get<uint64_t>();
  }
  EXPECT_EQ(events.back()["status"], status);
}

}  // namespace

// A folder of many files goes up and down on one SFTP channel (besides the
// liveness probe), several files in flight: sizes around the request size,
// an empty file, and files past the size that the batch streams alone, in
// folders three deep. Contents arrive whole, the counters add up, and no
// staging file stays.
TEST(SftpCommands, FolderTransfersRunOnOneChannel) {
  // Runs on the shared server. Channel counts are compared before and after, so other channels do
  // not matter.
  Client c(shared_server());
  TempDir local;
  // Sizes sit around 32768 and 1 MiB, one byte either side, with an empty file and a 3 MiB one.
  const size_t sizes[] = {0, 1, 4096, 32768, 32769, 100000, 1 << 20, (1 << 20) + 1, 3 << 20};
  Tree tree;
  uint64_t total = 0;
  // 90 files. The first nine take the listed sizes and the rest 4096 + i bytes, e.g. file 20 has
  // 4116.
  for (uint32_t i = 0; i < 90; ++i) {
    const size_t size = i < std::size(sizes) ? sizes[i] : 4096 + i;
    // Every fifth file sits at the top. The others go three folders deep, e.g. i = 7 gives
    // d1/e1/f3/file-7.
    std::string rel = i % 5 == 0 ? "top-" + std::to_string(i)
                                 : "d" + std::to_string(i % 3) + "/e" + std::to_string(i % 2) + "/f" +
                                       std::to_string(i % 4) + "/file-" + std::to_string(i);
    tree[rel] = pattern(size, i);
    total += size;
  }
  write_tree(local / "tree", tree);
  const std::string files = std::to_string(tree.size());
  const std::string rd = c.remote_dir() + "/up";

  // Channels opened during the command: the transfer's one and the liveness probe, so exactly 2.
  size_t before = c.server.sftp_channels();
  Json r = c.run("sftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "tree").string()}, {"remoteDir", rd},
                                     {"transferId", "up"}, {"options", transfer_options("overwrite-older")}});
  ASSERT_EQ(r["value"], true) << r;
  EXPECT_EQ(c.server.sftp_channels() - before, 2u);
  // Compared by relative path and content, so a missing, extra or cut file fails.
  EXPECT_EQ(read_tree(rd), tree);
  EXPECT_EQ(staging_left(rd), Names{});
  auto ev = c.progress("up");
  expect_steady(ev, "done");
  // The final counters equal the summed sizes of every file.
  EXPECT_EQ(progress_summary(ev.back()), "done:100:" + std::to_string(total) + "/" + std::to_string(total));
  EXPECT_EQ(ev.back()["completedFiles"], tree.size());

  before = c.server.sftp_channels();
  // Downloads the uploaded copy and is checked the same way.
  r = c.run("sftp_download_dir", {{"hostingId", "h"}, {"remoteDir", rd}, {"localDir", (local / "back").string()},
                                  {"transferId", "down"}, {"options", transfer_options("overwrite-older")}});
  ASSERT_EQ(r["value"], true) << r;
  EXPECT_EQ(c.server.sftp_channels() - before, 2u);
  EXPECT_EQ(read_tree(local / "back"), tree);
  EXPECT_EQ(staging_left(local / "back"), Names{});
  ev = c.progress("down");
  expect_steady(ev, "done");
  EXPECT_EQ(progress_summary(ev.back()), "done:100:" + std::to_string(total) + "/" + std::to_string(total));
  EXPECT_EQ(ev.back()["completedFiles"], tree.size());
}

// A folder delete walks the whole tree on one channel (besides the liveness
// probe): links inside are removed as links, never followed out of it, and
// each path is announced right before its removal (a folder also before its
// listing). A refusal in the middle (a folder the login may not change)
// fails the delete naming the path it hit, and nothing it refused, nor
// anything outside, is gone.
TEST(SftpCommands, FolderDeleteRunsOnOneChannelAndRemovesLinksAsLinks) {
  // The links are made with targets outside the folder D being deleted.
  Client c(shared_server());
  const fs::path d = c.remote_dir();
  Tree outside = {{"keep.txt", "keep"}, {"inner/x.txt", "x"}};
  // `outside` must come through every delete unchanged, showing no link was followed out of D.
  write_tree(d / "outside", outside, true);
  // Folders are announced twice (before their listing and before their removal), the files and
  // links once.
  Names files, folders = {"D", "D/sub", "D/sub/deeper"};
  Tree tree;
  for (int i = 0; i < 60; ++i) tree["f" + std::to_string(i)] = "f";
  for (int i = 0; i < 20; ++i) tree["sub/g" + std::to_string(i)] = "g";
  tree["sub/deeper/h.txt"] = "h";
  write_tree(d / "D", tree, true);
  for (const auto& [rel, text] : tree) files.push_back("D/" + rel);
  // A link to a folder outside, a link to a file outside, and a link to nothing.
  const std::pair<const char*, const char*> links[] = {
      {"D/to-outside", "../outside"}, {"D/sub/to-file", "../../outside/keep.txt"}, {"D/dangling", "nowhere"}};
  for (const auto& [link, target] : links) {
    fs::create_symlink(target, d / link);
    give_to_test_user(d / link);
    files.push_back(link);
  }

  // Channels opened by the delete: its own and the liveness probe.
  const size_t before = c.server.sftp_channels();
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", (d / "D").string()}, {"isDir", true}, {"deleteId", "tree"}}),
            kOk);
  EXPECT_EQ(c.server.sftp_channels() - before, 2u);
  // symlink_status does not follow links, so nothing at all may be left under the name D.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "D")));
  EXPECT_EQ(read_tree(d / "outside"), outside);
  std::map<std::string, int> announced;
  Names order;
  for (const auto& e : c.collect("delete-progress", "deleteId", "tree")) {
    const std::string path = e["path"].get<std::string>();
    // Every announced path lies inside d. The rest is kept relative, for counting.
    ASSERT_EQ(path.rfind(d.string() + "/", 0), 0u) << path;
    order.push_back(path.substr(d.string().size() + 1));
    ++announced[order.back()];
  }
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "D");
  EXPECT_EQ(order.back(), "D");
  std::map<std::string, int> expected;
  // 81 files and 3 links are expected once each, and 3 folders twice each.
  for (const auto& f : files) expected[f] = 1;
  for (const auto& f : folders) expected[f] = 2;
  EXPECT_EQ(announced, expected);

  // A folder in the middle that the login may not change.
  const fs::path r = d / "R";
  Tree refused;
  for (int i = 0; i < 30; ++i) refused["a" + std::to_string(i)] = "a";
  for (int i = 0; i < 5; ++i) refused["locked/l" + std::to_string(i)] = "l";
  write_tree(r, refused, true);
  fs::create_symlink("../outside", r / "locked/to-outside");
  give_to_test_user(r / "locked/to-outside");
  // "locked" can be read and entered by all but written by none, so nothing inside it can be
  // removed.
  fs::permissions(r / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const size_t again = c.server.sftp_channels();
  Json r1 = c.run("sftp_delete", {{"hostingId", "h"}, {"path", r.string()}, {"isDir", true}, {"deleteId", "refused"}});
  EXPECT_EQ(c.server.sftp_channels() - again, 2u);
  ASSERT_FALSE(r1["ok"]) << r1;
  const std::string error = r1["error"];
  // The error names a path inside "locked", where the removal was refused.
  EXPECT_EQ(error.rfind("SFTP delete failed: " + (r / "locked").string() + "/", 0), 0u) << error;
  EXPECT_NE(error.find(": [SFTP(3)] permission denied"), std::string::npos) << error;
  // The link inside "locked" survives, still a link, and nothing outside it was reached.
  EXPECT_TRUE(fs::is_symlink(r / "locked/to-outside"));
  Tree left = read_tree(r);
  // Every file in "locked" is still there. Nothing else in R is checked.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(left["locked/l" + std::to_string(i)], "l") << i;
  EXPECT_EQ(read_tree(d / "outside"), outside);
  // Once the folder may be changed, the delete takes what is left.
  fs::permissions(r / "locked", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(c.run("sftp_delete", {{"hostingId", "h"}, {"path", r.string()}, {"isDir", true}}), kOk);
  EXPECT_FALSE(fs::exists(r));
  EXPECT_EQ(read_tree(d / "outside"), outside);
}

// Merging a folder into one that holds some of its files, per policy: the
// answers come from one listing per folder, and what each policy protects
// stays. Downloads compare against the listed remote times.
TEST(SftpCommands, FolderMergesFollowThePolicyForEveryFile) {
  // Runs every policy both ways on the shared server, each case in a fresh remote folder.
  Client c(shared_server());
  const int64_t older = 1500000000, middle = 1600000000, newer = 1700000000;
  Tree source;
  for (const char* folder : {"a", "b/c"}) {
    // Six source files in each of "a" and "b/c", 12 in all.
    for (int i = 0; i < 6; ++i) source[std::string(folder) + "/f" + std::to_string(i) + ".txt"] = "src " + std::to_string(i);
  }
  // Seeded on the destination side: f0 older than the source, f1 newer, the rest absent.
  auto seed = [&](const fs::path& top, bool for_server) {
    Tree existing;
    for (const char* folder : {"a", "b/c"}) {
      existing[std::string(folder) + "/f0.txt"] = "old";
      existing[std::string(folder) + "/f1.txt"] = "kept";
    }
    write_tree(top, existing, for_server);
    for (const char* folder : {"a", "b/c"}) {
      set_mtime(top / folder / "f0.txt", older);
      set_mtime(top / folder / "f1.txt", newer);
    }
  };
  // The destination as seeded, which the protecting policies must leave alone.
  const Tree untouched = {{"a/f0.txt", "old"}, {"a/f1.txt", "kept"}, {"b/c/f0.txt", "old"}, {"b/c/f1.txt", "kept"}};
  // Under overwrite-older, f0 (older) and the absent files take the source, while f1 (newer) keeps
  // "kept".
  Tree older_replaced = source;
  older_replaced["a/f1.txt"] = older_replaced["b/c/f1.txt"] = "kept";
  struct Case {
    const char* policy;
    Json result;      // true or false, or the start of an error text
    Tree expect;      // the destination afterwards
    bool renamed;     // the source went to the first numbered name of the destination
  } cases[] = {
      {"overwrite-older", true, older_replaced, false},
      {"overwrite", true, source, false},
      {"skip", false, untouched, false},
      {"rename", true, untouched, true},
      {"ask", "Destination already exists: ", untouched, false},
  };
  for (bool upload : {true, false}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(std::string(upload ? "upload " : "download ") + k.policy);
      TempDir local;
      const std::string rd = c.remote_dir();
      const fs::path src = upload ? local / "src" : fs::path(rd) / "src";
      const fs::path dst = upload ? fs::path(rd) / "dst" : local / "dst";
      // The source is remote only for a download, and only then needs the login as its owner.
      write_tree(src, source, !upload);
      // Every source file is stamped `middle`, between the two seeded times.
      for (const auto& [rel, content] : source) set_mtime(src / rel, middle);
      // The destination is remote only for an upload.
      seed(dst, upload);
      const size_t before = c.server.sftp_channels();
      Json args = {{"hostingId", "h"}, {"transferId", new_uuid_v4()}, {"options", transfer_options(k.policy)}};
      args[upload ? "localDir" : "remoteDir"] = src.string();
      args[upload ? "remoteDir" : "localDir"] = dst.string();
      Json r = c.run(upload ? "sftp_upload_dir" : "sftp_download_dir", args);
      if (k.result.is_string()) {
        ASSERT_FALSE(r["ok"]) << r;
        EXPECT_EQ(r["error"].get<std::string>().rfind(k.result.get<std::string>(), 0), 0u) << r;
      } else {
        EXPECT_EQ(r["value"], k.result) << r;
        if (k.result == true) {
          // Only a run that went through is checked to use one channel besides the probe.
          EXPECT_EQ(c.server.sftp_channels() - before, 2u);
        }
      }
      EXPECT_EQ(read_tree(dst), k.expect);
      if (k.renamed) {
        // "rename" puts the whole source beside the destination under "dst-1", and leaves "dst" as
        // seeded.
        EXPECT_EQ(read_tree(dst.string() + "-1"), source);
      }
      EXPECT_EQ(staging_left(dst), Names{});
    }
  }
}

// A file that fails in the middle of a folder upload (its destination is a
// folder) ends the transfer with the text of that file's own upload naming
// the file, one "error" event, and no half or staging file anywhere; what
// arrived is whole.
TEST(SftpCommands, FailureInAFolderLeavesNoHalfFile) {
  // Runs on the shared server. Its folder upload must fail on one file only.
  Client c(shared_server());
  TempDir local;
  Tree tree;
  // 120 files spread over d0 to d3 by i % 4, each of 5000 + i bytes.
  for (uint32_t i = 0; i < 120; ++i) tree["d" + std::to_string(i % 4) + "/f" + std::to_string(i)] = pattern(5000 + i, i);
  write_tree(local / "tree", tree);
  const std::string rd = c.remote_dir();
  // f50 belongs in d2 since 50 % 4 = 2. A folder already sits at its destination, so that one file
  // must fail.
  const fs::path blocked = fs::path(rd) / "up/d2/f50";
  fs::create_directories(blocked / "inside");
  // Hands every folder from "inside" up to, but not including, rd to the test account.
  for (fs::path p = blocked / "inside"; p != fs::path(rd); p = p.parent_path()) give_to_test_user(p);

  // The same file uploaded alone gives the exact error text the folder upload must repeat.
  Json single = c.run("sftp_upload", {{"hostingId", "h"}, {"localPath", (local / "tree/d2/f50").string()},
                                      {"remotePath", blocked.string()}, {"transferId", "one"},
                                      {"options", transfer_options("overwrite")}});
  ASSERT_FALSE(single["ok"]) << single;
  Json r = c.run("sftp_upload_dir", {{"hostingId", "h"}, {"localDir", (local / "tree").string()},
                                     {"remoteDir", rd + "/up"}, {"transferId", "dir"},
                                     {"options", transfer_options("overwrite")}});
  // The folder's error is that text plus "(uploading <local> to <remote>)" naming this file.
  EXPECT_EQ(r, (Json{{"ok", false},
                     {"error", single["error"].get<std::string>() + " (uploading " +
                                   (local / "tree/d2/f50").string() + " to " + (rd + "/up/d2/f50") + ")"}}));
  auto ev = c.progress("dir");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["status"], "error");
  // The last event names the file that failed, relative to the folder.
  EXPECT_EQ(ev.back()["currentFileName"], "d2/f50");
  EXPECT_EQ(staging_left(rd), Names{});
  // The folder in the way was left untouched.
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  // Whatever arrived matches its source byte for byte.
  for (const auto& [rel, content] : read_tree(fs::path(rd) / "up")) EXPECT_EQ(content, tree.at(rel)) << rel;
  // The session goes on.
  EXPECT_TRUE(c.run("sftp_list", {{"hostingId", "h"}, {"path", rd}})["ok"]);
}

// A cancel in the middle of a folder of many files, both ways: the answer
// is "Transfer cancelled", every file that arrived is whole, and no staging
// file stays on either side; the session serves the next command.
TEST(SftpCommands, CancelMidFolderLeavesWholeFilesOnly) {
  // Cancels partway through, in both directions, on the shared server.
  Client c(shared_server());
  TempDir local;
  Tree tree;
  // 1500 files of 16 KiB in a0 to a4, each split over b0 to b2, are enough that a cancel after 20
  // files lands in the middle.
  for (uint32_t i = 0; i < 1500; ++i) {
    tree["a" + std::to_string(i % 5) + "/b" + std::to_string(i % 3) + "/f" + std::to_string(i)] = pattern(16384, i);
  }
  write_tree(local / "tree", tree);
  const std::string rd = c.remote_dir();
  const fs::path remote_tree = fs::path(rd) / "tree";
  // A remote copy of the tree is the download source.
  write_tree(remote_tree, tree, true);

  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const std::string id = new_uuid_v4();
    const fs::path dst = upload ? fs::path(rd) / "up" : local / "down";
    // In a fresh destination nothing exists, so overwrite-older sends every file.
    Json args = {{"hostingId", "h"}, {"transferId", id}, {"options", transfer_options("overwrite-older")}};
    args[upload ? "localDir" : "remoteDir"] = upload ? (local / "tree").string() : remote_tree.string();
    args[upload ? "remoteDir" : "localDir"] = dst.string();
    const char* cmd = upload ? "sftp_upload_dir" : "sftp_download_dir";
    auto answer = std::async(std::launch::async, [&] { return c.serve.invoke(cmd, args); });
    bool sent = false;
    std::vector<Json> seen;
    while (auto e = c.events->next(std::chrono::seconds(20))) {
      if (e->name != "transfer-progress" || e->payload["transferId"] != id) continue;
      seen.push_back(e->payload);
      // The cancel comes once 20 files have completed.
      if (!sent && e->payload["completedFiles"].get<uint64_t>() >= 20) {
        EXPECT_EQ(c.serve.value("cancel_transfer", {{"transferId", id}}), true);
        sent = true;
        // A folder download sends no event after a failure.
        if (!upload) break;
      }
      if (e->payload["status"] != "transferring") break;
    }
    Json r = answer.get();
    ASSERT_TRUE(sent);
    EXPECT_EQ(r, failed("Transfer cancelled"));
    // Only an upload sends a last event with the "cancelled" status.
    if (upload) {
      EXPECT_EQ(seen.back()["status"], "cancelled");
    }
    Tree arrived = read_tree(dst);
    // Fewer files than the source show the cancel stopped the transfer early.
    EXPECT_LT(arrived.size(), tree.size());
    for (const auto& [rel, content] : arrived) EXPECT_EQ(content, tree.at(rel)) << rel;
    EXPECT_EQ(staging_left(dst), Names{});
    // The session still answers after the cancel.
    EXPECT_TRUE(c.run("sftp_list", {{"hostingId", "h"}, {"path", rd}})["ok"]);
  }
}
