#include "net/ssh/connection.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "net/ssh/errors.h"
#include "util/base64.h"
#include "util/error.h"
#include "util/net_timeouts.h"
#include "util/tcp.h"
#include "util/unique_fd.h"

namespace quarn::net::ssh {

namespace {

using Clock = std::chrono::steady_clock;

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// Key files are small; anything larger is not a key.
constexpr size_t kMaxKeyFile = 1 << 20;

// libssh asks this when a key is encrypted and no passphrase was given: the
// answer is always no, so nothing ever prompts on a terminal.
int refuse_passphrase(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& host, uint16_t port, const std::string& known_hosts) {
  init_library();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) throw Error(rc == EAI_SYSTEM ? last_os_error_text() : std::string(gai_strerror(rc)));
  int last_err = 0;
  int fd = connect_first_address(list, util::connect_timeout(), last_err);
  ::freeaddrinfo(list);
  if (fd < 0) throw Error(last_err == 0 ? "no address found for " + host : os_error_text(last_err));
  util::UniqueFd socket(fd);
  set_keepalive_nodelay(fd);

  ssh_session session = ssh_new();
  if (!session) throw SessionError(SessionCode::kAlloc, "Unable to create an SSH session");
  std::unique_ptr<Connection> c(new Connection(socket.release(), session));
  c->handshake(host, port, known_hosts);
  return c;
}

Connection::Connection(int fd, ssh_session_struct* session)
    : fd_(fd), ahead_(fd), session_(session), counter_(std::make_unique<ssh_counter_struct>()) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    fd_device_ = st.st_dev;
    fd_inode_ = st.st_ino;
  }
  // The socket belongs to the session from here on.
  ssh_options_set(session_, SSH_OPTIONS_FD, &fd_);
  ssh_set_counters(session_, counter_.get(), nullptr);
  ssh_set_blocking(session_, 0);
}

void Connection::handshake(const std::string& host, uint16_t port, const std::string& known_hosts) {
  int no = 0;
  unsigned int port_value = port;
  // Only what is set here counts: no ~/.ssh/config, no system-wide files.
  if (ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(session_, SSH_OPTIONS_PORT, &port_value) != SSH_OK ||
      ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str()) != SSH_OK ||
      ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(session_, SSH_OPTIONS_COMPRESSION, "no") != SSH_OK) {
    throw SessionError(SessionCode::kKeyExchange, last_error("Unable to set the SSH options"));
  }
  // The server's version banner (and any lines before it) must be in within
  // the connect time-out, however slowly it is trickled out.
  banner_deadline_ = Clock::now() + util::connect_timeout();
  int rc = drive(SSH_AGAIN, [&] { return ssh_connect(session_); });
  banner_deadline_.reset();
  if (rc != SSH_OK) throw SessionError(SessionCode::kKeyExchange, last_error("Unable to exchange encryption keys"));
  // From now on libssh only ever sends after the socket reported room, so a
  // non-blocking socket never makes it wait on a server that stopped reading.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Connection::~Connection() {
  {
    ReadAheadScope scope(ahead_);
    ssh_free(session_);
  }
  ahead_.detach();
  close_socket_if_still_ours();
}

void Connection::close_socket_if_still_ours() {
  // libssh closes the socket itself unless it was told to disconnect; the
  // descriptor is closed here only while it still is the same socket.
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_dev == fd_device_ && st.st_ino == fd_inode_) ::close(fd_);
  fd_ = -1;
}

std::string Connection::last_error(const char* fallback) const {
  const char* msg = ssh_get_error(session_);
  return (msg && *msg) ? std::string(msg) : std::string(fallback);
}

uint64_t Connection::moved() const { return counter_->in_bytes + counter_->out_bytes; }

void Connection::wait_socket(bool want_write, std::chrono::milliseconds at_most) {
  pollfd p{fd_, POLLIN, 0};
  if (want_write || (ssh_get_status(session_) & SSH_WRITE_PENDING)) p.events |= POLLOUT;
  // Bytes already read ahead make the socket readable at once.
  poll_with(&ahead_, &p, 1, static_cast<int>(at_most.count()));
}

