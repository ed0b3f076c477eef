#include "services/sftp_client.h"

#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "models/transfer.h"
#include "platform/paths.h"
#include "platform/rename_noreplace.h"
#include "services/staged_download.h"
#include "util/error.h"
#include "util/random.h"
#include "util/tcp.h"
#include "util/utf8.h"

namespace quarn::services {

namespace fs = std::filesystem;

namespace {

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { libssh2_init(0); });
}

std::string session_error_text(LIBSSH2_SESSION* session) {
  char* msg = nullptr;
  int len = 0;
  int code = session ? libssh2_session_last_error(session, &msg, &len, 0) : LIBSSH2_ERROR_ALLOC;
  std::string text = (msg && len > 0) ? std::string(msg, static_cast<size_t>(len)) : std::string("unknown error");
  if (!session) text = "Unable to create an SSH session";
  return "[Session(" + std::to_string(code) + ")] " + text;
}

const char* sftp_status_text(unsigned long status) {
  static const char* const texts[] = {
      "ok",           "end of file",          "no such file",         "permission denied",      "failure",
      "bad message",  "no connection",        "connection lost",      "operation unsupported",  "invalid handle",
      "no such path", "file already exists",  "file is write protected", "no media available", "no space on filesystem",
      "quota exceeded", "unknown principal",  "lock conflict",        "directory not empty",    "not a directory",
      "invalid filename", "link loop"};
  if (status >= 1 && status <= 21) return texts[status];
  return "unknown error";
}

// The error of the last failed call on an SFTP channel: an SFTP status when
// the server answered one, the session's error otherwise.
std::string sftp_error_text(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (sftp && libssh2_session_last_errno(session) == LIBSSH2_ERROR_SFTP_PROTOCOL) {
    unsigned long status = libssh2_sftp_last_error(sftp);
    return "[SFTP(" + std::to_string(status) + ")] " + sftp_status_text(status);
  }
  return session_error_text(session);
}

// The SFTP status of the last failed call, or 0 when it was no status error.
unsigned long sftp_status(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (libssh2_session_last_errno(session) != LIBSSH2_ERROR_SFTP_PROTOCOL) return 0;
  return libssh2_sftp_last_error(sftp);
}

// Opens a TCP connection to host:port, trying every resolved address in turn.
// Throws the bare failure text (the caller frames it).
int open_tcp(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    std::string text = rc == EAI_SYSTEM ? last_os_error_text() : std::string(gai_strerror(rc));
    throw Error(text);
  }
  int last_err = 0;
  int fd = connect_first_address(list, last_err);
  freeaddrinfo(list);
  if (fd >= 0) return fd;
  throw Error(last_err == 0 ? "no address found for " + host : os_error_text(last_err));
}

