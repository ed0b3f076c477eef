// The FTP engine and session against real servers on loopback: vsftpd (LIST
// only, plain and explicit TLS with session reuse) and pyftpdlib (MLSD, TLS,
// scripted faults).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "ftp_fixture.h"
#include "services/ftp_client.h"
#include "services/transfer/remote_files.h"
#include "support/temp_dir.h"
#include "support/capture.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::test;
using namespace quarn::test::ftp;
using services::FtpSession;

namespace {

std::unique_ptr<FtpSession> open(const FtpServer& s, bool tls, const std::string& host = "127.0.0.1") {
  return FtpSession::connect(host, s.port(), s.user(), s.password(), tls);
}

std::string names_of(const std::vector<models::FileItem>& rows) {
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name + (r.is_directory ? "/" : ""));
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + " ";
  return out;
}

struct ServerCase {
  const char* label;
  bool vsftpd;
  bool tls;
};

class FtpSessionServers : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override { trust_test_ca(); }
};

}  // namespace

TEST_P(FtpSessionServers, FolderOperationsListingAndTimes) {
  const ServerCase& c = GetParam();
  if (c.vsftpd && c.tls && !vsftpd_unavailable().empty()) GTEST_SKIP() << vsftpd_unavailable() << " (only vsftpd demands the control connection's TLS session on data connections)";
  auto server = c.vsftpd ? FtpServer::vsftpd(c.tls) : FtpServer::pyftpd(c.tls);
  write_file(server->files() / "hello world.txt", "0123456789");
  std::filesystem::create_directory(server->files() / "sub");
  auto session = open(*server, c.tls);
  const std::string base = server->base() == "/" ? "" : server->base();

  auto rows = session->list_dir(server->base());
  EXPECT_EQ(names_of(rows), "hello world.txt sub/ ");
  for (const auto& r : rows) {
    if (r.name == "hello world.txt") {
      EXPECT_EQ(r.size, 10u);
      EXPECT_EQ(r.is_symlink, std::optional<bool>(false));
      EXPECT_EQ(r.modified.size(), 16u) << r.modified;
      EXPECT_EQ(r.revision.has_value(), !c.vsftpd);  // MLSD rows carry a change token
    }
  }
  // The strict listing: MLSD, or vsftpd's LIST with a definite type on
  // every line.
  std::string strict = error_of([&] { session->list_dir_strict(server->base()); });
  EXPECT_EQ(strict, "(no error)");

  session->mkdir_p(base + "/a/b/c");
  session->mkdir_p(base + "/a/b/c");  // existing components are accepted
  EXPECT_TRUE(std::filesystem::is_directory(server->files() / "a" / "b" / "c"));
  EXPECT_TRUE(session->exists(base + "/a/b"));
  EXPECT_TRUE(session->exists(base + "/hello world.txt"));
  EXPECT_FALSE(session->exists(base + "/missing"));

  session->rename(base + "/hello world.txt", base + "/a/moved.txt");
  EXPECT_EQ(read_file(server->files() / "a" / "moved.txt"), "0123456789");
  auto mtime = session->file_mtime(base + "/a/moved.txt");
  ASSERT_TRUE(mtime.has_value());
  struct stat st{};
  ::stat((server->files() / "a" / "moved.txt").c_str(), &st);
  EXPECT_EQ(*mtime, st.st_mtime);
  EXPECT_FALSE(session->file_mtime(base + "/nope").has_value());

  EXPECT_EQ(error_of([&] { session->mkdir(base + "/a"); }).rfind("FTP mkdir failed: Invalid response: [550] ", 0), 0u);
  EXPECT_EQ(error_of([&] { session->delete_dir(base + "/a"); }).rfind("FTP rmdir failed: Invalid response: [550] ", 0), 0u);
  session->delete_file(base + "/a/moved.txt");
  session->delete_dir(base + "/a/b/c");
  EXPECT_FALSE(std::filesystem::exists(server->files() / "a" / "b" / "c"));
  EXPECT_EQ(error_of([&] { session->delete_file(base + "/a/moved.txt"); }).rfind("FTP delete failed: Invalid response: [550] ", 0), 0u);
  EXPECT_EQ(error_of([&] { session->rename(base + "/nope", base + "/x"); }).rfind("FTP rename failed: Invalid response: [550] ", 0), 0u);
  session->disconnect();
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpSessionServers,
                         ::testing::Values(ServerCase{"vsftpd", true, false}, ServerCase{"vsftpdTls", true, true},
                                           ServerCase{"pyftpd", false, false}, ServerCase{"pyftpdTls", false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(FtpSessionConnect, FailuresNameTheirStep) {
  trust_test_ca();
  auto plain = FtpServer::pyftpd(false);
  EXPECT_EQ(error_of([&] { FtpSession::connect("127.0.0.1", plain->port(), "user", "wrong", false); }),
            "FTP login failed: Invalid response: [530] Authentication failed.");
  std::string no_tls = error_of([&] { FtpSession::connect("127.0.0.1", plain->port(), "user", "secret", true); });
  EXPECT_EQ(no_tls.rfind("FTPS TLS upgrade failed: Invalid response: [500] ", 0), 0u) << no_tls;
  EXPECT_EQ(error_of([&] { FtpSession::connect("127.0.0.1", free_loopback_port(), "user", "secret", false); }),
            "FTP connect failed: Connection error: Connection refused (os error 111)");

  // Certificates are verified: another name, or no trusted issuer, never passes.
  for (Cert cert : {Cert::WrongName, Cert::SelfSigned}) {
    auto server = FtpServer::vsftpd(true, cert);
    std::string e = error_of([&] { FtpSession::connect("127.0.0.1", server->port(), "anonymous", "", true); });
    EXPECT_EQ(e.rfind("FTPS TLS upgrade failed: Secure error: certificate verify failed: ", 0), 0u) << e;
  }
  // The good certificate is accepted by its DNS name as well.
  auto good = FtpServer::vsftpd(true);
  EXPECT_NO_THROW(FtpSession::connect("localhost", good->port(), "anonymous", "", true));
}

TEST(FtpSessionFaults, NameListFallbackProbesEachName) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(false, {"--no-mlsd", "--no-list", "--no-mlst"});
  std::filesystem::create_directories(server->files() / "top" / "dir");
  write_file(server->files() / "top" / "file.txt", "abc");
  write_file(server->files() / "top" / " blanks around ", "de");
  auto session = open(*server, false);
  auto rows = session->list_dir("/top");
  ASSERT_EQ(rows.size(), 3u);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // A name's blanks are part of it.
  EXPECT_EQ(rows[0].name, " blanks around ");
  EXPECT_EQ(models::to_json(rows[1]).dump(),
            R"({"name":"dir","size":0,"modified":"—","isDirectory":true,"permissions":"dir"})");
  EXPECT_EQ(models::to_json(rows[2]).dump(),
            R"({"name":"file.txt","size":0,"modified":"—","isDirectory":false,"permissions":"unknown"})");
  // The probes left the session where it was: a relative name still resolves
  // against the starting folder.
  EXPECT_TRUE(session->exists("top"));
  // mkdir_p cannot tell a folder from a link here, so it refuses to go on.
  std::string e = error_of([&] { session->mkdir_p("/top/dir/new"); });
  EXPECT_EQ(e.rfind("Create remote directory /top: Invalid response: [550] ", 0), 0u) << e;
}

TEST(FtpSessionFaults, NameListWithMlstProbes) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(false, {"--no-mlsd", "--no-list"});
  std::filesystem::create_directories(server->files() / "d");
  write_file(server->files() / "f", "12345");
  auto session = open(*server, false);
  auto rows = session->list_dir("/");
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_TRUE(rows[0].is_directory);
  EXPECT_EQ(rows[1].size, 5u);
  EXPECT_EQ(rows[1].is_symlink, std::optional<bool>(false));
  EXPECT_NE(rows[1].modified, models::kUnknownTime);
}

TEST(FtpSessionFaults, PassiveReplyAddressIsIgnored) {
  // The server refuses EPSV and names 127.0.0.2 in its PASV reply, where
  // nothing listens: the data connection must go to the control peer.
  trust_test_ca();
  auto server = FtpServer::pyftpd(false, {"--pasv-elsewhere"});
  write_file(server->files() / "x.txt", "x");
  auto session = open(*server, false);
  EXPECT_EQ(names_of(session->list_dir_strict("/")), "x.txt ");
}

TEST(FtpSessionFaults, IdleClosedControlConnectionReconnectsSilently) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(true, {"--idle-timeout", "0.5"});
  write_file(server->files() / "x.txt", "x");
  auto session = open(*server, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(names_of(session->list_dir_strict("/")), "x.txt ");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(session->exists("/x.txt"));
}

// vsftpd answers a control connection left idle past its time-out with
// "421 Timeout." and closes it. Whatever the session did last, its next
// operation logs in afresh and runs without a word; so does the one after.
struct IdleCase {
  const char* label;
  // Runs the operation for round n (1, 2) in the server's folder `base`.
  std::function<void(FtpSession&, const std::string& base, const std::filesystem::path& local, int n)> op;
  const char* listed;  // the folder afterwards
};

class FtpIdleTimeout : public ::testing::TestWithParam<IdleCase> {};

TEST_P(FtpIdleTimeout, NextOperationLogsInAgainSilently) {
  const IdleCase& c = GetParam();
  auto server = FtpServer::vsftpd(false, Cert::Good, 0, 3);
  write_file(server->files() / "a1.txt", "one");
  write_file(server->files() / "a2.txt", "two");
  server->open_up();
  TempDir local("quarn-ftp-idle-");
  write_file(local.path() / "up.txt", "uploaded");
  auto session = open(*server, false);
  const auto idle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(4000)); };
  for (int n = 1; n <= 2; ++n) {
    c.op(*session, server->base(), local.path(), n);
    idle();
  }
  EXPECT_EQ(names_of(session->list_dir(server->base())), c.listed);
  if (std::string(c.label) == "download") EXPECT_EQ(read_file(local.path() / "got2"), "two");
  if (std::string(c.label) == "upload") EXPECT_EQ(read_file(server->files() / "up2.txt"), "uploaded");
}

