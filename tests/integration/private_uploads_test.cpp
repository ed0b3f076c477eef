// New files made from private local files where other accounts may reach
// the folder, on every server kind (vsftpd, ProFTPD, Pure-FTPd, pyftpdlib,
// OpenSSH): private from their first byte or refused with nothing sent,
// unless the transfer chose to share them; folder uploads that go on past a
// refused file and count it; and staging files the server keeps short,
// which never take the destination's name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftp_fixture.h"
#include "models/transfer.h"
#include "services/ftp_client.h"
#include "services/sessions/ftp_remote_files.h"
#include "services/sessions/sftp_remote_files.h"
#include "services/sftp_client.h"
#include "services/transfer/progress.h"
#include "services/transfer/transfers.h"
#include "sshd_fixture.h"
#include "support/capture.h"
#include "support/co_writer.h"
#include "support/temp_dir.h"
#include "util/error.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;
namespace transfer = services::transfer;

namespace {

// Every report of one transfer, as the interface would get it.
class Recorded : public transfer::ProgressSink {
 public:
  void send(const models::TransferProgress& p) override {
    events.push_back(models::to_json(p));
    last_ = p;
  }
  std::optional<models::TransferProgress> last(const std::string&) override { return last_; }
  std::vector<Json> events;

 private:
  std::optional<models::TransferProgress> last_;
};

struct Outcome {
  std::string error;  // empty on success
  std::vector<Json> events;
};

// A file or folder upload through the transfer core, replacing, with the
// transfer's choice on private files.
Outcome upload(transfer::RemoteFiles& remote, const fs::path& local, const std::string& to, bool folder,
               bool share = false) {
  Recorded sink;
  std::optional<models::TransferOptions> options = models::TransferOptions{};
  options->overwrite = "overwrite";
  options->share_private = share;
  Outcome out;
  const std::string id = "t";
  {
    transfer::TransferContext ctx(sink, id, nullptr, options);
    out.error = error_of([&] {
      if (folder) {
        transfer::upload_dir(ctx, remote, local.string(), to);
      } else {
        transfer::upload_file(ctx, remote, local.string(), to, local.filename().string(), fs::file_size(local));
      }
    });
  }
  if (out.error == "(no error)") out.error.clear();
  out.events = std::move(sink.events);
  return out;
}

// Whether the account `uid` (of group `gid`) can read a byte of `file`: a
// child drops to it and tries.
bool readable_by(const fs::path& file, uid_t uid, gid_t gid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ::_exit(1);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Watches a folder while an upload runs: every file holding bytes that its
// group or others may read, besides those named `allowed`.
class ExposureWatch {
 public:
  ExposureWatch(fs::path folder, std::vector<std::string> allowed)
      : folder_(std::move(folder)), allowed_(std::move(allowed)), thread_([this] { run(); }) {}
  ~ExposureWatch() { stop(); }
  std::vector<std::string> stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return exposed_;
  }

 private:
  void run() {
    while (!done_.load()) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder_, ec)) {
        const std::string name = e.path().filename().string();
        struct stat st {};
        // (A name allowed, or its staging file.)
        if (std::any_of(allowed_.begin(), allowed_.end(), [&](const std::string& a) {
              return name == a || (upload_staging_name(name) && name.ends_with("-" + a));
            })) {
          continue;
        }
        if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_size > 0 && (st.st_mode & 044) != 0) exposed_.push_back(name);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  fs::path folder_;
  std::vector<std::string> allowed_;
  std::atomic<bool> done_{false};
  std::vector<std::string> exposed_;
  std::thread thread_;
};

// One server and a login on it, whose remote paths are paths on this disk.
struct Server {
  const char* name;
  // The folder the test uses, on the disk and as the server shows it.
  fs::path root;
  std::function<std::string(const fs::path&)> remote;
  // A fresh adapter on a fresh session.
  std::function<transfer::RemoteFiles&()> fresh;
  // The owner the login's files get.
  uid_t login_uid;
};

}  // namespace