// TCP connection, SSH session and handshake. `tcp_prefix` frames a TCP failure.
std::unique_ptr<SshConnection> open_ssh(const std::string& host, uint16_t port, const char* tcp_prefix) {
  init_library();
  int fd;
  try {
    fd = open_tcp(host, port);
  } catch (const Error& e) {
    throw Error(wrap_error(tcp_prefix, e.text()));
  }
  LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (!session) {
    ::close(fd);
    throw Error(wrap_error("SSH session failed", session_error_text(nullptr)));
  }
  auto connection = std::make_unique<SshConnection>(fd, session);
  libssh2_session_set_blocking(session, 1);
  if (libssh2_session_handshake(session, fd) != 0) {
    throw Error(wrap_error("SSH handshake failed", session_error_text(session)));
  }
  return connection;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Reads a whole file; answers nullopt when it does not exist, throws the OS
// error text for any other failure.
std::optional<std::string> read_optional_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(last_os_error_text());
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string text = last_os_error_text();
      ::close(fd);
      throw Error(text);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Writes the fingerprint into a new pin file without ever replacing one.
void pin_host_key(const fs::path& trust_dir, const fs::path& pin_file, const std::string& identity,
                  const std::string& fingerprint) {
  std::error_code ec;
  fs::create_directories(trust_dir, ec);
  if (ec) throw Error(wrap_error("Create SSH trust directory", os_error_text(ec.value())));

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = trust_dir / (".tmp" + random_alnum(6));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw Error(last_os_error_text() + " at path " + tmp.string());
  auto fail_tmp = [&](const std::string& text) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Error(text);
  };
  size_t off = 0;
  while (off < fingerprint.size()) {
    ssize_t n = ::write(fd, fingerprint.data() + off, fingerprint.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_tmp(last_os_error_text() + " at path " + tmp.string());
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) fail_tmp(last_os_error_text());
  ::close(fd);

  int err = platform::rename_noreplace(tmp.string(), pin_file.string());
  if (err == 0) return;
  if (err == EEXIST) {
    std::optional<std::string> current;
    try {
      current = read_optional_file(pin_file);
    } catch (const Error&) {
    }
    if (current && *current == fingerprint) {
      ::unlink(tmp.c_str());
      return;
    }
  }
  ::unlink(tmp.c_str());
  throw Error("Could not save trusted SSH key for " + identity +
              ": failed to persist temporary file: " + platform::rename_noreplace_error_text(err));
}

std::string changed_key_text(const std::string& identity, const std::string& fingerprint) {
  return "SSH host key changed for " + identity + ". Expected host identity could not be verified. Presented " +
         fingerprint;
}

// Releases a libssh2 known-hosts collection on every path.
struct KnownHosts {
  LIBSSH2_KNOWNHOSTS* kh;
  ~KnownHosts() {
    if (kh) libssh2_knownhost_free(kh);
  }
};

// An SFTP channel for one operation; shut down when the operation ends.
class Channel {
 public:
  Channel(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) : session_(session), sftp_(sftp) {}
  ~Channel() {
    if (sftp_) libssh2_sftp_shutdown(sftp_);
  }
  Channel(Channel&& o) noexcept : session_(o.session_), sftp_(std::exchange(o.sftp_, nullptr)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  LIBSSH2_SFTP* get() const { return sftp_; }
  LIBSSH2_SESSION* session() const { return session_; }
  std::string error() const { return sftp_error_text(session_, sftp_); }
  unsigned long status() const { return sftp_status(session_, sftp_); }

 private:
  LIBSSH2_SESSION* session_;
  LIBSSH2_SFTP* sftp_;
};

// An open remote file or folder handle; closed without checking when dropped.
class Handle {
 public:
  explicit Handle(LIBSSH2_SFTP_HANDLE* h) : h_(h) {}
  ~Handle() {
    if (h_) libssh2_sftp_close_handle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  LIBSSH2_SFTP_HANDLE* get() const { return h_; }
  // Closes and answers the library's result.
  int close() { return libssh2_sftp_close_handle(std::exchange(h_, nullptr)); }
  // Gives the handle up without a close request: after a failed pipelined
  // write libssh2 may have dropped a half-sent request, and a close would then
  // wait for an answer that never comes. The channel's own close ends it.
  void abandon() { h_ = nullptr; }

 private:
  LIBSSH2_SFTP_HANDLE* h_;
};

constexpr unsigned long kTypeMask = 0xF000;
constexpr unsigned long kTypeDir = 0x4000;
constexpr unsigned long kTypeFile = 0x8000;
constexpr unsigned long kTypeLink = 0xA000;

models::FileItem make_item(std::string name, const LIBSSH2_SFTP_ATTRIBUTES& a) {
  models::FileItem item;
  item.name = std::move(name);
  bool has_size = a.flags & LIBSSH2_SFTP_ATTR_SIZE;
  bool has_mode = a.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
  bool has_time = a.flags & LIBSSH2_SFTP_ATTR_ACMODTIME;
  bool has_uid = a.flags & LIBSSH2_SFTP_ATTR_UIDGID;
  item.size = has_size ? a.filesize : 0;
  if (has_time) {
    time_t t = static_cast<time_t>(a.mtime);
    tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &utc);
    item.modified = buf;
  } else {
    item.modified = models::kUnknownTime;
  }
  if (has_mode) {
    unsigned long type = a.permissions & kTypeMask;
    item.is_directory = type == kTypeDir;
    char buf[32];
    snprintf(buf, sizeof buf, "%lo", a.permissions);
    item.permissions = buf;
    if (type == kTypeLink) item.is_symlink = true;
    else if (type == kTypeDir || type == kTypeFile) item.is_symlink = false;
  }
  if (has_time) {
    auto opt = [](bool present, unsigned long long v) {
      return present ? "Some(" + std::to_string(v) + ")" : std::string("None");
    };
    item.revision = std::to_string(a.mtime) + ":" + opt(has_size, a.filesize) + ":" +
                    opt(has_mode, a.permissions) + ":" + opt(has_uid, a.uid);
  }
  return item;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Bytes kept in flight by the streaming transfers: libssh2 splits a large
// buffer into many SFTP requests and keeps them all outstanding.
constexpr size_t kUploadWindow = 4 * 1024 * 1024;
constexpr size_t kUploadRefill = 2 * 1024 * 1024;
constexpr size_t kDownloadBuffer = 2 * 1024 * 1024;
// Progress is reported at most once per this many bytes (and at the end).
constexpr uint64_t kProgressStep = 256 * 1024;

}  // namespace

// --- Trust -----------------------------------------------------------------

std::string host_key_fingerprint(std::string_view key_blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_blob.data()), key_blob.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return "SHA256:" + out;
}

std::string host_identity(std::string_view host, uint16_t port) {
  return "[" + ascii_lower(host) + "]:" + std::to_string(port);
}

SshConnection::~SshConnection() {
  if (session_) libssh2_session_free(session_);
  if (fd_ >= 0) ::close(fd_);
}

void verify_host(LIBSSH2_SESSION* session, const std::string& host, uint16_t port,
                 const std::optional<std::string>& approved_fingerprint) {
  size_t key_len = 0;
  int key_type = 0;
  const char* key = libssh2_session_hostkey(session, &key_len, &key_type);
  if (!key || key_len == 0) throw Error("SSH host did not provide a key");
  std::string_view blob(key, key_len);
  const std::string fingerprint = host_key_fingerprint(blob);
  const std::string identity = host_identity(host, port);

  auto app_dir = platform::app_data_dir();
  if (!app_dir) throw Error("Cannot locate SSH trust directory");
  const fs::path trust_dir = *app_dir / "ssh-host-keys";
  const fs::path pin_file = trust_dir / sha256_hex(identity);

  bool pinned = false;
  std::optional<std::string> pin;
  try {
    pin = read_optional_file(pin_file);
  } catch (const Error& e) {
    throw Error(wrap_error("Read trusted SSH host key", e.text()));
  }
  if (pin) {
    if (*pin != fingerprint) throw Error(changed_key_text(identity, fingerprint));
    pinned = true;
  }

  auto home = platform::home_dir();
  if (!home) throw Error("Cannot locate SSH known_hosts");
  const fs::path known_hosts = *home / ".ssh" / "known_hosts";
  struct stat st{};
  bool present = true;
  if (::stat(known_hosts.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) present = false;
    else throw Error(wrap_error("Inspect SSH known_hosts", last_os_error_text()));
  }
  if (present) {
    KnownHosts kh{libssh2_knownhost_init(session)};
    if (!kh.kh) throw Error(session_error_text(session));
    if (libssh2_knownhost_readfile(kh.kh, known_hosts.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
      throw Error(wrap_error("Read SSH known_hosts", session_error_text(session)));
    }
    const int mask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    libssh2_knownhost* found = nullptr;
    int rc = libssh2_knownhost_checkp(kh.kh, identity.c_str(), -1, key, key_len, mask, &found);
    if (rc == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && port == 22) {
      rc = libssh2_knownhost_checkp(kh.kh, ascii_lower(host).c_str(), -1, key, key_len, mask, &found);
    }
    switch (rc) {
      case LIBSSH2_KNOWNHOST_CHECK_MATCH:
        return;
      case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
        throw Error(changed_key_text(identity, fingerprint));
      case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
        break;
      default:
        throw Error("Could not verify SSH host key");
    }
  }

  if (pinned) return;
  if (approved_fingerprint && *approved_fingerprint == fingerprint) {
    pin_host_key(trust_dir, pin_file, identity, fingerprint);
    return;
  }
  throw Error(std::string(kUnknownHostMarker) + " " + fingerprint);
}

void authenticate(LIBSSH2_SESSION* session, const std::string& username, const std::string& password,
                  const std::optional<std::string>& key_path) {
  if (!key_path) {
    if (libssh2_userauth_password_ex(session, username.data(), static_cast<unsigned>(username.size()),
                                     password.data(), static_cast<unsigned>(password.size()), nullptr) != 0) {
      throw Error(wrap_error("SSH auth failed", session_error_text(session)));
    }
    return;
  }
  std::string path = *key_path;
  if (path == "~" || path.rfind("~/", 0) == 0) {
    if (auto home = platform::home_dir()) path = home->string() + path.substr(1);
  }
  const char* passphrase = password.empty() ? nullptr : password.c_str();
  if (libssh2_userauth_publickey_fromfile_ex(session, username.data(), static_cast<unsigned>(username.size()),
                                             nullptr, path.c_str(), passphrase) != 0) {
    throw Error(wrap_error("SSH key auth failed", session_error_text(session)));
  }
}

// --- Session ---------------------------------------------------------------

SftpSession::SftpSession(std::string host, std::string username, std::string password,
                         std::optional<std::string> key_path, std::unique_ptr<SshConnection> connection, uint16_t port)
    : host_(std::move(host)),
      username_(std::move(username)),
      password_(std::move(password)),
      key_path_(std::move(key_path)),
      session_(std::move(connection)),
      port_(port) {}

SftpSession::~SftpSession() = default;

std::unique_ptr<SftpSession> SftpSession::connect(const std::string& host, uint16_t port, const std::string& username,
                                                  const std::string& password,
                                                  const std::optional<std::string>& key_path,
                                                  const std::optional<std::string>& approved_fingerprint) {
  auto connection = open_ssh(host, port, "TCP connect failed");
  verify_host(connection->get(), host, port, approved_fingerprint);
  authenticate(connection->get(), username, password, key_path);
  return std::unique_ptr<SftpSession>(new SftpSession(host, username, password, key_path, std::move(connection), port));
}

void SftpSession::reconnect() {
  auto connection = open_ssh(host_, port_, "TCP reconnect failed");
  verify_host(connection->get(), host_, port_, std::nullopt);
  authenticate(connection->get(), username_, password_, key_path_);
  session_ = std::move(connection);
}

void SftpSession::ensure_connected() {
  LIBSSH2_SESSION* s = session_->get();
  if (!libssh2_userauth_authenticated(s)) return reconnect();
  LIBSSH2_SFTP* probe = libssh2_sftp_init(s);
  if (!probe) return reconnect();
  libssh2_sftp_shutdown(probe);
}

void SftpSession::disconnect() {
  if (libssh2_session_disconnect_ex(session_->get(), SSH_DISCONNECT_BY_APPLICATION, "bye", "") != 0) {
    throw Error(wrap_error("SSH disconnect failed", session_error_text(session_->get())));
  }
}

namespace {

// Frame steps shared by every operation: liveness check, then a new channel.
Channel open_channel(SftpSession& s) {
  s.ensure_connected();
  LIBSSH2_SESSION* session = s.raw_session();
  LIBSSH2_SFTP* sftp = libssh2_sftp_init(session);
  if (!sftp) throw Error(wrap_error("SFTP init failed", session_error_text(session)));
  return Channel(session, sftp);
}

}  // namespace

std::vector<models::FileItem> SftpSession::list_dir(const std::string& path) {
  Channel ch = open_channel(*this);
  LIBSSH2_SFTP_HANDLE* raw = libssh2_sftp_open_ex(ch.get(), path.data(), static_cast<unsigned>(path.size()), 0, 0,
                                                  LIBSSH2_SFTP_OPENDIR);
  if (!raw) throw Error(wrap_error("SFTP readdir failed", ch.error()));
  Handle dir(raw);
  std::vector<std::pair<std::string, LIBSSH2_SFTP_ATTRIBUTES>> entries;
  std::vector<char> name(16 * 1024);
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int n = libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs);
    if (n == LIBSSH2_ERROR_EAGAIN) continue;
    if (n < 0) throw Error(wrap_error("SFTP readdir failed", ch.error()));
    if (n == 0) break;
    std::string entry(name.data(), static_cast<size_t>(n));
    if (entry == "." || entry == "..") continue;
    entries.emplace_back(std::move(entry), attrs);
  }
  std::vector<models::FileItem> items;
  items.reserve(entries.size());
  for (auto& [entry, attrs] : entries) {
    // The name is checked as a whole: a server name holding '/' is refused,
    // never shortened to its last component.
    if (!is_valid_utf8(entry)) throw Error("SFTP entry name is not valid UTF-8");
    models::validate_remote_name(entry);
    items.push_back(make_item(std::move(entry), attrs));
  }
  return items;
}