INSTANTIATE_TEST_SUITE_P(
    Previous, FtpIdleTimeout,
    ::testing::Values(
        IdleCase{"list", [](FtpSession& s, const std::string& b, auto&, int) { s.list_dir(b); }, "a1.txt a2.txt "},
        IdleCase{"upload",
                 [](FtpSession& s, const std::string& b, const std::filesystem::path& l, int n) {
                   s.upload_with_progress((l / "up.txt").string(), b + "/up" + std::to_string(n) + ".txt",
                                          [](uint64_t, uint64_t) {});
                 },
                 "a1.txt a2.txt up1.txt up2.txt "},
        IdleCase{"download",
                 [](FtpSession& s, const std::string& b, const std::filesystem::path& l, int n) {
                   s.download_with_progress(b + "/a" + std::to_string(n) + ".txt",
                                            (l / ("got" + std::to_string(n))).string(), [](uint64_t, uint64_t) {});
                 },
                 "a1.txt a2.txt "},
        IdleCase{"mkdir",
                 [](FtpSession& s, const std::string& b, auto&, int n) { s.mkdir(b + "/d" + std::to_string(n)); },
                 "a1.txt a2.txt d1/ d2/ "},
        IdleCase{"rename",
                 [](FtpSession& s, const std::string& b, auto&, int n) {
                   s.rename(b + "/a" + std::to_string(n) + ".txt", b + "/r" + std::to_string(n) + ".txt");
                 },
                 "r1.txt r2.txt "},
        IdleCase{"delete",
                 [](FtpSession& s, const std::string& b, auto&, int n) {
                   s.delete_file(b + "/a" + std::to_string(n) + ".txt");
                 },
                 ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A server that closes the control connection under a transfer: the
// transfer runs once more on a fresh login, and only once.
TEST(FtpSessionFaults, ControlConnectionClosedUnderATransferRunsItOnceMore) {
  TempDir local("quarn-ftp-drop-");
  write_file(local.path() / "up.txt", "uploaded");
  const auto none = [](uint64_t, uint64_t) {};
  for (bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    auto server = FtpServer::pyftpd(false, {"--drop-logins", "1,3,4"});
    write_file(server->files() / "a.txt", "abc");
    auto session = open(*server, false);
    const auto run = [&](const std::string& name) {
      if (upload) session->upload_with_progress((local.path() / "up.txt").string(), "/" + name, none);
      else session->download_with_progress("/a.txt", (local.path() / name).string(), none);
    };
    run("first");  // login 1 dropped, login 2 carries it
    EXPECT_EQ(upload ? read_file(server->files() / "first") : read_file(local.path() / "first"),
              upload ? "uploaded" : "abc");
    session->close();
    std::string e = error_of([&] { run("second"); });  // logins 3 and 4 both dropped
    EXPECT_NE(e.find("Connection error: "), std::string::npos) << e;
    EXPECT_FALSE(std::filesystem::exists(upload ? server->files() / "second" : local.path() / "second"));
  }
}

TEST(FtpSessionFaults, ServerDroppingTheConnectionMidListing) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(false);
  std::filesystem::create_directories(server->files() / "drop");
  for (int i = 0; i < 5; ++i) write_file(server->files() / "drop" / ("f" + std::to_string(i)), "x");
  auto session = open(*server, false);
  std::string e = error_of([&] { session->list_dir_strict("/drop"); });
  EXPECT_EQ(e.rfind("Complete FTP directory listing unavailable for /drop: ", 0), 0u) << e;
  e = error_of([&] { session->list_dir("/drop"); });
  EXPECT_EQ(e.rfind("FTP list failed: ", 0), 0u) << e;
  // The session recovers for the next operation.
  EXPECT_EQ(names_of(session->list_dir_strict("/")), "drop/ ");
}

// A server that loses the next data connection when the client ends an
// unused one the server still holds (an event loop handing the ended
// socket's last event to the next socket of the same number does so). A
// refused transfer leaves such a connection behind: the first listing of
// every login has two (MLSD unknown, "-a" read as part of the path), and a
// refused upload another. None of them costs a later listing its data
// connection, so none waits for a reply that never comes.
TEST(FtpSessionFaults, RefusedTransfersCostNoLaterListingItsConnection) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--no-create", "--lose-data-after-ended"});
  std::filesystem::create_directories(server->files() / "d" / "sub");
  write_file(server->files() / "d" / "a.txt", "abc");
  TempDir local("quarn-ftp-refused-");
  write_file(local.path() / "up.txt", "new");
  struct Case {
    const char* label;
    std::function<void(FtpSession&)> before;
  };
  const Case cases[] = {
      {"a login's first listings", [](FtpSession&) {}},
      {"after a refused upload",
       [&](FtpSession& s) {
         s.list_dir("/d");
         const std::string e = error_of([&] {
           s.upload_with_progress((local.path() / "up.txt").string(), "/d/new.txt", [](uint64_t, uint64_t) {});
         });
         EXPECT_NE(e.find("[553]"), std::string::npos) << e;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool strict : {true, false}) {
      SCOPED_TRACE(strict ? "strict" : "browsing");
      auto session = open(*server, false);
      c.before(*session);
      for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(names_of(strict ? session->list_dir_strict("/d") : session->list_dir("/d")), "a.txt sub/ ");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
      }
    }
  }
}

TEST(FtpSessionFaults, HostileAndMalformedEntries) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(false);
  std::filesystem::create_directories(server->files() / "hostile");
  std::filesystem::create_directories(server->files() / "malformed");
  write_file(server->files() / "hostile" / "ok.txt", "x");
  write_file(server->files() / "malformed" / "ok.txt", "x");
  auto session = open(*server, false);
  EXPECT_EQ(error_of([&] { session->list_dir_strict("/hostile"); }), "Invalid remote entry name: ../x");
  EXPECT_EQ(error_of([&] { session->list_dir_strict("/malformed"); }), "Incomplete FTP entry facts");
  // The browsing listing falls back to LIST and never shows a name that could
  // climb out of the folder.
  EXPECT_EQ(names_of(session->list_dir("/hostile")), "ok.txt ");
  EXPECT_EQ(names_of(session->list_dir("/malformed")), "ok.txt ");
}

