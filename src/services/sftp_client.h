#pragma once
// One SSH-2 connection to an SFTP server on behalf of one hosting: TCP, SSH
// handshake, host-key trust (pinned keys in the application data folder, the
// user's known_hosts read only), login, and the file operations on it. Every
// call blocks on the calling thread; failures throw quarn::Error with the
// user-facing text.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/file_item.h"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;

namespace quarn::services {

// Called with (bytes done, total bytes) on the transferring thread.
using TransferProgressFn = std::function<void(uint64_t, uint64_t)>;

// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob (50 chars).
std::string host_key_fingerprint(std::string_view key_blob);
// "[{host lower-cased in ASCII}]:{port}".
std::string host_identity(std::string_view host, uint16_t port);
// The unknown-host marker prefix; the full text is "QUARN_SSH_UNKNOWN {fingerprint}".
inline constexpr const char* kUnknownHostMarker = "QUARN_SSH_UNKNOWN";

// An SSH session with the TCP socket it owns. Releasing it frees the session
// and closes the socket without a disconnect message.
class SshConnection {
 public:
  SshConnection(int fd, LIBSSH2_SESSION* session) : fd_(fd), session_(session) {}
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;
  LIBSSH2_SESSION* get() const { return session_; }

 private:
  int fd_;
  LIBSSH2_SESSION* session_;
};

// Checks the presented host key: pinned keys, then known_hosts, then an
// approved fingerprint (which pins the key), else the unknown-host marker.
void verify_host(LIBSSH2_SESSION* session, const std::string& host, uint16_t port,
                 const std::optional<std::string>& approved_fingerprint);
// Password login, or key-file login with the password as the passphrase.
void authenticate(LIBSSH2_SESSION* session, const std::string& username, const std::string& password,
                  const std::optional<std::string>& key_path);

class SftpSession {
 public:
  static std::unique_ptr<SftpSession> connect(const std::string& host, uint16_t port, const std::string& username,
                                              const std::string& password, const std::optional<std::string>& key_path,
                                              const std::optional<std::string>& approved_fingerprint);
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& username() const { return username_; }
  LIBSSH2_SESSION* raw_session() const { return session_->get(); }

  // Reopens the connection when the session is no longer authenticated or an
  // SFTP channel cannot be opened on it.
  void ensure_connected();
  // A new connection with the stored parameters; on failure the old one stays.
  void reconnect();
  // Sends the SSH disconnect message ("bye").
  void disconnect();

  std::vector<models::FileItem> list_dir(const std::string& path);
  bool exists(const std::string& path);
  std::optional<uint64_t> file_mtime(const std::string& path);
  void mkdir(const std::string& path);
  void mkdir_p(const std::string& path);
  void delete_file(const std::string& path);
  void delete_dir(const std::string& path);
  void rename_no_replace(const std::string& from, const std::string& to);

  void upload_with_progress_cancel(const std::string& local_path, const std::string& remote_path,
                                   const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                   bool may_replace);
  void upload_with_progress(const std::string& local_path, const std::string& remote_path,
                            const TransferProgressFn& progress) {
    upload_with_progress_cancel(local_path, remote_path, progress, nullptr, true);
  }
  void download_with_progress_cancel(const std::string& remote_path, const std::string& local_path,
                                     const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                     bool may_replace);
  void download_with_progress(const std::string& remote_path, const std::string& local_path,
                              const TransferProgressFn& progress) {
    download_with_progress_cancel(remote_path, local_path, progress, nullptr, true);
  }

 private:
  SftpSession(std::string host, std::string username, std::string password, std::optional<std::string> key_path,
              std::unique_ptr<SshConnection> connection, uint16_t port);

  std::string host_;
  std::string username_;
  std::string password_;
  std::optional<std::string> key_path_;
  std::unique_ptr<SshConnection> session_;
  uint16_t port_;
};

}  // namespace quarn::services