bool SftpSession::exists(const std::string& path) {
  Channel ch = open_channel(*this);
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(ch.get(), path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_LSTAT, &attrs) ==
      0) {
    return true;
  }
  unsigned long status = ch.status();
  if (status == LIBSSH2_FX_NO_SUCH_FILE || status == LIBSSH2_FX_NO_SUCH_PATH) return false;
  throw Error("Inspect SFTP destination " + path + ": " + ch.error());
}

std::optional<uint64_t> SftpSession::file_mtime(const std::string& path) {
  try {
    Channel ch = open_channel(*this);
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    if (libssh2_sftp_stat_ex(ch.get(), path.data(), static_cast<unsigned>(path.size()), LIBSSH2_SFTP_STAT,
                             &attrs) != 0) {
      return std::nullopt;
    }
    if (!(attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME)) return std::nullopt;
    return static_cast<uint64_t>(attrs.mtime);
  } catch (const Error&) {
    return std::nullopt;
  }
}

void SftpSession::mkdir(const std::string& path) {
  Channel ch = open_channel(*this);
  if (libssh2_sftp_mkdir_ex(ch.get(), path.data(), static_cast<unsigned>(path.size()), 0755) != 0) {
    throw Error(wrap_error("SFTP mkdir failed", ch.error()));
  }
}