TEST(FtpSessionFaults, ListOnlyServerWithOtherLineShapes) {
  // One line in another server's shape must not cost the whole folder its
  // sizes and dates (the name-list fall-back knows neither).
  trust_test_ca();
  auto server = FtpServer::pyftpd(false, {"--no-mlsd"});
  std::filesystem::create_directories(server->files() / "variants");
  write_file(server->files() / "variants" / "ok.txt", "0123456789");
  auto session = open(*server, false);
  auto rows = session->list_dir("/variants");
  EXPECT_EQ(names_of(rows), "acl.txt null ok.txt owner-only.txt selinux/ ");
  std::map<std::string, uint64_t> sizes;
  for (const auto& r : rows) {
    sizes[r.name] = r.size;
    EXPECT_NE(r.modified, models::kUnknownTime) << r.name;
    EXPECT_EQ(r.is_symlink, std::optional<bool>(false)) << r.name;
  }
  EXPECT_EQ(sizes, (std::map<std::string, uint64_t>{
                       {"acl.txt", 2048}, {"null", 0}, {"ok.txt", 10}, {"owner-only.txt", 77}, {"selinux", 4096}}));
}

TEST(FtpSessionFaults, LineBreaksInPathsAreRefusedBeforeSending) {
  trust_test_ca();
  auto server = FtpServer::pyftpd(false);
  auto session = open(*server, false);
  const std::string bad = "/a\r\nDELE /victim";
  write_file(server->files() / "victim", "keep");
  const std::string refusal = "Invalid FTP argument: line breaks and NUL characters are not allowed";
  EXPECT_EQ(error_of([&] { session->mkdir(bad); }), "FTP mkdir failed: " + refusal);
  EXPECT_EQ(error_of([&] { session->delete_file(bad); }), "FTP delete failed: " + refusal);
  EXPECT_EQ(error_of([&] { session->rename("/victim", bad); }), "FTP rename failed: " + refusal);
  EXPECT_EQ(error_of([&] { session->list_dir(std::string("/a\0b", 4)); }), "FTP list failed: " + refusal);
  EXPECT_EQ(read_file(server->files() / "victim"), "keep");
  // Nothing reached the server: after it is gone, the refusal still comes
  // first (a command would have failed to reconnect).
  server.reset();
  EXPECT_EQ(error_of([&] { session->delete_dir("/x\ny"); }), "FTP rmdir failed: " + refusal);
}

