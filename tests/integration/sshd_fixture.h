#pragma once
// A real OpenSSH server for the SFTP tests: its own host keys (ed25519 unless
// told otherwise), a free loopback port, `internal-sftp` (or a scripted
// subsystem), password and public-key logins for one test account. Each
// instance is private to its test (own folder, own process).
//
// As root the server runs for dedicated test accounts. As any other user it
// runs as that user, who is then the only account that logs in, by key only:
// an sshd that is not root cannot check passwords.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/ports.h"
#include "support/temp_dir.h"

namespace quarn::test {

// The account every SFTP test logs in as. As root: made once per machine,
// with its groups (see sftp_test_groups) and a random password kept in a
// root-only file. Otherwise: the current
// account, with no password and its `key` to log in with.
struct SftpTestUser {
  std::string name;
  std::string password;
  uid_t uid;
  gid_t gid;
  std::optional<std::string> key;
};
const SftpTestUser& sftp_test_user();
// As root: the account that FTP tests log in to vsftpd with (local logins
// need a home that exists: /var/tmp), a member of the first test group,
// with a random password kept in a root-only file; made once per machine.
// None otherwise.
std::optional<SftpTestUser> ftp_test_user();
// As root: a second FTP login whose user and group numbers are one number
// (uid N, gid N, as Debian's per-user groups give) while the group's name
// differs from the account's, with a random password kept in a root-only
// file; made once per machine. None otherwise.
std::optional<SftpTestUser> ftp_same_number_test_user();
// The account a scripted subsystem runs as: a plain shell (sshd starts
// subsystems through it), no password. Not root: the current account.
const SftpTestUser& sftp_peer_user();

// Empty when the servers check passwords (run as root); otherwise why not,
// starting "password login needs root: ", for tests of password logins to
// skip with.
std::string password_login_unavailable();

// `args` of an "sftp_connect" (or a profile) with the test account's login
// added: "username", "password" and, where there is no password, "sshKeyPath".
nlohmann::json with_test_login(nlohmann::json args);

// Two groups besides the test account's own, made once per machine with the
// account, before it first logs in: the account is a member of the first and
// not of the second. None when not root (only root makes groups and gives
// files to them).
std::optional<std::pair<gid_t, gid_t>> sftp_test_groups();
// Empty as root; otherwise why there are no test groups, starting
// "groups need root: ", for the cases that need them to skip with.
std::string test_groups_unavailable();

// Runs a command through /bin/sh; fails the test (throws) on a non-zero exit.
std::string run_shell(const std::string& command);

// Private keys of the test account, made once per test program; every server
// authorizes all but `stranger`.
struct ClientKeys {
  std::filesystem::path ed25519, ed25519_locked, rsa, rsa_pem, rsa_locked, ecdsa, stranger;
};
const ClientKeys& client_keys();

struct SshdOptions {
  // ssh-keygen types of the host keys, in the server's order.
  std::vector<std::string> host_key_types{"ed25519"};
  // A command for the "sftp" subsystem instead of internal-sftp; such a
  // server takes the peer account's key logins instead of the test account's
  // (whose shell runs nothing).
  std::string subsystem;
  // Lines added to the server's configuration ("ClientAliveInterval 1\n").
  std::string extra_config;
};

class SshdServer {
 public:
  explicit SshdServer(SshdOptions options = {});
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  uint16_t port() const { return port_; }
  // "SHA256:..." of the current (first) host key, or of the one of a type.
  const std::string& fingerprint() const { return fingerprints_.front(); }
  std::string fingerprint(const std::string& type) const;
  // A folder the test account owns, for remote paths.
  const std::filesystem::path& remote_root() const { return remote_; }
  // Private ed25519 keys of the test account: without and with a passphrase.
  std::filesystem::path plain_key() const { return client_keys().ed25519; }
  std::filesystem::path locked_key() const { return client_keys().ed25519_locked; }
  static constexpr const char* kPassphrase = "correct horse";
  // `ssh-keyscan` of this server, as a known_hosts text (hashed on request).
  std::string known_hosts_entry(bool hashed, const std::string& type = "ed25519") const;

  // The server's log (LogLevel VERBOSE): every SFTP channel opened shows as
  // one "subsystem 'sftp'" line.
  std::filesystem::path log_path() const { return dir_.path() / "sshd.log"; }
  // How many SFTP channels were opened so far.
  size_t sftp_channels() const;

  // Stops the server and every connection it holds.
  void stop();
  // Starts again on the same port, with the same or fresh host keys.
  void start(bool new_host_key = false);
  // Freezes the server and every connection process (SIGSTOP): connections
  // stay open and silent, new ones are accepted by the kernel and never
  // answered. `resume` lets them all go on.
  void pause();
  void resume();

 private:
  void launch();
  TempDir dir_;
  SshdOptions options_;
  std::filesystem::path remote_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::vector<std::string> fingerprints_;
  std::vector<pid_t> paused_;
};

}  // namespace quarn::test