void SftpSession::mkdir_p(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return;
  Channel ch = open_channel(*this);
  std::string prefix;
  for (const auto& part : parts) {
    prefix += "/" + part;
    if (libssh2_sftp_mkdir_ex(ch.get(), prefix.data(), static_cast<unsigned>(prefix.size()), 0755) == 0) continue;
    std::string create_error = ch.error();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    bool is_dir = libssh2_sftp_stat_ex(ch.get(), prefix.data(), static_cast<unsigned>(prefix.size()),
                                       LIBSSH2_SFTP_LSTAT, &attrs) == 0 &&
                  (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) && (attrs.permissions & kTypeMask) == kTypeDir;
    if (!is_dir) throw Error("Create remote directory " + prefix + ": " + create_error);
  }
}

void SftpSession::delete_file(const std::string& path) {
  Channel ch = open_channel(*this);
  if (libssh2_sftp_unlink_ex(ch.get(), path.data(), static_cast<unsigned>(path.size())) != 0) {
    throw Error(wrap_error("SFTP delete failed", ch.error()));
  }
}

void SftpSession::delete_dir(const std::string& path) {
  Channel ch = open_channel(*this);
  if (libssh2_sftp_rmdir_ex(ch.get(), path.data(), static_cast<unsigned>(path.size())) != 0) {
    throw Error(wrap_error("SFTP rmdir failed", ch.error()));
  }
}