TEST(FtpSessionFaults, ModificationTimeFallsBackToMlstThenNothing) {
  trust_test_ca();
  for (bool mlst : {true, false}) {
    std::vector<std::string> flags = {"--no-mdtm"};
    if (!mlst) flags.push_back("--no-mlst");
    auto server = FtpServer::pyftpd(false, flags);
    write_file(server->files() / "f", "x");
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (server->files() / "f").c_str(), times, 0);
    auto session = open(*server, false);
    EXPECT_EQ(session->file_mtime("/f"), mlst ? std::optional<int64_t>(1600000000) : std::nullopt);
  }
}

// Names that begin with a dot, on vsftpd (LIST hides them, "LIST -a" shows
// them) and on a server that hides them from LIST and STAT and refuses
// "LIST -a": a file and a folder are there, a name that is nowhere is
// absent, a file's entry tells its size, a hidden folder on the way of a
// new path is taken as there (in a folder whose own entry is shown and that
// no other account may write: nothing tells it from a link there), and the
// folder a probe changed into is left again. The refused option is asked
// once per session.
TEST(FtpHiddenNames, PathsThatListingsHideAreThere) {
  TempDir logs;
  const std::filesystem::path log = logs / "commands.txt";
  struct Case {
    const char* name;
    std::unique_ptr<FtpServer> server;
    bool logged;
  } cases[] = {
      {"vsftpd", FtpServer::vsftpd(false), false},
      {"hiding, LIST -a refused",
       FtpServer::pyftpd(false, {"--no-mlsd", "--no-mlst", "--hide-dot-files", "--command-log", log.string()}), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer& server = *c.server;
    const std::string base = server.base() == "/" ? "" : server.base();
    write_file(server.files() / ".env", "DB_PASSWORD=secret\n");
    std::filesystem::create_directories(server.files() / ".well-known");
    std::filesystem::create_directories(server.files() / "site" / ".well-known");
    server.open_up();
    // (vsftpd lists the hidden folder: nothing is asked of its folder.)
    if (c.logged) std::filesystem::permissions(server.files() / "site", std::filesystem::perms(0755));
    auto session = open(server, false);
    EXPECT_EQ(names_of(session->list_dir(base + "/")).find(".env"), c.logged ? std::string::npos : 0u);
    EXPECT_TRUE(session->exists(base + "/.env"));
    EXPECT_TRUE(session->exists(base + "/.well-known"));
    EXPECT_FALSE(session->exists(base + "/.nowhere"));
    EXPECT_FALSE(session->exists(base + "/nowhere"));
    EXPECT_TRUE(session->probe_path(base + "/.env"));
    EXPECT_TRUE(session->probe_path(base + "/.well-known"));
    // vsftpd refuses SIZE, MDTM and CWD of a missing path with words that
    // say nothing, and STAT lists nothing for it as for a hidden name: no
    // answer about the path tells. pyftpdlib (also in vsftpd's place where
    // it cannot run) says "No such file or directory".
    if (c.logged || !vsftpd_unavailable().empty()) {
      EXPECT_FALSE(session->probe_path(base + "/.nowhere"));
    } else {
      EXPECT_THROW(session->probe_path(base + "/.nowhere"), quarn::services::transfer::ExistenceUnknown);
    }
    auto entry = session->entry(base + "/.env");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->size, 19u);
    EXPECT_FALSE(entry->is_directory);
    session->mkdir_p(base + "/site/.well-known/acme");
    EXPECT_TRUE(std::filesystem::is_directory(server.files() / "site" / ".well-known" / "acme"));
    // Relative paths still name what they named before the probes (the
    // login starts at the root).
    const std::string relative = base.empty() ? "site/.well-known" : base.substr(1) + "/site/.well-known";
    EXPECT_EQ(names_of(session->list_dir(relative)), "acme/ ");
    if (c.logged) {
      EXPECT_FALSE(session->lists_hidden_names());
      std::ifstream in(log);
      size_t lists = 0;
      for (std::string verb; std::getline(in, verb);) lists += verb == "LIST";
      // Eight listings (the first, one for each exists(), one for each
      // folder on the way of mkdir_p, the last) and one "LIST -a", refused.
      EXPECT_EQ(lists, 9u);
    } else if (vsftpd_unavailable().empty()) {
      EXPECT_TRUE(session->lists_hidden_names());
    }
  }
}