// A sticky folder every account may write (1777), another account's: its
// /tmp or upload drop. A private local file (0600) uploaded there, alone and
// in a folder upload, is private from its first byte (the login's, no
// permission for group and others) where the server offers a way (vsftpd,
// pyftpdlib: an owner-only umask; OpenSSH: created so), and refused with
// nothing sent where it offers none (ProFTPD, Pure-FTPd); the other account
// reads no byte of it, during the upload or after. A public file lands as
// the server makes new files there, and so does the private one where the
// transfer chose to let the folder's members read it. As root (the second
// account, vsftpd, ProFTPD and Pure-FTPd need it).
TEST(StickyFolders, APrivateFileIsPrivateOrRefusedOnEveryServer) {
  if (::geteuid() != 0) GTEST_SKIP() << test_groups_unavailable();
  if (!ftp::vsftpd_unavailable().empty()) GTEST_SKIP() << ftp::vsftpd_unavailable();
  if (!ftp::unpacked_servers_unavailable().empty()) GTEST_SKIP() << ftp::unpacked_servers_unavailable();
  const auto& peer = sftp_peer_user();
  const auto login = *ftp_test_user();
  TempDir local;
  const std::string secret = "NEW-SECRET-" + random_secret(512 * 1024);
  fs::create_directories(local / "upload");
  write_file(local / "upload" / "new.env", secret);
  ASSERT_EQ(::chmod((local / "upload" / "new.env").c_str(), 0600), 0);
  write_file(local / "upload" / "public.txt", "public");
  ASSERT_EQ(::chmod((local / "upload" / "public.txt").c_str(), 0644), 0);

  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  std::unique_ptr<ftp::FtpServer> ftp_server;
  std::unique_ptr<SshdServer> sshd;
  std::unique_ptr<services::FtpSession> ftp_session;
  std::unique_ptr<services::SftpSession> sftp_session;
  std::optional<services::sessions::FtpRemoteFiles> ftp_files;
  std::optional<services::sessions::SftpRemoteFiles> sftp_files;
  struct Kind {
    const char* name;
    bool refused;
  } kinds[] = {{"vsftpd", false}, {"ProFTPD", true}, {"Pure-FTPd", true}, {"pyftpdlib", false}, {"OpenSSH", false}};
  for (const auto& kind : kinds) {
    const std::string k = kind.name;
    ftp_files.reset();
    sftp_files.reset();
    ftp_session.reset();
    sftp_session.reset();
    ftp_server.reset();
    sshd.reset();
    uid_t uid = login.uid;
    std::function<transfer::RemoteFiles&()> fresh;
    fs::path root;
    if (k == "OpenSSH") {
      sshd = std::make_unique<SshdServer>();
      root = sshd->remote_root();
      uid = sftp_test_user().uid;
      fresh = [&]() -> transfer::RemoteFiles& {
        sftp_files.reset();
        const auto& u = sftp_test_user();
        sftp_session = services::SftpSession::connect("127.0.0.1", sshd->port(), u.name, u.password, u.key,
                                                      sshd->fingerprint());
        return sftp_files.emplace(*sftp_session);
      };
    } else {
      if (k == "vsftpd") ftp_server = ftp::FtpServer::vsftpd_login(login.name, login.password);
      if (k == "ProFTPD") ftp_server = ftp::FtpServer::proftpd_login(login.name, login.password);
      if (k == "Pure-FTPd") ftp_server = ftp::FtpServer::pureftpd_login(login.name, login.password);
      // (pyftpdlib serves every login as the account it runs as: root.)
      if (k == "pyftpdlib") {
        ftp_server = ftp::FtpServer::pyftpd(false);
        uid = 0;
      }
      root = ftp_server->files();
      // The way there open to the second account, as a server's is.
      ::chmod(root.c_str(), 0755);
      ::chmod(root.parent_path().c_str(), 0755);
      fresh = [&]() -> transfer::RemoteFiles& {
        ftp_files.reset();
        ftp_session = services::FtpSession::connect("127.0.0.1", ftp_server->port(), ftp_server->user(),
                                                    ftp_server->password(), false);
        return ftp_files.emplace(*ftp_session);
      };
    }
    const auto remote = [&](const fs::path& p) {
      return k == "pyftpdlib" ? "/" + p.lexically_relative(root).generic_string() : p.string();
    };
    int number = 0;
    for (const bool as_folder : {false, true}) {
      for (const bool share : {false, true}) {
        SCOPED_TRACE(k + (as_folder ? ", folder upload" : ", one file") + (share ? ", shared by choice" : ""));
        const fs::path drop = root / ("drop-" + std::to_string(++number));
        fs::create_directory(drop);
        give_owner(drop, peer.uid, peer.gid, 01777);
        std::vector<std::string> exposed;
        Outcome out;
        {
          ExposureWatch watch(drop, {"public.txt"});
          out = as_folder ? upload(fresh(), local / "upload", remote(drop), true, share)
                          : upload(fresh(), local / "upload" / "new.env", remote(drop / "new.env"), false, share);
          exposed = watch.stop();
        }
        // (What the transfer chose to share may be read, its staging file too.)
        if (!share) {
          EXPECT_TRUE(exposed.empty()) << exposed.front();
        }
        const fs::path made = drop / "new.env";
        if (kind.refused && !share) {
          EXPECT_NE(out.error.find("Refused " + remote(made) + ": nothing was written to the server."),
                    std::string::npos)
              << out.error;
          EXPECT_NE(out.error.find("other accounts may write the folder " + remote(drop)), std::string::npos)
              << out.error;
          EXPECT_FALSE(fs::exists(made));
          bool said = false;
          for (const auto& e : out.events) {
            if (e.contains("refused")) {
              said = e["refused"]["path"] == remote(made) && e["refused"]["reason"] == "privateNewFile";
            }
          }
          EXPECT_TRUE(said);
        } else {
          EXPECT_EQ(out.error, "");
          ASSERT_TRUE(fs::exists(made));
          EXPECT_TRUE(read_file(made) == secret);
          EXPECT_EQ(owner_of(made).uid, uid);
          EXPECT_EQ(owner_of(made).mode & 077, share ? 044u : 0u);
          EXPECT_EQ(readable_by(made, peer.uid, peer.gid), share);
        }
        if (as_folder) {
          // The public file went whatever became of the private one.
          EXPECT_EQ(read_file(drop / "public.txt"), "public");
          EXPECT_EQ(owner_of(drop / "public.txt").mode & 044, 044u);
        }
        for (const auto& e : fs::directory_iterator(drop)) {
          EXPECT_FALSE(upload_staging_name(e.path().filename().string())) << e.path();
        }
      }
    }
  }
}