template <class Step>
int Connection::drive(int again, Step&& step) {
  uint64_t last = moved();
  Clock::time_point quiet_since = Clock::now();
  for (;;) {
    int rc;
    {
      ReadAheadScope scope(ahead_);
      rc = step();
    }
    if (rc != again) return rc;
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) throw Cancelled();
    wait_socket(false, util::cancel_poll);
    if (banner_deadline_ && Clock::now() >= *banner_deadline_ && !ssh_get_serverbanner(session_)) {
      dead_ = true;
      throw TimedOut(util::connect_timeout());
    }
    uint64_t now_moved = moved();
    if (now_moved != last) {
      last = now_moved;
      quiet_since = Clock::now();
    } else if (Clock::now() - quiet_since >= util::io_timeout()) {
      dead_ = true;
      throw TimedOut(util::io_timeout());
    }
  }
}

std::string Connection::host_key_blob() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK || !key) return {};
  char* b64 = nullptr;
  std::string blob;
  if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK && b64) {
    blob = util::decode_base64(b64).value_or(std::string());
    ssh_string_free_char(b64);
  }
  ssh_key_free(key);
  return blob;
}

void Connection::login_password(const std::string& username, const std::string& password) {
  int rc = drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_password(session_, username.c_str(), password.c_str()); });
  if (rc == SSH_AUTH_SUCCESS) {
    authenticated_ = true;
    return;
  }
  if (rc == SSH_AUTH_ERROR) throw SessionError(SessionCode::kProtocol, last_error("Authentication failed"));
  throw SessionError(SessionCode::kAuthenticationFailed, last_error("Authentication failed (username/password)"));
}

void Connection::login_key(const std::string& username, const std::string& key_path, const std::string& passphrase) {
  util::UniqueFd file(::open(key_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw SessionError(SessionCode::kFile, "Unable to open the private key file: " + last_os_error_text());
  std::string text(kMaxKeyFile + 1, '\0');
  ssize_t n = util::read_all(file.get(), text.data(), text.size());
  if (n < 0) throw SessionError(SessionCode::kFile, "Unable to read the private key file: " + last_os_error_text());
  if (static_cast<size_t>(n) > kMaxKeyFile) throw SessionError(SessionCode::kFile, "The private key file is too large");
  text.resize(static_cast<size_t>(n));

  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase.empty() ? nullptr : passphrase.c_str(),
                                         refuse_passphrase, nullptr, &key);
  if (rc != SSH_OK || !key) {
    throw SessionError(SessionCode::kFile,
                       "Unable to use the private key: wrong passphrase or invalid/unrecognized private key file format");
  }
  rc = drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_publickey(session_, username.c_str(), key); });
  ssh_key_free(key);
  if (rc == SSH_AUTH_SUCCESS) {
    authenticated_ = true;
    return;
  }
  if (rc == SSH_AUTH_ERROR) throw SessionError(SessionCode::kProtocol, last_error("Authentication failed"));
  throw SessionError(SessionCode::kAuthenticationFailed, last_error("Username/PublicKey combination invalid"));
}

bool Connection::server_is_openssh() const { return ssh_get_openssh_version(session_) > 0; }

bool Connection::usable() const { return authenticated_ && !dead_ && ssh_is_connected(session_); }

std::unique_ptr<SftpChannel> Connection::open_sftp() {
  if (dead_ || !ssh_is_connected(session_)) throw SessionError(SessionCode::kSocketDisconnect, "The connection is closed");
  ssh_channel channel = ssh_channel_new(session_);
  if (!channel) throw SessionError(SessionCode::kChannelFailure, last_error("Unable to open a channel"));
  std::unique_ptr<SftpChannel> out(new SftpChannel(*this, channel));
  int rc = drive(SSH_AGAIN, [&] { return ssh_channel_open_session(channel); });
  if (rc != SSH_OK) throw SessionError(SessionCode::kChannelFailure, last_error("Unable to open a session channel"));
  rc = drive(SSH_AGAIN, [&] { return ssh_channel_request_subsystem(channel, "sftp"); });
  if (rc != SSH_OK) {
    throw SessionError(SessionCode::kChannelFailure, last_error("Unable to start the sftp subsystem"));
  }
  return out;
}