void SftpSession::rename_no_replace(const std::string& from, const std::string& to) {
  Channel ch = open_channel(*this);
  if (libssh2_sftp_rename_ex(ch.get(), from.data(), static_cast<unsigned>(from.size()), to.data(),
                             static_cast<unsigned>(to.size()), 0) != 0) {
    throw Error(wrap_error("Rename without replacement failed", ch.error()));
  }
}

void SftpSession::upload_with_progress_cancel(const std::string& local_path, const std::string& remote_path,
                                              const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                              bool may_replace) {
  Channel ch = open_channel(*this);
  int fd = ::open(local_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(wrap_error("Read local file failed", last_os_error_text()));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) throw Error(wrap_error("Read local file metadata failed", last_os_error_text()));
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  progress(0, total);
  if (cancelled(cancel)) throw Error("Transfer cancelled");

  unsigned long flags = LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | (may_replace ? LIBSSH2_FXF_TRUNC : LIBSSH2_FXF_EXCL);
  LIBSSH2_SFTP_HANDLE* raw = libssh2_sftp_open_ex(ch.get(), remote_path.data(),
                                                  static_cast<unsigned>(remote_path.size()), flags, 0644,
                                                  LIBSSH2_SFTP_OPENFILE);
  if (!raw) throw Error(wrap_error("SFTP create failed", ch.error()));
  Handle file(raw);

  // buf[begin, end) holds the bytes not yet acknowledged by the server, the
  // ones already sent first: libssh2 expects them again at the front of each
  // write call and keeps everything after them in flight.
  std::vector<char> buf(kUploadWindow);
  size_t begin = 0, end = 0;
  bool eof = false;
  uint64_t done = 0, reported = 0;
  for (;;) {
    if (cancelled(cancel)) {
      // Requests already queued must be sent whole before the handle can be
      // closed: a half-sent request would swallow the close.
      while (begin < end) {
        ssize_t w = libssh2_sftp_write(file.get(), buf.data() + begin, end - begin);
        if (w < 0) {
          file.abandon();
          break;
        }
        begin += static_cast<size_t>(w);
      }
      throw Error("Transfer cancelled");
    }
    if (!eof && end - begin < kUploadRefill) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      begin = 0;
      while (!eof && end < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw Error(wrap_error("Read local file failed", last_os_error_text()));
        }
        if (n == 0) eof = true;
        end += static_cast<size_t>(n);
      }
    }
    if (begin == end) {
      if (done != reported) progress(done, total);
      if (file.close() != 0) throw Error(wrap_error("Finish SFTP upload", ch.error()));
      return;
    }
    ssize_t w = libssh2_sftp_write(file.get(), buf.data() + begin, end - begin);
    if (w < 0) {
      std::string text = wrap_error("SFTP write failed", ch.error());
      file.abandon();
      throw Error(text);
    }
    begin += static_cast<size_t>(w);
    done += static_cast<uint64_t>(w);
    if (done - reported >= kProgressStep) {
      reported = done;
      progress(done, total);
    }
  }
}

