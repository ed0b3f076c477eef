#pragma once
// A real OpenSSH server for the SFTP tests: its own ed25519 host key, a free
// loopback port, `internal-sftp`, password and public-key logins for one test
// account. Each instance is private to its test (own folder, own process).
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "support/ports.h"
#include "support/temp_dir.h"

namespace quarn::test {

// The account every SFTP test logs in as; created once per machine, with a
// random password kept in a root-only file.
struct SftpTestUser {
  std::string name;
  std::string password;
  uid_t uid;
  gid_t gid;
};
const SftpTestUser& sftp_test_user();

// Runs a command through /bin/sh; fails the test (throws) on a non-zero exit.
std::string run_shell(const std::string& command);

class SshdServer {
 public:
  SshdServer();
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  uint16_t port() const { return port_; }
  // "SHA256:..." of the current host key.
  const std::string& fingerprint() const { return fingerprint_; }
  // A folder the test account owns, for remote paths.
  const std::filesystem::path& remote_root() const { return remote_; }
  // Private keys of the test account: without and with a passphrase.
  std::filesystem::path plain_key() const { return dir_.path() / "id_plain"; }
  std::filesystem::path locked_key() const { return dir_.path() / "id_locked"; }
  static constexpr const char* kPassphrase = "correct horse";
  // `ssh-keyscan` of this server, as a known_hosts text (hashed on request).
  std::string known_hosts_entry(bool hashed) const;

  // Stops the server and every connection it holds.
  void stop();
  // Starts again on the same port, with the same or a fresh host key.
  void start(bool new_host_key = false);

 private:
  void launch();
  TempDir dir_;
  std::filesystem::path remote_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string fingerprint_;
};

}  // namespace quarn::test