// A folder of 24 files, every sixth private (0600), uploaded into a folder
// every account may write on a server without an owner-only umask (no
// SITE UMASK; several connections at once): every public file is sent, each
// private one is refused with nothing written and reported with its folder,
// and the upload ends saying how many were refused. With the transfer's
// choice to share private files, all 24 are sent, the private ones as the
// server makes new files.
TEST(StickyFolders, AFolderUploadGoesOnPastRefusedFiles) {
  TempDir local;
  fs::create_directories(local / "site");
  std::vector<std::string> refused;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + (i % 6 == 3 ? ".env" : ".txt");
    write_file(local / "site" / name, name + std::string(20 * 1024, 'x'));
    ASSERT_EQ(::chmod((local / "site" / name).c_str(), i % 6 == 3 ? 0600 : 0644), 0);
    if (i % 6 == 3) refused.push_back(name);
  }
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "shared by choice" : "kept private");
    auto server = ftp::FtpServer::pyftpd(false, {"--no-site-umask"});
    const fs::path open = server->files() / "open";
    fs::create_directories(open);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(),
                                                 false);
    services::sessions::FtpRemoteFiles files(*session);
    const Outcome out = upload(files, local / "site", "/open", true, share);
    size_t reported = 0;
    for (const auto& e : out.events) {
      if (!e.contains("refused")) continue;
      ++reported;
      EXPECT_EQ(e["refused"]["folder"], "/open");
      EXPECT_EQ(e["refused"]["reason"], "privateNewFile");
    }
    for (const auto& e : fs::directory_iterator(local / "site")) {
      const std::string name = e.path().filename().string();
      const bool kept_back = !share && std::find(refused.begin(), refused.end(), name) != refused.end();
      EXPECT_EQ(fs::exists(open / name), !kept_back) << name;
      if (!kept_back) {
        EXPECT_TRUE(read_file(open / name) == read_file(e.path())) << name;
      }
    }
    for (const auto& e : fs::directory_iterator(open)) {
      EXPECT_FALSE(upload_staging_name(e.path().filename().string())) << e.path();
    }
    ASSERT_FALSE(out.events.empty());
    if (share) {
      EXPECT_EQ(out.error, "");
      EXPECT_EQ(reported, 0u);
      EXPECT_EQ(out.events.back()["status"], "done");
      EXPECT_EQ(owner_of(open / refused.front()).mode & 044, 044u);
      continue;
    }
    EXPECT_EQ(reported, refused.size());
    EXPECT_EQ(out.error.rfind("4 of 24 files were refused, and nothing of them was written to the server; the other "
                              "files were sent.",
                              0),
              0u)
        << out.error;
    // (The first refusals reported, in the order the connections met them.)
    EXPECT_NE(out.error.find("Refused /open/f1"), std::string::npos) << out.error;
    EXPECT_NE(out.error.find(".env: nothing was written to the server."), std::string::npos) << out.error;
    EXPECT_EQ(out.events.back()["status"], "error");
    EXPECT_EQ(out.events.back()["refusedFiles"], 4);
    EXPECT_EQ(out.events.back()["completedFiles"], 20);
  }
}