void Connection::disconnect() {
  if (dead_ || !ssh_is_connected(session_)) throw SessionError(SessionCode::kSocketSend, "The connection is closed");
  ssh_session_set_disconnect_message(session_, "bye");
  // Whatever is queued goes first; then the socket must take the message at
  // once, since libssh does not wait for it.
  int rc = drive(SSH_AGAIN, [&] { return ssh_blocking_flush(session_, 0); });
  if (rc == SSH_ERROR) throw SessionError(SessionCode::kSocketSend, last_error("Unable to send the disconnect message"));
  // Room for one small packet comes at once on a live connection; a second
  // is plenty before giving up on a message the caller does not wait for.
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, 1000) != 1 || !(p.revents & POLLOUT)) {
    dead_ = true;
    throw SessionError(SessionCode::kSocketSend, "Unable to send the disconnect message");
  }
  ssh_set_fd_towrite(session_);
  {
    ReadAheadScope scope(ahead_);
    ssh_disconnect(session_);
  }
  // libssh has closed the socket.
  ahead_.detach();
  dead_ = true;
}

// Socket reads one read_some call may make before it answers.
constexpr int kReadRounds = 128;
// What a read asks for between full-size asks (see read_some).
constexpr uint32_t kSmallAsk = 256 * 1024;

SftpChannel::~SftpChannel() {
  ReadAheadScope scope(connection_.ahead_);
  ssh_channel_free(channel_);
}

size_t SftpChannel::write_some(const char* data, size_t n) {
  if (connection_.dead_) throw SessionError(SessionCode::kSocketSend, "The connection is closed");
  uint32_t len = n > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(n);
  ReadAheadScope scope(connection_.ahead_);
  int w = ssh_channel_write(channel_, data, len);
  if (w == SSH_ERROR) throw SessionError(SessionCode::kSocketSend, connection_.last_error("Unable to send channel data"));
  return w > 0 ? static_cast<size_t>(w) : 0;
}

size_t SftpChannel::read_some(char* data, size_t n) {
  if (connection_.dead_) throw SessionError(SessionCode::kSocketRecv, "The connection is closed");
  uint32_t len = n > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(n);
  // libssh takes at most a few KiB from the socket per call, so a large
  // packet needs several calls: they follow one another while the socket
  // still gives bytes, instead of each waiting for a poll of ours first.
  // The socket itself is read in large pieces (ahead_).
  ReadAheadScope scope(connection_.ahead_);
  // libssh opens the channel's window to whatever a read asks for, with a
  // window adjustment each time it falls short of it: asking for everything
  // again only after a quarter of it has come in (or when the caller has
  // room for more) sends one large adjustment where asking every time would
  // send one per packet.
  uint32_t ask = std::min(len, kSmallAsk);
  if (len > full_ask_ || since_full_ask_ >= full_ask_ / 4) {
    ask = len;
    full_ask_ = len;
    since_full_ask_ = 0;
  }
  int r = 0;
  for (int round = 0; round < kReadRounds; ++round) {
    const uint64_t before = connection_.counter_->in_bytes;
    r = ssh_channel_read(channel_, data, ask, 0);
    if (r != 0 || connection_.counter_->in_bytes == before) break;
  }
  if (r > 0) since_full_ask_ += static_cast<uint32_t>(r);
  if (r == SSH_ERROR) {
    throw SessionError(SessionCode::kSocketRecv, connection_.last_error("Unable to read channel data"));
  }
  if (r > 0) return static_cast<size_t>(r);
  if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
    throw SessionError(SessionCode::kChannelClosed, "The server closed the SFTP channel");
  }
  return 0;
}

void SftpChannel::wait(bool, std::chrono::milliseconds at_most) {
  // Data the client could not hand over waits for the server's window, which
  // arrives as input; only libssh's own queued output needs the socket writable.
  connection_.wait_socket(false, at_most);
}

uint64_t SftpChannel::bytes_moved() { return connection_.moved(); }

void SftpChannel::abandon() { connection_.abandon(); }

}  // namespace quarn::net::ssh
