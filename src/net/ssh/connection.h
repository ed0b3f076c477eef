#pragma once
// One SSH-2 connection on libssh: the TCP socket, key exchange, the server's
// host key, password and key-file logins, and channels for the "sftp"
// subsystem. libssh runs without blocking; every wait happens here, on the
// socket, in slices of util::cancel_poll, so a connection that moves no byte
// for the I/O time-out fails (ssh::TimedOut) instead of hanging, and a
// transfer's cancel flag is seen within one slice. libssh reads the socket
// through a ReadAhead (read_ahead.h), in large pieces.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/sftp/stream.h"
#include "net/ssh/read_ahead.h"

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_counter_struct;

namespace quarn::net::ssh {

class Connection;

// The "sftp" subsystem channel, as the SFTP client's stream.
class SftpChannel : public sftp::Stream {
 public:
  ~SftpChannel() override;
  size_t write_some(const char* data, size_t n) override;
  size_t read_some(char* data, size_t n) override;
  void wait(bool want_write, std::chrono::milliseconds at_most) override;
  uint64_t bytes_moved() override;
  void abandon() override;

 private:
  friend class Connection;
  SftpChannel(Connection& connection, ssh_channel_struct* channel) : connection_(connection), channel_(channel) {}
  Connection& connection_;
  ssh_channel_struct* channel_;
  // The last read that asked for all it could take, and the bytes read
  // since (see read_some).
  uint32_t full_ask_ = 0, since_full_ask_ = 0;
};

class Connection {
 public:
  // Opens a TCP connection to host:port (every resolved address in turn, each
  // given the connect time-out) and runs the SSH handshake on it. Throws
  // Error with the bare reason when no TCP connection opens (the caller frames
  // it), SessionError when the handshake fails, TimedOut.
  // `known_hosts` is the user's known-hosts file: the host-key types it
  // holds for this server are asked for first, as OpenSSH does.
  static std::unique_ptr<Connection> open(const std::string& host, uint16_t port, const std::string& known_hosts);
  // Frees the session and closes the socket without a disconnect message.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The server's host key blob as the key exchange presented it; empty when
  // there is none.
  std::string host_key_blob();
  // Logins; a refusal throws SessionError (code kAuthenticationFailed), an
  // unreadable key file or a wrong passphrase kFile. An empty passphrase
  // offers none (an encrypted key then fails). Never prompts.
  void login_password(const std::string& username, const std::string& password);
  void login_key(const std::string& username, const std::string& key_path, const std::string& passphrase);

  // Logged in, and not given up after a time-out or a broken socket.
  bool usable() const;
  // The server named itself OpenSSH in its version banner.
  bool server_is_openssh() const;
  // Opens a session channel with the "sftp" subsystem.
  std::unique_ptr<SftpChannel> open_sftp();
  // Sends the disconnect message (by application, "bye") and closes.
  void disconnect();
  // Gives the connection up: nothing more is sent on it.
  void abandon() { dead_ = true; }
  // The cancel flag that waits look at (null: none), for the length of a transfer.
  void set_cancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 private:
  friend class SftpChannel;
  Connection(int fd, ssh_session_struct* session);
  void handshake(const std::string& host, uint16_t port, const std::string& known_hosts);
  // Calls `step` until it answers something other than `again`, waiting on
  // the socket in between. Answers the last result.
  template <class Step>
  int drive(int again, Step&& step);
  void wait_socket(bool want_write, std::chrono::milliseconds at_most);
  uint64_t moved() const;
  // The session's own description of its last failure.
  std::string last_error(const char* fallback) const;
  void close_socket_if_still_ours();

  int fd_;
  // libssh's reads of the socket, in large pieces: every call into libssh
  // that may read opens a scope of it.
  ReadAhead ahead_;
  uint64_t fd_device_ = 0, fd_inode_ = 0;
  ssh_session_struct* session_;
  std::unique_ptr<ssh_counter_struct> counter_;
  const std::atomic<bool>* cancel_ = nullptr;
  bool authenticated_ = false;
  bool dead_ = false;
  // While the server's banner is awaited: when the wait for it ends.
  std::optional<std::chrono::steady_clock::time_point> banner_deadline_;
};

}  // namespace quarn::net::ssh
