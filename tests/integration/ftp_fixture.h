#pragma once
// Real FTP servers for the tests, started on loopback with free ports in
// their own temporary folders: vsftpd (plain or explicit TLS, LIST only) and
// pyftpdlib (MLSD, optional TLS, scripted faults; see ftp/pyftpd_server.py).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ports.h"
#include "support/temp_dir.h"

namespace quarn::test::ftp {

// A test CA and server certificates, made once per test process.
struct TestPki {
  std::filesystem::path ca;          // the CA certificate (SSL_CERT_FILE)
  std::filesystem::path cert, key;   // for 127.0.0.1 and localhost
  std::filesystem::path wrong_cert, wrong_key;  // for wrong.example only
  std::filesystem::path self_cert, self_key;    // self-signed for 127.0.0.1
};
const TestPki& pki();

enum class Cert { Good, WrongName, SelfSigned };

class FtpServer {
 public:
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  // vsftpd with an anonymous login; its writable folder is "/pub". A
  // `max_rate` (bytes per second) slows its data connections down; an
  // `idle_timeout` (seconds) closes a control connection left idle that long
  // ("421 Timeout."). Where vsftpd cannot run (see vsftpd_unavailable),
  // pyftpdlib stands in the same way: anonymous login, "/pub", LIST without
  // MLSD or MLST, the same certificate, rate and idle time-out.
  // `extra` lines are added to vsftpd's configuration (not to its stand-in).
  static std::unique_ptr<FtpServer> vsftpd(bool tls, Cert cert = Cert::Good, unsigned max_rate = 0,
                                           unsigned idle_timeout = 0, const std::string& extra = "");
  // vsftpd for one local account (as root only): `user` logs in with
  // `password` and starts in files(), whose path is also base(); no chroot,
  // the PAM stack asks for no login shell. Listings show owner and group
  // names with `names` (text_userdb_names), else numbers as vsftpd ships.
  // `extra` lines are added to its configuration.
  static std::unique_ptr<FtpServer> vsftpd_login(const std::string& user, const std::string& password,
                                                 bool names = true, const std::string& extra = "");
  // ProFTPD or Pure-FTPd for one local account (as root only, see
  // unpacked_servers_unavailable): `user` logs in with `password` (ProFTPD
  // checks the system's password file; Pure-FTPd gets a login of its own
  // with the account's user and group numbers) and starts in files(), whose
  // path is also base(); no chroot, new files get mode 0644, MLSD, MLST and
  // SIZE answered, no SITE UMASK.
  static std::unique_ptr<FtpServer> proftpd_login(const std::string& user, const std::string& password);
  static std::unique_ptr<FtpServer> pureftpd_login(const std::string& user, const std::string& password);
  // vsftpd logging every command and upload to `log` ("FTP command: ...",
  // "OK UPLOAD: ..., N bytes"), with `extra` configuration lines.
  static std::unique_ptr<FtpServer> logged_vsftpd(const std::filesystem::path& log, const std::string& extra = "");
  // pyftpdlib with user "user" / "secret"; writable from "/". `flags` are the
  // script's options (e.g. "--no-mlsd").
  static std::unique_ptr<FtpServer> pyftpd(bool tls, std::vector<std::string> flags = {});

  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The folder on disk that the server shows as `base()`.
  std::filesystem::path files() const { return files_; }
  // The remote folder the tests work in.
  const std::string& base() const { return base_; }
  // Makes everything under files() writable by the server's user (vsftpd's
  // anonymous user is not root).
  void open_up() const;
  // Sends a signal to the server and every process it started (SIGSTOP
  // makes it a server that stops answering, SIGCONT wakes it).
  void signal(int sig) const;
  // Kills the processes vsftpd runs each login in, not the server: every
  // open connection is lost, and new logins are served.
  void drop_sessions() const;
  // Environment for a child `quarn --serve` that must trust the test CA.
  std::map<std::string, std::string> env(const TempDir& home) const;

 private:
  FtpServer() = default;
  // A server of one local account whose files() (its base() too) are a
  // folder of its own, open to every account to read, as a home is.
  static std::unique_ptr<FtpServer> local_login(const std::string& prefix, const std::string& user,
                                                const std::string& password);
  // pyftpdlib with its files in `folder` below the root it serves.
  static std::unique_ptr<FtpServer> pyftpd(bool tls, std::vector<std::string> flags, Cert cert,
                                           const std::string& folder);
  void wait_ready();
  // signal(), or to its processes alone without `server_too`.
  void signal_tree(int sig, bool server_too) const;
  // Picks a free port, runs the server that `prepare` describes for it, and
  // waits until it answers.
  void start(const std::function<std::vector<std::string>()>& prepare);

  std::unique_ptr<TempDir> dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string user_;
  std::string password_;
  std::filesystem::path files_;
  std::string base_;
};

// Points this process's TLS trust at the test CA.
void trust_test_ca();

// Empty when ProFTPD and Pure-FTPd can run here: as root, unpacked into
// build-peers/ by scripts/setup.sh; otherwise why not.
const std::string& unpacked_servers_unavailable();

// Empty when vsftpd runs here (as root); otherwise "vsftpd needs root: " and
// what vsftpd said when it was tried, for the tests that only vsftpd can
// serve to skip with.
const std::string& vsftpd_unavailable();

}  // namespace quarn::test::ftp
