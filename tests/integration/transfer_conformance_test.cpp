// The conflict table of the transfer core over the real protocol adapters: FTP
// on pyftpdlib, SFTP on OpenSSH's sshd and Bunny Storage on its stand-in,
// each session opened directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "ftp_fixture.h"
#include "services/ftp_client.h"
#include "services/sessions/bunny_remote_files.h"
#include "services/sessions/ftp_remote_files.h"
#include "services/sessions/sftp_remote_files.h"
#include "services/sftp_client.h"
#include "sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/remote_conformance.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;

namespace quarn::test {
QUARN_TRANSFER_CONFORMANCE_TESTS()
// Over the real servers only: the removal needs a server's own removals.
TEST_P(TransferConformance, MovedSourceRemoval) { run_moved_source_removal(*peer_); }
}  // namespace quarn::test

namespace {

// Serves the disk tree that the FTP server exports, through one FTP session kept for the peer's
// whole life.
class FtpPeer : public DiskPeer {
 public:
  // The base class reads the parameter server before it is moved into server_.
  explicit FtpPeer(std::unique_ptr<ftp::FtpServer> server)
      : DiskPeer(server->files(), server->base()),
        server_(std::move(server)),
        session_(services::FtpSession::connect("127.0.0.1", server_->port(), server_->user(), server_->password(),
                                               false)) {
    begin_command();
  }
  services::transfer::RemoteFiles& remote() override { return *remote_; }
  void begin_command() override {
    // Each command gets a fresh FtpRemoteFiles over the same session.
    remote_.reset();
    remote_.emplace(*session_);
  }
  // As root the server (running as root) may keep files of any group.
  std::optional<std::pair<gid_t, gid_t>> groups() override {
    // Not root: no groups, even where sftp_test_groups would also give none, so no_groups can give
    // the FTP-specific reason.
    if (::geteuid() != 0) return std::nullopt;
    return sftp_test_groups();
  }
  std::string no_groups() override {
    return ::geteuid() != 0 ? "the FTP server runs as this account, which cannot give its files other groups"
                            : test_groups_unavailable();
  }
  bool staging_takes_groups() override { return false; }

 private:
  std::unique_ptr<ftp::FtpServer> server_;
  std::unique_ptr<services::FtpSession> session_;
  std::optional<services::sessions::FtpRemoteFiles> remote_;
};

class SftpPeer : public DiskPeer {
 public:
  // Members are built in declaration order, so home_ exists before login() uses it, and session_
  // before remote_ wraps it.
  explicit SftpPeer(std::unique_ptr<SshdServer> server)
      : DiskPeer(server->remote_root(), server->remote_root().string(),
                 std::make_pair(sftp_test_user().uid, sftp_test_user().gid)),
        server_(std::move(server)),
        session_(login(*server_, home_)),
        remote_(*session_) {}
  services::transfer::RemoteFiles& remote() override { return remote_; }
  std::optional<std::pair<gid_t, gid_t>> groups() override { return sftp_test_groups(); }
  std::string no_groups() override { return test_groups_unavailable(); }

 private:
  // Pins the server's key in a private data folder while logging in.
  static std::unique_ptr<services::SftpSession> login(const SshdServer& s, const TempDir& home) {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    // Pins the first host key's fingerprint; the account has either a password or a key, depending
    // on root.
    return services::SftpSession::connect("127.0.0.1", s.port(), sftp_test_user().name, sftp_test_user().password,
                                          sftp_test_user().key, s.fingerprint());
  }
  TempDir home_;
  std::unique_ptr<SshdServer> server_;
  std::unique_ptr<services::SftpSession> session_;
  services::sessions::SftpRemoteFiles remote_;
};

// The object store keeps its own tree; times are seeded as the listing's
// LastChanged text.
class BunnyPeer : public ConformancePeer {
 public:
  // The comma runs trust_in_this_process() before the session is made; standin_ is declared first,
  // so it is already built.
  BunnyPeer()
      : session_((standin_.trust_in_this_process(),
                  services::BunnyStorageSession::create(standin_.endpoint(), standin_.zone(), standin_.access_key()))) {
    begin_command();
  }
  services::transfer::RemoteFiles& remote() override { return *remote_; }
  void begin_command() override { remote_.emplace(session_); }
  std::string fresh_folder() override {
    // Each case gets its own folder: /case-1, /case-2, and so on.
    std::string folder = "/case-" + std::to_string(++cases_);
    put_folder(folder);
    return folder;
  }
  void put_file(const std::string& path, const std::string& content, int64_t mtime) override {
    std::time_t t = static_cast<std::time_t>(mtime);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    // UTC text, so an mtime of 0 becomes "1970-01-01T00:00:00Z"; the buffer holds its 20
    // characters and the terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    standin_.put_file(path, content, std::string(text));
  }
  void put_folder(const std::string& path) override { standin_.put_folder(path); }
  std::optional<std::string> file(const std::string& path) override { return standin_.file(path); }

 private:
  BunnyStandIn standin_;
  services::BunnyStorageSession session_;
  std::optional<services::sessions::BunnyRemoteFiles> remote_;
  int cases_ = 0;
};

PeerFactory ftp_peer() {
  // Each call of the factory starts its own server, so cases do not share server state.
  return {"ftp", [] { return std::unique_ptr<ConformancePeer>(new FtpPeer(ftp::FtpServer::pyftpd(false))); }};
}

PeerFactory sftp_peer() {
  return {"sftp", [] { return std::unique_ptr<ConformancePeer>(new SftpPeer(std::make_unique<SshdServer>())); }};
}

PeerFactory bunny_peer() {
  return {"bunny_storage", [] { return std::unique_ptr<ConformancePeer>(new BunnyPeer()); }};
}

}  // namespace

// peer_name names each instantiation, so the cases report which protocol failed.
INSTANTIATE_TEST_SUITE_P(Protocols, TransferConformance, ::testing::Values(ftp_peer(), sftp_peer(), bunny_peer()),
                         peer_name);