// A server that keeps the first 64 KiB of every upload and still answers
// 226 (a misbehaving server or a proxy in between), over FTP and explicit
// FTPS, telling sizes by SIZE, by MLST only, by STAT only, or by its
// listing only: a new file, a staged replace (the login's own folder and a
// folder whose own entry is unseen) and a folder upload fail with the real
// cause, leave no staging file, and leave the destination as it was; a file
// written in place (a private one where nothing shows who may write; any
// replaced file whose mode the server does not show) says it was partly
// overwritten.
TEST(ShortUploads, AStagingFileKeptShortNeverTakesTheName) {
  struct Variant {
    const char* label;
    std::vector<std::string> flags;
    // No mode shown for the file replaced (STAT refused): it is written in
    // place, as the README says.
    bool in_place;
  } variants[] = {
      {"SIZE", {}, false},
      {"MLST only", {"--no-size"}, false},
      {"STAT only", {"--no-size", "--no-mlst"}, false},
      {"LIST only", {"--no-size", "--no-mlst", "--no-stat-paths", "--no-mlsd"}, true},
  };
  TempDir local;
  const std::string content = random_secret(300000);
  write_file(local / "big.bin", content);
  ASSERT_EQ(::chmod((local / "big.bin").c_str(), 0644), 0);
  fs::create_directories(local / "folder");
  write_file(local / "folder" / "big.bin", content);
  const std::string kept = "the server kept 65,536 of 300,000 bytes";
  for (const bool tls : {false, true}) {
    if (tls) ftp::trust_test_ca();
    for (const auto& v : variants) {
      SCOPED_TRACE(std::string(v.label) + (tls ? ", FTPS" : ", FTP"));
      std::vector<std::string> flags = v.flags;
      flags.insert(flags.end(), {"--keep-first", "65536"});
      auto server = ftp::FtpServer::pyftpd(tls, flags);
      const fs::path site = server->files() / "site";
      fs::create_directories(site);
      write_file(site / "old.bin", "old");
      write_file(server->files() / "old.bin", "old");
      write_file(server->files() / "secret.env", "old");
      ASSERT_EQ(::chmod((server->files() / "secret.env").c_str(), 0600), 0);
      auto session = services::FtpSession::connect("127.0.0.1", server->port(), server->user(), server->password(),
                                                   tls);
      const auto attempt = [&](const std::string& to) {
        return error_of([&] {
          session->upload_with_progress_cancel((local / "big.bin").string(), to, [](uint64_t, uint64_t) {}, nullptr,
                                               true);
        });
      };
      std::string error = attempt("/site/new.bin");
      EXPECT_NE(error.find(kept + " of its staging file /site/.quarn-upload-"), std::string::npos) << error;
      EXPECT_NE(error.find("which was not made"), std::string::npos) << error;
      EXPECT_FALSE(fs::exists(site / "new.bin"));
      for (const std::string to : {"/site/old.bin", "/old.bin"}) {
        error = attempt(to);
        EXPECT_NE(error.find(kept), std::string::npos) << to << ": " << error;
        if (v.in_place) {
          EXPECT_NE(error.find(to + " was partly overwritten"), std::string::npos) << to << ": " << error;
          continue;
        }
        EXPECT_NE(error.find("keeps its old content"), std::string::npos) << to << ": " << error;
        EXPECT_TRUE(read_file(server->files() / fs::path(to).relative_path()) == "old") << to;
      }
      // A private file where nothing shows who may write: written in place.
      error = attempt("/secret.env");
      EXPECT_NE(error.find(kept + " of /secret.env; /secret.env was partly overwritten"), std::string::npos) << error;
      services::sessions::FtpRemoteFiles files(*session);
      const Outcome out = upload(files, local / "folder", "/into", true);
      EXPECT_NE(out.error.find(kept), std::string::npos) << out.error;
      EXPECT_FALSE(fs::exists(server->files() / "into" / "big.bin"));
      for (const auto& e : fs::recursive_directory_iterator(server->files())) {
        EXPECT_FALSE(upload_staging_name(e.path().filename().string())) << e.path();
      }
    }
  }
}