void SftpSession::download_with_progress_cancel(const std::string& remote_path, const std::string& local_path,
                                                const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                                bool may_replace) {
  Channel ch = open_channel(*this);
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  if (libssh2_sftp_stat_ex(ch.get(), remote_path.data(), static_cast<unsigned>(remote_path.size()),
                           LIBSSH2_SFTP_STAT, &attrs) != 0) {
    throw Error(wrap_error("SFTP stat failed", ch.error()));
  }
  const bool has_size = attrs.flags & LIBSSH2_SFTP_ATTR_SIZE;
  const uint64_t total = has_size ? attrs.filesize : 0;
  progress(0, total);
  LIBSSH2_SFTP_HANDLE* raw = libssh2_sftp_open_ex(ch.get(), remote_path.data(),
                                                  static_cast<unsigned>(remote_path.size()), LIBSSH2_FXF_READ, 0644,
                                                  LIBSSH2_SFTP_OPENFILE);
  if (!raw) throw Error(wrap_error("SFTP open failed", ch.error()));
  Handle file(raw);

  StagedDownload staged = StagedDownload::create(local_path, may_replace);
  util::UniqueFd out = staged.writer();
  // A large read buffer lets libssh2 keep many read requests in flight.
  std::vector<char> buf(kDownloadBuffer);
  uint64_t done = 0, reported = 0;
  for (;;) {
    if (cancelled(cancel)) throw Error("Transfer cancelled");
    ssize_t n = libssh2_sftp_read(file.get(), buf.data(), buf.size());
    if (n < 0) throw Error(wrap_error("SFTP read failed", ch.error()));
    if (n == 0) {
      if (done != reported) progress(done, total);
      if (out.close() != 0) throw Error(wrap_error("Flush local file failed", last_os_error_text()));
      if (cancelled(cancel)) throw Error("Transfer cancelled");
      staged.publish(has_size ? std::optional<uint64_t>(attrs.filesize) : std::nullopt);
      return;
    }
    if (!util::write_all(out.get(), buf.data(), static_cast<size_t>(n))) {
      throw Error(wrap_error("Write local file failed", last_os_error_text()));
    }
    done += static_cast<uint64_t>(n);
    if (done - reported >= kProgressStep) {
      reported = done;
      progress(done, total);
    }
  }
}

}  // namespace quarn::services