// The connection lost half-way through an SFTP upload (the server and its
// connections killed, then started again, as a dropped link and a server
// that comes back): the session logs in again and removes the staging file
// it made before it reports the failure, so no later command on that
// server is needed for it; the destination keeps what it held.
TEST(StagingFiles, NoneOutlivesALostSftpConnection) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  SshdServer sshd;
  const auto& u = sftp_test_user();
  TempDir local;
  write_file(local / "big.bin", random_secret(32 * 1024 * 1024));
  const fs::path folder = sshd.remote_root() / "lost";
  fs::create_directories(folder);
  if (::geteuid() == 0) give_owner(folder, u.uid, u.gid, 0755);
  write_file(folder / "big.bin", "old");
  if (::geteuid() == 0) give_owner(folder / "big.bin", u.uid, u.gid, 0644);
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "a replace" : "a new file");
    auto session = services::SftpSession::connect("127.0.0.1", sshd.port(), u.name, u.password, u.key,
                                                  sshd.fingerprint());
    bool dropped = false;
    const std::string to = (folder / (replace ? "big.bin" : "new.bin")).string();
    const std::string error = error_of([&] {
      session->upload_with_progress_cancel((local / "big.bin").string(), to,
                                           [&](uint64_t bytes, uint64_t) {
                                             if (bytes == 0 || dropped) return;
                                             dropped = true;
                                             sshd.stop();
                                             sshd.start();
                                           },
                                           nullptr, true);
    });
    EXPECT_TRUE(dropped);
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(error.find("is left on the server"), std::string::npos) << error;
    for (const auto& e : fs::directory_iterator(folder)) {
      EXPECT_FALSE(upload_staging_name(e.path().filename().string())) << e.path() << ": " << error;
    }
    EXPECT_EQ(read_file(folder / "big.bin"), "old");
    EXPECT_FALSE(fs::exists(folder / "new.bin"));
  }
}
