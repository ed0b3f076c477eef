#include "services/sftp_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "models/transfer.h"
#include "net/sftp/client.h"
#include "net/ssh/connection.h"
#include "net/ssh/errors.h"
#include "net/ssh/known_hosts.h"
#include "platform/paths.h"
#include "platform/rename_noreplace.h"
#include "platform/writeback.h"
#include "services/sftp_batch.h"
#include "services/staged_download.h"
#include "services/transfer/names.h"
#include "services/transfer/private_files.h"
#include "services/transfer/staged_upload.h"
#include "util/base64.h"
#include "util/deadline_flag.h"
#include "util/error.h"
#include "util/remote_limits.h"
#include "util/sha256.h"
#include "util/random.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace quarn::services {

namespace fs = std::filesystem;
namespace sftp = net::sftp;
namespace ssh = net::ssh;

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads a whole file; answers nullopt when it does not exist, throws the OS
// error text for any other failure.
std::optional<std::string> read_optional_file(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw Error(last_os_error_text());
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = util::read_all(fd.get(), buf, sizeof buf);
    if (n < 0) throw Error(last_os_error_text());
    out.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  return out;
}

// Writes the fingerprint into a new pin file without ever replacing one.
void pin_host_key(const fs::path& trust_dir, const fs::path& pin_file, const std::string& identity,
                  const std::string& fingerprint) {
  std::error_code ec;
  fs::create_directories(trust_dir, ec);
  if (ec) throw Error(wrap_error("Create SSH trust directory", os_error_text(ec.value())));

  fs::path tmp;
  util::UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = trust_dir / (".tmp" + random_alnum(6));
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) throw Error(last_os_error_text() + " at path " + tmp.string());
  auto fail_tmp = [&](const std::string& text) {
    fd.reset();
    ::unlink(tmp.c_str());
    throw Error(text);
  };
  if (!util::write_all(fd.get(), fingerprint)) fail_tmp(last_os_error_text() + " at path " + tmp.string());
  if (::fsync(fd.get()) != 0) fail_tmp(last_os_error_text());
  fd.reset();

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

// The user's known_hosts file, or a path that holds nothing when there is no
// home folder.
std::string known_hosts_path() {
  auto home = platform::home_dir();
  return home ? (*home / ".ssh" / "known_hosts").string() : std::string("/dev/null");
}

// TCP connection, SSH session and handshake. `tcp_prefix` frames a TCP failure.
std::unique_ptr<ssh::Connection> open_ssh(const std::string& host, uint16_t port, const char* tcp_prefix) {
  try {
    return ssh::Connection::open(host, port, known_hosts_path());
  } catch (const ssh::TimedOut& t) {
    throw Error(t.with_step("SSH handshake"));
  } catch (const ssh::SessionError& e) {
    if (e.code() == ssh::SessionCode::kAlloc) throw Error(wrap_error("SSH session failed", e.text()));
    throw Error(wrap_error("SSH handshake failed", e.text()));
  } catch (const Error& e) {
    throw Error(wrap_error(tcp_prefix, e.text()));
  }
}

models::FileItem make_item(std::string name, const sftp::Attrs& a) {
  models::FileItem item;
  item.name = std::move(name);
  item.size = a.size.value_or(0);
  if (a.mtime) {
    time_t t = static_cast<time_t>(*a.mtime);
    tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &utc);
    item.modified = buf;
    item.exact_mtime = static_cast<int64_t>(*a.mtime);
  } else {
    item.modified = models::kUnknownTime;
  }
  if (a.permissions) {
    uint32_t mode = *a.permissions;
    char buf[16];
    snprintf(buf, sizeof buf, "%o", mode);
    item.permissions = buf;
    uint32_t type = mode & sftp::kTypeMask;
    item.is_directory = type == sftp::kTypeDirectory;
    if (type == sftp::kTypeLink) item.is_symlink = true;
    else if (type == sftp::kTypeDirectory || type == sftp::kTypeRegular) item.is_symlink = false;
  }
  if (a.mtime) {
    auto opt = [](const auto& v) { return v ? "Some(" + std::to_string(*v) + ")" : std::string("None"); };
    item.revision = std::to_string(*a.mtime) + ":" + opt(a.size) + ":" + opt(a.permissions) + ":" + opt(a.uid);
  }
  return item;
}

// Attributes that carry permission bits alone (for what the server creates).
sftp::Attrs permissions(uint32_t mode) {
  sftp::Attrs a;
  a.permissions = mode;
  return a;
}

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Downloads hand written data to the disk this often, so that the final
// flush before publishing has little left to do.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

// Runs one request of an operation: a failure the server caused is framed
// "{prefix}: {failure}"; local failures, a cancel and a time-out pass as they are.
template <class F>
auto framed(const char* prefix, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ssh::RemoteFailure& e) {
    throw Error(wrap_error(prefix, e.text()));
  }
}

}  // namespace

// --- Trust -----------------------------------------------------------------

std::string host_key_fingerprint(std::string_view key_blob) {
  return "SHA256:" + util::encode_base64(util::sha256(key_blob), false);
}

std::string host_identity(std::string_view host, uint16_t port) {
  return "[" + ascii_lower(host) + "]:" + std::to_string(port);
}

void verify_host(ssh::Connection& connection, const std::string& host, uint16_t port,
                 const std::optional<std::string>& approved_fingerprint) {
  const std::string blob = connection.host_key_blob();
  if (blob.empty()) throw Error("SSH host did not provide a key");
  const std::string fingerprint = host_key_fingerprint(blob);
  const std::string identity = host_identity(host, port);

  auto app_dir = platform::app_data_dir();
  if (!app_dir) throw Error("Cannot locate SSH trust directory");
  const fs::path trust_dir = *app_dir / "ssh-host-keys";
  const fs::path pin_file = trust_dir / util::sha256_hex(identity);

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
  struct stat st {};
  bool present = true;
  if (::stat(known_hosts.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) present = false;
    else throw Error(wrap_error("Inspect SSH known_hosts", last_os_error_text()));
  }
  if (present) {
    std::optional<std::string> text;
    try {
      text = read_optional_file(known_hosts);
    } catch (const Error& e) {
      throw Error(wrap_error("Read SSH known_hosts", e.text()));
    }
    std::optional<ssh::KnownHosts> kh;
    try {
      kh = ssh::KnownHosts::parse(text.value_or(""));
    } catch (const Error& e) {
      throw Error(wrap_error("Read SSH known_hosts", ssh::session_error_text(ssh::SessionCode::kKnownHosts, e.text())));
    }
    ssh::KnownHostsCheck rc = kh->check(identity, blob);
    if (rc == ssh::KnownHostsCheck::kNotFound && port == 22) rc = kh->check(ascii_lower(host), blob);
    switch (rc) {
      case ssh::KnownHostsCheck::kMatch:
        return;
      case ssh::KnownHostsCheck::kMismatch:
        throw Error(changed_key_text(identity, fingerprint));
      case ssh::KnownHostsCheck::kNotFound:
        break;
      case ssh::KnownHostsCheck::kRevoked:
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

void authenticate(ssh::Connection& connection, const std::string& username, const std::string& password,
                  const std::optional<std::string>& key_path) {
  try {
    if (!key_path) {
      framed("SSH auth failed", [&] { connection.login_password(username, password); });
      return;
    }
    std::string path = *key_path;
    if (path == "~" || path.rfind("~/", 0) == 0) {
      if (auto home = platform::home_dir()) path = home->string() + path.substr(1);
    }
    framed("SSH key auth failed", [&] { connection.login_key(username, path, password); });
  } catch (const ssh::TimedOut& t) {
    throw Error(t.with_step("login"));
  }
}

// --- Session ---------------------------------------------------------------

// One operation's SFTP channel and the client speaking on it; the channel
// closes when the operation ends.
struct SftpSession::Operation {
  std::unique_ptr<ssh::SftpChannel> channel;
  std::unique_ptr<sftp::Client> own;
  // The client in use: this operation's own, or the session's held one.
  sftp::Client* client = nullptr;
  sftp::Client* operator->() const { return client; }
};

SftpSession::SftpSession(std::string host, std::string username, std::string password,
                         std::optional<std::string> key_path, std::unique_ptr<ssh::Connection> connection,
                         uint16_t port)
    : host_(std::move(host)),
      username_(std::move(username)),
      password_(std::move(password)),
      key_path_(std::move(key_path)),
      connection_(std::move(connection)),
      port_(port),
      host_key_(host_key_fingerprint(connection_->host_key_blob())) {}

SftpSession::~SftpSession() {
  // The held channel goes before the connection it lives on.
  held_.reset();
}

std::unique_ptr<SftpSession> SftpSession::connect(const std::string& host, uint16_t port, const std::string& username,
                                                  const std::string& password,
                                                  const std::optional<std::string>& key_path,
                                                  const std::optional<std::string>& approved_fingerprint) {
  auto connection = open_ssh(host, port, "TCP connect failed");
  verify_host(*connection, host, port, approved_fingerprint);
  authenticate(*connection, username, password, key_path);
  return std::unique_ptr<SftpSession>(new SftpSession(host, username, password, key_path, std::move(connection), port));
}

void SftpSession::reconnect() {
  auto connection = open_ssh(host_, port_, "TCP reconnect failed");
  verify_host(*connection, host_, port_, std::nullopt);
  authenticate(*connection, username_, password_, key_path_);
  // A held channel belongs to the connection that goes now.
  held_.reset();
  connection_ = std::move(connection);
  host_key_ = host_key_fingerprint(connection_->host_key_blob());
}

void SftpSession::ensure_connected() {
  try {
    check_connection();
  } catch (const ssh::TimedOut& t) {
    throw Error(t.with_step("checking the connection"));
  }
}

void SftpSession::check_connection() {
  if (!connection_->usable()) return reconnect();
  try {
    auto probe = connection_->open_sftp();
    sftp::Client(*probe, sftp::default_limits()).init();
  } catch (const ssh::TimedOut&) {
    // A server that stays silent is not reconnected to now: the connection is
    // given up, and the next operation opens a new one.
    throw;
  } catch (const Error&) {
    reconnect();
  }
}

void SftpSession::disconnect() {
  try {
    connection_->disconnect();
  } catch (const ssh::SessionError& e) {
    throw Error(wrap_error("SSH disconnect failed", e.text()));
  } catch (const ssh::TimedOut& t) {
    throw Error(wrap_error("SSH disconnect failed", t.text()));
  }
}

SftpSession::Operation SftpSession::open_operation() {
  Operation op;
  op.channel = connection_->open_sftp();
  op.own = std::make_unique<sftp::Client>(*op.channel, sftp::default_limits());
  op.own->init();
  op.client = op.own.get();
  return op;
}

void SftpSession::set_cancel(const std::atomic<bool>* cancel) {
  cancel_ = cancel;
  if (connection_) connection_->set_cancel(cancel);
}

SftpSession::Operation SftpSession::begin(const std::string& step) {
  if (batch_) batch_->drain_requests();
  if (held_) {
    // A held channel serves on while its connection lives and no failed
    // request left it behind unanswered replies.
    if (connection_->usable() && !held_->client->stray_requests()) {
      connection_->set_cancel(cancel_);
      held_->client->set_cancel(cancel_);
      Operation op;
      op.client = held_->client;
      return op;
    }
    held_.reset();
  }
  try {
    if (connection_) connection_->set_cancel(cancel_);
    check_connection();
    connection_->set_cancel(cancel_);  // a reconnected connection too
    Operation op = framed("SFTP init failed", [&] { return open_operation(); });
    op.client->set_cancel(cancel_);
    remove_stale_uploads(*op.client);
    if (holds_ == 0) return op;
    held_ = std::make_unique<Operation>(std::move(op));
    Operation borrowed;
    borrowed.client = held_->client;
    return borrowed;
  } catch (const ssh::TimedOut& t) {
    throw Error(t.with_step(step));
  }
}

sftp::Client& SftpSession::held_client(const std::string& step) {
  Operation op = begin(step);
  if (!held_ || held_->client != op.client) throw Error("SFTP folder transfer without a held channel");
  return *held_->client;
}

SftpSession::Hold::Hold(SftpSession& session) : session_(session) { ++session_.holds_; }

SftpSession::Hold::~Hold() {
  if (--session_.holds_ == 0) session_.held_.reset();
}

namespace {

// Turns a time-out of an operation's requests into the user's message.
template <class F>
auto timed(const std::string& step, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const ssh::TimedOut& t) {
    throw Error(t.with_step(step));
  }
}

}  // namespace

namespace {

// Folders a tree listing reads at once.
constexpr size_t kTreeListings = 16;

// Requests posted with handlers that point into the caller's frame: a call
// that ends by an exception drops them (their replies are then ignored).
class ForgetOnThrow {
 public:
  explicit ForgetOnThrow(sftp::Client& client) : client_(client), exceptions_(std::uncaught_exceptions()) {}
  ~ForgetOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) client_.forget_posted();
  }

 private:
  sftp::Client& client_;
  int exceptions_;
};

// Requests sent together whose answers are awaited together: one round trip
// for all. Replies still unanswered when it goes are read and ignored.
class Flight {
 public:
  explicit Flight(sftp::Client& client) : client_(client) {}
  ~Flight() {
    if (left_ > 0) client_.forget_posted();
  }
  Flight(const Flight&) = delete;
  Flight& operator=(const Flight&) = delete;
  // A request answered with a status: its code.
  void status(uint8_t type, const std::function<void(sftp::PacketWriter&)>& fill, uint32_t& code) {
    ++left_;
    client_.post(type, fill, [this, &code](uint8_t reply, sftp::PacketReader& body) {
      code = reply == sftp::kStatus ? body.u32() : sftp::kFailure;
      --left_;
    });
  }
  // An LSTAT or STAT of a path, or an FSTAT of a handle: the attributes, or
  // none where nothing is there; any other refusal in `failed`.
  void stat(uint8_t type, std::string_view what, std::optional<sftp::Attrs>& found,
            std::optional<uint32_t>& failed) {
    ++left_;
    client_.post(type, [&](sftp::PacketWriter& w) { w.str(what); },
                 [this, &found, &failed](uint8_t reply, sftp::PacketReader& body) {
                   sftp::read_attrs_reply(reply, body, found, failed);
                   --left_;
                 });
  }
  // A REALPATH: the one name it answers in `found` (none: refused).
  void real_path(std::string_view path, std::optional<std::string>& found) {
    ++left_;
    client_.post(sftp::kRealpath, [&](sftp::PacketWriter& w) { w.str(path); },
                 [this, &found](uint8_t reply, sftp::PacketReader& body) {
                   --left_;
                   if (reply == sftp::kName && body.u32() >= 1) found = std::string(body.str());
                 });
  }
  void wait() {
    while (left_ > 0) client_.pump();
  }

 private:
  sftp::Client& client_;
  int left_ = 0;
};

// Closes a handle without waiting for the answer: on a held channel the
// handle must not outlive the operation, and the reply is read (and
// ignored) by the channel's next request. An operation's own channel takes
// its handles with it.
void close_later(sftp::Client& client, const std::string& handle) {
  client.post(sftp::kClose, [&](sftp::PacketWriter& w) { w.str(handle); }, [](uint8_t, sftp::PacketReader&) {});
}

}  // namespace

std::vector<sftp::NameEntry> SftpSession::list_entries(const std::string& path) {
  const std::string step = "listing " + path;
  Operation op = begin(step);
  std::vector<sftp::NameEntry> entries;
  timed(step, [&] {
    framed("SFTP readdir failed", [&] {
      std::string handle = op->opendir(path);
      util::ListingBudget budget;
      uint64_t counted = op->traffic();
      while (auto batch = op->readdir(handle)) {
        budget.add_bytes(op->traffic() - counted);
        counted = op->traffic();
        for (auto& e : *batch) {
          budget.add_entry();
          if (e.name == "." || e.name == "..") continue;
          entries.push_back(std::move(e));
        }
      }
      if (!op.own) close_later(*op.client, handle);
    });
  });
  return entries;
}

std::map<std::string, std::vector<sftp::NameEntry>> SftpSession::list_tree(const std::string& root,
                                                                          size_t max_entries) {
  const std::string step = "listing " + root;
  Operation op = begin(step);
  std::map<std::string, std::vector<sftp::NameEntry>> out;
  // Folders to list with their level below `root`. Nothing deeper than the
  // walk's depth limit is read ahead: a tree that nests without end is left
  // for the walk to refuse.
  std::deque<std::pair<std::string, size_t>> todo{{root, 0}};
  size_t active = 0, entries = 0;
  // One folder: OPENDIR, READDIRs until the end, CLOSE (not waited for). A
  // folder the server refuses is left out, for the caller to list itself.
  std::function<void(const std::string&, size_t, const std::string&)> next_batch;
  auto close_folder = [&](const std::string& handle) { close_later(*op.client, handle); };
  next_batch = [&](const std::string& folder, size_t level, const std::string& handle) {
    op->post(sftp::kReaddir, [&](sftp::PacketWriter& w) { w.str(handle); },
             [&, folder, level, handle](uint8_t type, sftp::PacketReader& body) {
               if (type == sftp::kName) {
                 uint32_t count = body.u32();
                 auto& list = out[folder];
                 for (uint32_t i = 0; i < count; ++i) {
                   sftp::NameEntry e;
                   e.name = std::string(body.str());
                   body.str();
                   e.attrs = body.attrs();
                   if (e.name == "." || e.name == "..") continue;
                   const bool folder_entry =
                       e.attrs.permissions && (*e.attrs.permissions & sftp::kTypeMask) == sftp::kTypeDirectory;
                   if (folder_entry && e.name.find('/') == std::string::npos && level < util::kMaxFolderDepth &&
                       ++entries < max_entries) {
                     todo.emplace_back(transfer::remote_child(folder, e.name), level + 1);
                   }
                   ++entries;
                   list.push_back(std::move(e));
                 }
                 return next_batch(folder, level, handle);
               }
               if (type != sftp::kStatus || body.u32() != sftp::kEof) out.erase(folder);
               close_folder(handle);
               --active;
             });
  };
  auto start = [&](const std::string& folder, size_t level) {
    ++active;
    op->post(sftp::kOpendir, [&](sftp::PacketWriter& w) { w.str(folder); },
             [&, folder, level](uint8_t type, sftp::PacketReader& body) {
               if (type != sftp::kHandle) {
                 --active;
                 return;
               }
               std::string handle(body.str());
               out[folder];
               next_batch(folder, level, handle);
             });
  };
  ForgetOnThrow forget(*op.client);
  timed(step, [&] {
    framed("SFTP readdir failed", [&] {
      while (!todo.empty() || active > 0) {
        while (active < kTreeListings && !todo.empty() && entries < max_entries) {
          start(todo.front().first, todo.front().second);
          todo.pop_front();
        }
        if (active == 0) break;
        op->pump();
      }
    });
  });
  // Folders not reached within the bound are listed when asked for.
  return out;
}

std::vector<models::FileItem> SftpSession::list_dir(const std::string& path) { return items_of(list_entries(path)); }

std::vector<models::FileItem> SftpSession::items_of(std::vector<sftp::NameEntry> entries) {
  std::vector<models::FileItem> items;
  items.reserve(entries.size());
  for (auto& e : entries) {
    // The name is checked as a whole: a server name holding '/' is refused,
    // never shortened to its last component.
    if (!is_valid_utf8(e.name)) throw Error("SFTP entry name is not valid UTF-8");
    models::validate_remote_name(e.name);
    items.push_back(make_item(std::move(e.name), e.attrs));
  }
  return items;
}

bool SftpSession::exists(const std::string& path) {
  const std::string step = "looking up " + path;
  Operation op = begin(step);
  return timed(step, [&] {
    try {
      op->lstat(path);
      return true;
    } catch (const sftp::StatusError& e) {
      if (e.code() == sftp::kNoSuchFile || e.code() == sftp::kNoSuchPath) return false;
      throw Error("Inspect SFTP destination " + path + ": " + e.text());
    } catch (const ssh::SessionError& e) {
      throw Error("Inspect SFTP destination " + path + ": " + e.text());
    }
  });
}

std::optional<models::FileItem> SftpSession::entry(const std::string& path) {
  const std::string step = "looking up " + path;
  Operation op = begin(step);
  return timed(step, [&]() -> std::optional<models::FileItem> {
    try {
      return make_item(transfer::last_component(path), op->lstat(path));
    } catch (const sftp::StatusError& e) {
      if (e.code() == sftp::kNoSuchFile || e.code() == sftp::kNoSuchPath) return std::nullopt;
      throw Error("Inspect SFTP destination " + path + ": " + e.text());
    }
  });
}

std::optional<uint64_t> SftpSession::file_mtime(const std::string& path) {
  try {
    Operation op = begin("reading the time of " + path);
    sftp::Attrs a = op->stat(path);
    if (!a.mtime) return std::nullopt;
    return static_cast<uint64_t>(*a.mtime);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool modification_time(int64_t seconds, sftp::Attrs& attrs) {
  if (seconds < 0 || seconds > static_cast<int64_t>(UINT32_MAX)) return false;
  attrs.mtime = static_cast<uint32_t>(seconds);
  attrs.atime = static_cast<uint32_t>(::time(nullptr));
  return true;
}

bool SftpSession::set_mtime(const std::string& path, int64_t seconds) {
  sftp::Attrs times;
  if (!modification_time(seconds, times)) return false;
  const std::string step = "setting the time of " + path;
  Operation op = begin(step);
  return timed(step, [&] {
    try {
      op->setstat(path, times);
      return true;
    } catch (const sftp::StatusError&) {
      return false;
    }
  });
}

void SftpSession::mkdir(const std::string& path) {
  const std::string step = "creating " + path;
  Operation op = begin(step);
  timed(step, [&] { framed("SFTP mkdir failed", [&] { op->mkdir(path, permissions(0755)); }); });
}

namespace {

// Makes one folder; an existing folder (links not followed) counts as made.
// Answers whether it was made now.
bool make_folder(sftp::Client& client, const std::string& path) {
  try {
    client.mkdir(path, permissions(0755));
    return true;
  } catch (const ssh::RemoteFailure& create_error) {
    bool is_dir = false;
    try {
      sftp::Attrs a = client.lstat(path);
      is_dir = a.permissions && (*a.permissions & sftp::kTypeMask) == sftp::kTypeDirectory;
    } catch (const ssh::RemoteFailure&) {
    }
    if (!is_dir) throw Error("Create remote directory " + path + ": " + create_error.text());
  }
  return false;
}

}  // namespace

bool SftpSession::mkdir_p(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.empty()) return false;
  const std::string step = "creating " + path;
  Operation op = begin(step);
  return timed(step, [&] {
    std::string prefix;
    bool made = false;
    for (const auto& part : parts) made = make_folder(*op.client, prefix += "/" + part);
    return made;
  });
}

std::vector<bool> SftpSession::make_dirs_in(const std::vector<std::string>& paths) {
  std::vector<bool> made(paths.size(), false);
  if (paths.empty()) return made;
  const std::string step = "creating " + paths.front();
  Operation op = begin(step);
  ForgetOnThrow forget(*op.client);
  timed(step, [&] {
    // Every MKDIR goes out at once; the server takes them in order, so a
    // folder's parent earlier in the list exists by the time it is made.
    std::vector<std::optional<uint32_t>> codes(paths.size());
    size_t answered = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      op->post(sftp::kMkdir, [&](sftp::PacketWriter& w) { w.str(paths[i]).attrs(permissions(0755)); },
               [&codes, &answered, i](uint8_t type, sftp::PacketReader& body) {
                 codes[i] = type == sftp::kStatus ? body.u32() : sftp::kFailure;
                 ++answered;
               });
    }
    while (answered < paths.size()) op->pump();
    for (size_t i = 0; i < paths.size(); ++i) {
      if (*codes[i] == sftp::kOk) {
        made[i] = true;
        continue;
      }
      bool is_dir = false;
      try {
        sftp::Attrs a = op->lstat(paths[i]);
        is_dir = a.permissions && (*a.permissions & sftp::kTypeMask) == sftp::kTypeDirectory;
      } catch (const ssh::RemoteFailure&) {
      }
      if (!is_dir) {
        throw Error("Create remote directory " + paths[i] + ": " +
                    sftp::StatusError(*codes[i] == sftp::kOk ? sftp::kFailure : *codes[i]).text());
      }
    }
  });
  return made;
}

void SftpSession::delete_file(const std::string& path) {
  const std::string step = "deleting " + path;
  Operation op = begin(step);
  timed(step, [&] { framed("SFTP delete failed", [&] { op->remove(path); }); });
}

void SftpSession::delete_dir(const std::string& path) {
  const std::string step = "deleting " + path;
  Operation op = begin(step);
  timed(step, [&] { framed("SFTP rmdir failed", [&] { op->rmdir(path); }); });
}

namespace {

// Requests of a tree delete in flight at once, and folders read at once.
constexpr size_t kDeleteWindow = 64;
constexpr size_t kDeleteListings = 8;

bool is_folder(const sftp::Attrs& a) {
  return a.permissions && (*a.permissions & sftp::kTypeMask) == sftp::kTypeDirectory;
}

}  // namespace

void SftpSession::delete_tree(const std::string& path,
                              const std::function<void(const std::string&)>& about_to_delete) {
  const std::string step = "deleting " + path;
  Hold hold(*this);
  Operation op = begin(step);
  sftp::Client& client = *op.client;

  // A folder of the walk: what is still to go in it (its entries, and its
  // listing while that runs) before it may go itself.
  struct Folder {
    std::string path;
    Folder* parent = nullptr;
    size_t depth = 0;
    size_t open = 1;
  };
  std::deque<Folder> folders;  // stable addresses
  std::deque<Folder*> to_list, to_rmdir;
  std::deque<std::pair<std::string, Folder*>> to_remove, to_check;
  size_t in_flight = 0, listing = 0;
  std::optional<Error> failure;
  bool top_gone = false;

  const auto fail = [&](Error error) {
    if (!failure) failure = std::move(error);
  };
  const auto failed_text = [](const char* what, const std::string& at, uint32_t code) {
    return std::string(what) + ": " + at + ": " + sftp::StatusError(code).text();
  };
  // One thing less to go in `folder`; an emptied folder goes next.
  const auto settle = [&](Folder* folder) {
    if (--folder->open == 0) to_rmdir.push_back(folder);
  };
  const auto add_folder = [&](std::string at, Folder* parent) {
    const size_t depth = parent ? parent->depth + 1 : 0;
    if (depth > util::kMaxFolderDepth) return fail(Error(util::folder_depth_text(at)));
    folders.push_back(Folder{std::move(at), parent, depth, 1});
    if (parent) ++parent->open;
    to_list.push_back(&folders.back());
  };
  // What a folder's complete listing holds goes: its folders are looked at
  // once more, everything else is removed.
  const auto take_listing = [&](Folder* folder, std::vector<sftp::NameEntry>& entries) {
    for (const auto& e : entries) {
      try {
        if (!is_valid_utf8(e.name)) throw Error("SFTP entry name is not valid UTF-8");
        models::validate_remote_name(e.name);
      } catch (const Error& refused) {
        return fail(refused);
      }
    }
    for (auto& e : entries) {
      std::string child = transfer::remote_child(folder->path, e.name);
      ++folder->open;
      (is_folder(e.attrs) ? to_check : to_remove).emplace_back(std::move(child), folder);
    }
    settle(folder);  // its listing is done
  };
  // READDIRs until the end of the folder, then its CLOSE (not waited for).
  std::function<void(Folder*, const std::string&, std::shared_ptr<std::vector<sftp::NameEntry>>,
                     std::shared_ptr<util::ListingBudget>)>
      read_on;
  read_on = [&](Folder* folder, const std::string& handle, std::shared_ptr<std::vector<sftp::NameEntry>> entries,
                std::shared_ptr<util::ListingBudget> budget) {
    client.post(sftp::kReaddir, [&](sftp::PacketWriter& w) { w.str(handle); },
                [&, folder, handle, entries, budget](uint8_t type, sftp::PacketReader& body) {
                  if (type == sftp::kName && !failure) {
                    const uint32_t count = body.u32();
                    try {
                      for (uint32_t i = 0; i < count; ++i) {
                        budget->add_entry();
                        sftp::NameEntry e;
                        e.name = std::string(body.str());
                        body.str();
                        e.attrs = body.attrs();
                        if (e.name != "." && e.name != "..") entries->push_back(std::move(e));
                      }
                    } catch (const Error& refused) {
                      fail(Error(wrap_error("SFTP readdir failed", folder->path + ": " + refused.text())));
                    }
                    if (!failure) return read_on(folder, handle, entries, budget);
                  }
                  close_later(client, handle);
                  --in_flight;
                  --listing;
                  if (failure) return;
                  const uint32_t code = type == sftp::kStatus ? body.u32() : sftp::kFailure;
                  if (code != sftp::kEof) return fail(Error(failed_text("SFTP readdir failed", folder->path, code)));
                  take_listing(folder, *entries);
                });
  };
  const auto post_status = [&](uint8_t type, const std::string& at, std::function<void(uint32_t)> then) {
    ++in_flight;
    client.post(type, [&](sftp::PacketWriter& w) { w.str(at); },
                [&, then = std::move(then)](uint8_t reply, sftp::PacketReader& body) {
                  --in_flight;
                  then(reply == sftp::kStatus ? body.u32() : sftp::kFailure);
                });
  };
  const auto post_remove = [&](const std::string& at, Folder* folder) {
    about_to_delete(at);
    post_status(sftp::kRemove, at, [&, at, folder](uint32_t code) {
      // Gone already is gone.
      if (code != sftp::kOk && code != sftp::kNoSuchFile && code != sftp::kNoSuchPath) {
        return fail(Error(failed_text("SFTP delete failed", at, code)));
      }
      settle(folder);
    });
  };
  // Sends what waits, as far as the window lets: emptied folders first,
  // then removals, then looks at folders, then listings.
  const auto launch = [&] {
    while (!failure && in_flight < kDeleteWindow) {
      if (!to_rmdir.empty()) {
        Folder* folder = to_rmdir.front();
        to_rmdir.pop_front();
        about_to_delete(folder->path);
        post_status(sftp::kRmdir, folder->path, [&, folder](uint32_t code) {
          if (code != sftp::kOk) return fail(Error(failed_text("SFTP rmdir failed", folder->path, code)));
          if (folder->parent) return settle(folder->parent);
          top_gone = true;
        });
      } else if (!to_remove.empty()) {
        auto [at, folder] = std::move(to_remove.front());
        to_remove.pop_front();
        post_remove(at, folder);
      } else if (!to_check.empty()) {
        // A folder of the listing is gone into only if it still is one.
        auto [at, folder] = std::move(to_check.front());
        to_check.pop_front();
        ++in_flight;
        client.post(sftp::kLstat, [&, at](sftp::PacketWriter& w) { w.str(at); },
                    [&, at, folder](uint8_t type, sftp::PacketReader& body) {
                      --in_flight;
                      std::optional<sftp::Attrs> found;
                      std::optional<uint32_t> refused;
                      sftp::read_attrs_reply(type, body, found, refused);
                      if (refused) return fail(Error(failed_text("SFTP delete failed", at, *refused)));
                      if (!found) return settle(folder);
                      if (!is_folder(*found)) {
                        to_remove.emplace_back(at, folder);
                        return;
                      }
                      add_folder(at, folder);
                      settle(folder);  // it counts in its own right from now on
                    });
      } else if (!to_list.empty() && listing < kDeleteListings) {
        Folder* folder = to_list.front();
        to_list.pop_front();
        about_to_delete(folder->path);
        ++in_flight;
        ++listing;
        client.post(sftp::kOpendir, [&](sftp::PacketWriter& w) { w.str(folder->path); },
                    [&, folder](uint8_t type, sftp::PacketReader& body) {
                      if (type == sftp::kHandle && !failure) {
                        return read_on(folder, std::string(body.str()), std::make_shared<std::vector<sftp::NameEntry>>(),
                                       std::make_shared<util::ListingBudget>());
                      }
                      if (type == sftp::kHandle) close_later(client, std::string(body.str()));
                      --in_flight;
                      --listing;
                      if (failure) return;
                      const uint32_t code = type == sftp::kStatus ? body.u32() : sftp::kFailure;
                      fail(Error(failed_text("SFTP readdir failed", folder->path, code)));
                    });
      } else {
        break;
      }
    }
  };

  ForgetOnThrow forget(client);
  timed(step, [&] {
    framed("SFTP delete failed", [&] {
      add_folder(path, nullptr);
      while (true) {
        launch();
        if (in_flight == 0) break;
        client.pump();
      }
    });
  });
  if (failure) throw *failure;
  if (!top_gone) throw Error("SFTP delete failed: " + path + ": the walk ended before the folder was removed");
}

void SftpSession::rename_no_replace(const std::string& from, const std::string& to) {
  const std::string step = "renaming " + from;
  Operation op = begin(step);
  // SFTP version 3 renames never replace an existing target.
  timed(step, [&] { framed("Rename without replacement failed", [&] { op->rename(from, to); }); });
}

namespace {

// While a transfer runs, the connection's own waits look at its cancel flag;
// a transfer stopped with requests still unanswered gives the connection up,
// so that the next operation starts on a fresh one instead of behind them.
class TransferScope {
 public:
  TransferScope(ssh::Connection& connection, sftp::Client& client, const std::atomic<bool>* cancel)
      : connection_(connection), cancel_(cancel), exceptions_(std::uncaught_exceptions()) {
    connection_.set_cancel(cancel);
    add(client);
  }
  void add(sftp::Client& client) {
    client.set_cancel(cancel_);
    clients_.push_back(&client);
  }
  ~TransferScope() {
    connection_.set_cancel(nullptr);
    for (sftp::Client* c : clients_) c->set_cancel(nullptr);
    if (std::uncaught_exceptions() > exceptions_) {
      for (sftp::Client* c : clients_) {
        if (c->requests_pending()) connection_.abandon();
      }
    }
  }

 private:
  ssh::Connection& connection_;
  const std::atomic<bool>* cancel_;
  std::vector<sftp::Client*> clients_;
  int exceptions_;
};

// Large uploads to an OpenSSH server spread their writes over this many
// channels: the server gives each channel a 2 MiB window, which caps one
// channel at 2 MiB per round trip. OpenSSH's SFTP server (known by the banner
// and its own protocol extensions) writes every handle straight into the
// file, so several handles on one file are safe there; other servers get one
// channel.
constexpr size_t kUploadLanes = 2;
constexpr uint64_t kLanesFrom = 16 * 1024 * 1024;

}  // namespace

namespace {

// The attributes of what lies at `path` (links not followed), or nothing
// when there is nothing there.
std::optional<sftp::Attrs> lstat_if_any(sftp::Client& client, const std::string& path) {
  try {
    return client.lstat(path);
  } catch (const sftp::StatusError& e) {
    if (e.code() == sftp::kNoSuchFile || e.code() == sftp::kNoSuchPath) return std::nullopt;
    throw;
  }
}

bool is_regular(const std::optional<sftp::Attrs>& a) {
  return a && a->permissions && (*a->permissions & sftp::kTypeMask) == sftp::kTypeRegular;
}

[[noreturn]] void refuse_existing(const std::string& path) { throw Error("Destination already exists: " + path); }

// An in-place write given up before its first byte: the file is as it was.
class NothingWritten : public Error {
 public:
  using Error::Error;
};

// Renames a complete staging file onto the destination. With the replace
// allowance the rename replaces in one step where the server offers
// posix-rename; otherwise a version 3 rename, which never replaces, after a
// last look at the destination. `only_copy` is set once the old file is
// being removed (a server without posix-rename): from then on the staging
// file holds the only copy.
void publish_upload(sftp::Client& client, const std::string& staging, const std::string& remote_path,
                    bool may_replace, bool& only_copy) {
  if (may_replace && client.has_extension("posix-rename@openssh.com")) {
    client.posix_rename(staging, remote_path);
    return;
  }
  if (!may_replace && lstat_if_any(client, remote_path)) refuse_existing(remote_path);
  try {
    client.rename(staging, remote_path);
    return;
  } catch (const sftp::StatusError&) {
    if (!lstat_if_any(client, remote_path)) throw;
    if (!may_replace) refuse_existing(remote_path);
    // A server without posix-rename: the old file goes first, but only
    // while the new one is there to take its place.
    if (!is_regular(lstat_if_any(client, staging))) throw;
  }
  only_copy = true;
  client.remove(remote_path);
  client.rename(staging, remote_path);
}

bool is_link(const std::optional<sftp::Attrs>& a) {
  return a && a->permissions && (*a->permissions & sftp::kTypeMask) == sftp::kTypeLink;
}

// Whether another account may replace names in a folder with these
// attributes. The login is known by the owner of the files it creates: the
// session's own record, else asked of the upload's new staging file
// (`handle`). A server that does not tell counts as one where others may.
bool others_may_write_in(sftp::Client& client, const sftp::Attrs& folder, const std::string& handle,
                         std::optional<uint32_t>& login) {
  if (!login) {
    try {
      login = client.fstat(handle).uid;
    } catch (const sftp::StatusError&) {
      return true;
    }
  }
  return sftp_staging::others_may_write(folder, login);
}

// The last look at a destination a staging file was renamed onto: it must
// be the file written (`wrote`, `written` bytes), else the upload fails
// and says what is there instead.
void check_published(sftp::Client& client, const std::string& path, const std::optional<sftp::Attrs>& wrote,
                     uint64_t written) {
  const std::string why = sftp_staging::unlike_written(
      framed("Finish SFTP upload", [&] { return lstat_if_any(client, path); }), wrote, written);
  if (!why.empty()) throw Error(sftp_staging::replaced_text(path, why, false));
}

// The folders on the way to an upload's destination, from the login's home
// (or the root, for a folder not below it) down to the destination's
// folder, each as its own entry shows it (links not followed) along the
// folder's real path: an account that may rename what one of them holds
// can swap the next one for its own between any two requests.
class FolderPath {
 public:
  // Posts in `flight` what the look needs: the home where it is not known
  // yet, the folder's real path, and the entry of each folder of the way as
  // it is given.
  FolderPath(Flight& flight, const std::string& folder, const std::optional<std::string>& home)
      : given_(folder.empty() ? "." : folder), home_(home) {
    if (!home_) flight.real_path(".", home_);
    flight.real_path(given_, real_);
    if (given_.front() == '/') post_looks(flight, given_);
  }
  // Once the flight is in: a folder given through a link (or relative) is
  // looked at along its real path, in one more flight.
  void settle(sftp::Client& client) {
    const std::string path = real_ ? *real_ : given_;
    if (path.empty() || path.front() != '/') {
      ways_.clear();
      return;
    }
    if (ways_.empty() || ways_.back().path != folders_of(path).back()) {
      Flight again(client);
      post_looks(again, path);
      again.wait();
    }
    // From the home down where the folder is in it.
    if (home_ && !home_->empty() && home_->front() == '/') {
      for (size_t i = 0; i < ways_.size(); ++i) {
        if (ways_[i].path == *home_) top_ = i;
      }
    }
  }
  const std::optional<std::string>& home() const { return home_; }
  // The destination's folder as its entry shows it; none where the server
  // does not show it.
  std::optional<sftp::Attrs> folder() const {
    if (ways_.empty() || ways_.back().failed) return std::nullopt;
    return ways_.back().attrs;
  }
  // The nearest folder above the destination's whose content an account
  // other than `login` (and the owner of the folder below it on the way)
  // may rename, and whether it is one that shows nothing; none where no
  // such folder is on the way (the home's own entry, or the root's, counts
  // only where it is shown).
  std::optional<std::pair<std::string, bool>> above(std::optional<uint32_t> login) const {
    if (ways_.empty()) return std::make_pair(given_, true);
    for (size_t i = ways_.size() - 1; i-- > top_;) {
      const Way& holder = ways_[i];
      const Way& below = ways_[i + 1];
      if (!holder.attrs) {
        if (i == top_) continue;
        return std::make_pair(holder.path, true);
      }
      const std::optional<uint32_t> below_owner = below.attrs ? below.attrs->uid : std::nullopt;
      if (sftp_staging::others_may_rename_in(*holder.attrs, login, below_owner)) {
        return std::make_pair(holder.path, false);
      }
    }
    return std::nullopt;
  }

 private:
  struct Way {
    std::string path;
    std::optional<sftp::Attrs> attrs;
    std::optional<uint32_t> failed;
  };
  // "/" and every folder on the way down to the absolute `path`.
  static std::vector<std::string> folders_of(const std::string& path) {
    std::vector<std::string> folders{"/"};
    for (size_t start = 1; start < path.size();) {
      size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      if (slash > start) folders.push_back(transfer::remote_child(folders.back(), path.substr(start, slash - start)));
      start = slash + 1;
    }
    return folders;
  }
  // LSTAT of each of them.
  void post_looks(Flight& flight, const std::string& path) {
    ways_.clear();
    top_ = 0;
    const std::vector<std::string> folders = folders_of(path);
    // (The handlers keep references into the list: it is not resized after.)
    ways_.resize(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
      ways_[i].path = folders[i];
      flight.stat(sftp::kLstat, ways_[i].path, ways_[i].attrs, ways_[i].failed);
    }
  }

  std::string given_;
  std::optional<std::string> home_, real_;
  std::vector<Way> ways_;
  size_t top_ = 0;
};

using sftp_staging::exposes;
constexpr uint32_t kPrivateStaging = sftp_staging::kPrivate;
constexpr uint32_t kNewFile = sftp_staging::kNewFile;

}  // namespace

bool sftp_staging::exposes(const sftp::Attrs& staging, const sftp::Attrs& old) {
  const uint32_t mode = staging.permissions.value_or(0777);
  const bool old_public = old.permissions && (*old.permissions & 0004);
  return (mode & 0077) != 0 && !old_public;
}

bool sftp_staging::same_owner(const sftp::Attrs& staging, const sftp::Attrs& old) {
  return !old.uid || !old.gid || (staging.uid == old.uid && staging.gid == old.gid);
}

bool sftp_staging::others_may_rename_in(const sftp::Attrs& folder, std::optional<uint32_t> login,
                                        std::optional<uint32_t> below) {
  if (!folder.permissions || !folder.uid) return true;
  const uint32_t mode = *folder.permissions;
  if ((mode & sftp::kTypeMask) != sftp::kTypeDirectory) return true;
  if ((mode & 0022) && !(mode & 01000)) return true;
  return *folder.uid != 0 && folder.uid != login && folder.uid != below;
}

bool sftp_staging::others_may_write(const sftp::Attrs& folder, std::optional<uint32_t> login) {
  if (!folder.permissions || !folder.uid || !login) return true;
  const uint32_t mode = *folder.permissions;
  if ((mode & sftp::kTypeMask) != sftp::kTypeDirectory) return true;
  if ((mode & 0022) && !(mode & 01000)) return true;
  return *folder.uid != *login && (*folder.uid != 0 || !(mode & 0022));
}

namespace {

std::string octal_mode(uint32_t mode) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

}  // namespace

std::string sftp_staging::unlike_written(const std::optional<sftp::Attrs>& found,
                                         const std::optional<sftp::Attrs>& written, uint64_t size) {
  if (!found) return "gone";
  if (found->permissions) {
    const uint32_t type = *found->permissions & sftp::kTypeMask;
    if (type == sftp::kTypeLink) return "a link";
    if (type != sftp::kTypeRegular) return "not a regular file";
  }
  if (written && written->uid && found->uid && *written->uid != *found->uid) {
    return "owned by uid " + std::to_string(*found->uid) + ", not " + std::to_string(*written->uid);
  }
  if (written && written->gid && found->gid && *written->gid != *found->gid) {
    return "of group " + std::to_string(*found->gid) + ", not " + std::to_string(*written->gid);
  }
  // (A name that shows no size is taken at its handle's word.)
  const std::optional<uint64_t> held = found->size ? found->size : written ? written->size : std::nullopt;
  if (held && *held != size) return std::to_string(*held) + " bytes, not " + std::to_string(size);
  if (written && written->permissions && found->permissions &&
      (*written->permissions & 07777) != (*found->permissions & 07777)) {
    return "mode " + octal_mode(*found->permissions) + ", not " + octal_mode(*written->permissions);
  }
  return {};
}

std::string sftp_staging::changed_text(const std::string& staging, const std::string& path, const std::string& why) {
  return "The staging file " + staging + " was not what this login wrote when looked at after its data (" + why +
         "): it was not renamed onto " + path + ", which keeps its old content" +
         (why == "gone" ? "" : "; " + staging + " is left where it is");
}

std::string sftp_staging::short_text(const std::string& staging, const std::string& path, uint64_t held,
                                     uint64_t sent, bool fresh) {
  return transfer::short_write_text(held, sent) + " of its staging file " + staging + ", which was not renamed onto " +
         path + (fresh ? ", which was not made" : ", which keeps its old content");
}

std::string sftp_staging::replaced_text(const std::string& path, const std::string& why, bool in_place) {
  return std::string(in_place ? "After its data was written into it, " : "After the rename, ") + path +
         " was not the file this login wrote (" + why +
         "): another account may have put its own file or a link in its place";
}

SftpSession::Written SftpSession::upload_with_progress_cancel(const std::string& local_path,
                                                              const std::string& remote_path,
                                                              const TransferProgressFn& progress,
                                                              const std::atomic<bool>* cancel, bool may_replace,
                                                              std::shared_ptr<const HeldFolder> source_folder) {
  const std::string step = "upload to " + remote_path;
  const std::string staging = transfer::upload_staging_path(remote_path);
  bool only_copy = false;
  // The staging file as its own handle showed it once every byte was in,
  // and the bytes written: what its name, and then the destination's, must
  // hold.
  std::optional<sftp::Attrs> wrote;
  uint64_t written = 0;
  // The channels (and the connection they belong to) are let go before a
  // staging file that became the only copy is renamed on a fresh login.
  auto attempt = [&]() -> Written {
    Operation op = begin(step);
    util::UniqueFd fd = open_upload_source(local_path, source_folder.get());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Error(wrap_error("Read local file metadata failed", last_os_error_text()));
    const uint64_t total = static_cast<uint64_t>(st.st_size);
    progress(0, total);
    if (cancelled(cancel)) throw Error("Transfer cancelled");

    // What the destination holds now: refused at once without the replace
    // allowance; a replaced file's mode, owner and group go to its successor.
    // In the same flight, the folders on its way.
    std::optional<sftp::Attrs> existing;
    std::optional<FolderPath> way;
    timed(step, [&] {
      framed("SFTP stat failed", [&] {
        std::optional<uint32_t> existing_failed;
        Flight first(*op.client);
        first.stat(sftp::kLstat, remote_path, existing, existing_failed);
        way.emplace(first, transfer::remote_parent(remote_path), home_);
        first.wait();
        if (existing_failed) throw sftp::StatusError(*existing_failed);
        way->settle(*op.client);
      });
    });
    if (!home_) home_ = way->home();
    if (existing && !may_replace) refuse_existing(remote_path);
    // Whether an account other than this login may replace names on the way
    // to the destination: in its folder (judged for this login where known,
    // else for the owner of what is there) or in one above it. The folder
    // that says so, and whether it is one that shows nothing.
    const auto shared_way = [&]() -> std::optional<std::pair<std::string, bool>> {
      const std::string folder = transfer::remote_parent(remote_path);
      const std::optional<sftp::Attrs> own = way->folder();
      if (!own) return std::make_pair(folder, true);
      // Its bits (or kind) alone, then its owner: another account's, or
      // (before this session has seen which owner its files get) one that
      // does not own what is there either, so that nothing tells.
      if (sftp_staging::others_may_rename_in(*own, own->uid, std::nullopt)) return std::make_pair(folder, false);
      if (sftp_staging::others_may_rename_in(*own, login_uid_, std::nullopt)) {
        if (login_uid_) return std::make_pair(folder, false);
        if (!existing || existing->uid != own->uid) return std::make_pair(folder, true);
      }
      // (Until then the folder's owner stands for this login above it too.)
      return way->above(login_uid_ ? login_uid_ : own->uid);
    };
    // Where a new file made from the local file must be private from its
    // first byte (transfer::private_new_file): the folder that says so.
    const auto private_place = [&]() -> std::optional<transfer::SharedFolder> {
      std::optional<transfer::SharedFolder> way_shared;
      if (const auto shared = shared_way()) way_shared = transfer::SharedFolder{shared->first, shared->second};
      std::optional<transfer::FolderEntry> own;
      if (const std::optional<sftp::Attrs> attrs = way->folder(); attrs && attrs->permissions && attrs->uid) {
        using Owner = transfer::FolderOwner;
        const Owner owner = *attrs->uid == 0 ? Owner::Root
                            : !login_uid_    ? Owner::Unknown
                            : attrs->uid == login_uid_ ? Owner::Login
                                                       : Owner::Other;
        own = transfer::FolderEntry{*attrs->permissions & 07777, owner, false};
      }
      return transfer::private_new_file(st.st_mode, share_private_, transfer::remote_parent(remote_path), own,
                                        way_shared);
    };

    // The lanes' channels outlive the scope, which looks at them when it ends.
    std::vector<Operation> more;
    TransferScope scope(*connection_, *op.client, cancel);
    auto source = [&](char* buf, size_t max) -> size_t {
      for (;;) {
        ssize_t n = ::read(fd.get(), buf, max);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) throw Error(wrap_error("Read local file failed", last_os_error_text()));
      }
    };
    auto report = [&](uint64_t done) { progress(done, total); };
    // Why the opened file is not the one looked at before (or, after a
    // truncating open, not the one first opened); empty when it is.
    const auto unlike_seen = [](const sftp::Attrs& opened, const sftp::Attrs& seen, bool content) -> std::string {
      if (opened.uid != seen.uid || opened.gid != seen.gid) return "another owner or group";
      if (content && (opened.size != seen.size || opened.mtime != seen.mtime)) return "other content";
      if (opened.permissions != seen.permissions) return "another mode";
      return {};
    };
    // Straight into the existing file (through a link to it): what it had
    // (owner, group, mode, links) stays as it was. Where another account may
    // replace names on the way, content others may not read goes only into
    // this login's own file. The file opened must be the one looked at
    // before, and is emptied only then (seen empty through its handle);
    // from there on a failure leaves it partly overwritten, and says so.
    // Once written, it must hold just the bytes written, and its name must
    // still hold it.
    auto write_in_place = [&] {
      if (is_regular(existing) && !(*existing->permissions & 0004)) {
        if (const auto shared = shared_way()) {
          std::string why;
          if (!login_uid_) {
            why = "the server does not show whose file " + remote_path + " is";
          } else if (existing->uid != login_uid_) {
            why = remote_path + " is owned by uid " + (existing->uid ? std::to_string(*existing->uid) : "(none)") +
                  ", not by this login";
          }
          if (!why.empty()) {
            throw transfer::shared_folder_refusal(remote_path, {shared->first, shared->second}, why);
          }
        }
      }
      if (::lseek(fd.get(), 0, SEEK_SET) != 0) throw Error(wrap_error("Read local file failed", last_os_error_text()));
      std::string handle = framed("SFTP open failed", [&] {
        return op->open(remote_path, sftp::kOpenWrite, sftp::Attrs{});
      });
      std::optional<sftp::Attrs> opened;
      try {
        opened = op->fstat(handle);
      } catch (const sftp::StatusError&) {
      }
      const auto replaced_before = [&](const std::string& why) {
        op->close(handle);
        return NothingWritten(remote_path + " was replaced before its data (" + why + "): nothing was written into it");
      };
      if (opened && is_regular(existing)) {
        if (const std::string why = unlike_seen(*opened, *existing, true); !why.empty()) throw replaced_before(why);
      }
      // Set where the file could not be emptied: nothing is written.
      std::string not_emptied;
      // The file as its handle shows it once written, the close, and its
      // name (through a link, the file it leads to).
      std::optional<sftp::Attrs> kept, now;
      std::optional<uint32_t> kept_failed, now_failed;
      try {
        timed(step, [&] {
          framed("SFTP write failed", [&] {
            // The size cut through the handle, and the file looked at
            // through it in the same flight.
            uint32_t cut = sftp::kOk;
            std::optional<sftp::Attrs> cut_to;
            std::optional<uint32_t> cut_failed;
            {
              sftp::Attrs empty;
              empty.size = 0;
              Flight emptying(*op.client);
              emptying.status(sftp::kFsetstat, [&](sftp::PacketWriter& w) { w.str(handle).attrs(empty); }, cut);
              emptying.stat(sftp::kFstat, handle, cut_to, cut_failed);
              emptying.wait();
            }
            if (cut != sftp::kOk || (cut_to && cut_to->size.value_or(0) != 0)) {
              // A server that cuts files only as it opens them (or answers
              // the cut without making it): opened again by name,
              // truncating, and looked at through the new handle.
              op->close(handle);
              handle = op->open(remote_path, sftp::kOpenWrite | sftp::kOpenTruncate, sftp::Attrs{});
              std::optional<sftp::Attrs> reopened;
              try {
                reopened = op->fstat(handle);
              } catch (const sftp::StatusError&) {
              }
              if (reopened && opened) {
                if (const std::string why = unlike_seen(*reopened, *opened, false); !why.empty()) {
                  throw replaced_before(why);
                }
              }
              if (reopened && reopened->size.value_or(0) != 0) {
                op->close(handle);
                not_emptied = "The server did not empty " + remote_path + " for its data (it still holds " +
                              std::to_string(*reopened->size) + " bytes): nothing was written into it";
                return;
              }
            }
            written = sftp::Client::write_file({{op.client, handle}}, source, report);
          });
          if (!not_emptied.empty()) return;
          uint32_t closed = sftp::kOk;
          {
            Flight finish(*op.client);
            finish.stat(sftp::kFstat, handle, kept, kept_failed);
            finish.status(sftp::kClose, [&](sftp::PacketWriter& w) { w.str(handle); }, closed);
            finish.stat(is_link(existing) ? sftp::kStat : sftp::kLstat, remote_path, now, now_failed);
            framed("Finish SFTP upload", [&] { finish.wait(); });
          }
          if (closed != sftp::kOk) throw Error(wrap_error("Finish SFTP upload", sftp::StatusError(closed).text()));
          // More than was written: the old content's tail is still there.
          if (kept && kept->size && *kept->size > written) {
            throw Error("the server did not empty " + remote_path + " before its data: it holds " +
                        std::to_string(*kept->size) + " bytes after the " + std::to_string(written) +
                        " written into it");
          }
          // Less: the server kept only part of what was sent.
          if (kept && kept->size && *kept->size < written) {
            throw Error(transfer::short_write_text(*kept->size, written) + " of " + remote_path);
          }
        });
      } catch (const NothingWritten&) {
        throw;
      } catch (const Error& e) {
        throw transfer::partly_overwritten(e.text(), remote_path);
      }
      if (!not_emptied.empty()) throw Error(not_emptied);
      if (now_failed) throw Error(wrap_error("Finish SFTP upload", sftp::StatusError(*now_failed).text()));
      const std::string why = sftp_staging::unlike_written(now, opened, written);
      if (!why.empty()) throw Error(sftp_staging::replaced_text(remote_path, why, true));
      return Written::InPlace;
    };
    const bool replacing = may_replace && (is_regular(existing) || is_link(existing));
    const bool replaces_file = may_replace && is_regular(existing);
    if (may_replace && is_link(existing)) {
      // A link another account may have put there leads wherever it wants.
      if (const auto shared = shared_way()) {
        throw transfer::shared_folder_refusal(remote_path, {shared->first, shared->second}, remote_path + " is a link");
      }
      return timed(step, write_in_place);
    }
    // Gives a staging file up for the bytes to go into the existing file.
    auto instead_in_place = [&](const std::string& handle) {
      framed("SFTP create failed", [&] {
        if (!handle.empty()) op->close(handle);
        op->remove(staging);
      });
      return write_in_place();
    };
    // Set once the staging name no longer holds this login's file: it is
    // left where it is.
    bool leave_staging = false;
    return timed(step, [&] {
      // A large file may go over a second channel, which opens the staging
      // file by its name: only where no other account may replace that name,
      // in its folder or by swapping a folder above it.
      const bool lanes_possible =
          total >= kLanesFrom && connection_->server_is_openssh() && op->has_extension("posix-rename@openssh.com");
      // A new file made from a private file where another account may
      // replace names on the way (or nothing shows who may): created without
      // permissions for its group and others, and kept so. (The folder that
      // says so, and whether it shows nothing.)
      std::optional<transfer::SharedFolder> private_way;
      if (!existing) private_way = private_place();
      const auto create = [&](uint32_t mode) {
        return op->open(staging, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenExclusive, permissions(mode));
      };
      std::string handle;
      try {
        handle = create(replaces_file || private_way ? kPrivateStaging : kNewFile);
      } catch (const sftp::StatusError& e) {
        // No file may be made in the folder, but the one there may be written.
        if (!replacing || e.code() != sftp::kPermissionDenied) throw Error(wrap_error("SFTP create failed", e.text()));
        return write_in_place();
      }
      // Everything the staging file gets besides its name goes through this
      // handle: another account that may write the folder can put its own
      // file or a link under the name at any moment.
      uint32_t made_mode = kNewFile;
      try {
        if (private_way) {
          // Looked at through its handle: its owner is this login, which may
          // show that the way is its own after all (a fresh session judges
          // its folder by the folder's owner until then).
          const bool knew = login_uid_.has_value();
          std::optional<sftp::Attrs> made;
          try {
            made = op->fstat(handle);
          } catch (const sftp::StatusError&) {
          }
          if (made && made->uid && !login_uid_) login_uid_ = made->uid;
          if (!knew && login_uid_ && !private_place()) {
            // Made again as the server makes new files: no other account may
            // replace names on its way.
            framed("SFTP create failed", [&] {
              op->close(handle);
              handle.clear();
              op->remove(staging);
              handle = create(kNewFile);
            });
            private_way.reset();
          } else if (!made || !made->permissions || (*made->permissions & 077) != 0) {
            op->close(handle);
            throw transfer::private_new_file_refusal(remote_path, *private_way,
                                                     "the server would not make a new file private there");
          }
        }
        if (replaces_file) {
          // A server that did not make the file private, or an owner or
          // group it may not be given: the bytes go into the old file.
          sftp::Attrs made;
          try {
            made = op->fstat(handle);
          } catch (const sftp::StatusError&) {
            return instead_in_place(handle);
          }
          if (made.uid) login_uid_ = made.uid;
          made_mode = made.permissions.value_or(kPrivateStaging) & 07777;
          if (exposes(made, *existing)) return instead_in_place(handle);
          if (!sftp_staging::same_owner(made, *existing)) {
            sftp::Attrs owner;
            owner.uid = existing->uid;
            owner.gid = existing->gid;
            try {
              op->fsetstat(handle, owner);
            } catch (const sftp::StatusError&) {
              return instead_in_place(handle);
            }
          }
        }
        std::vector<sftp::Client::Lane> lanes{{op.client, handle}};
        // (The folder, and those above it, as looked at with the
        // destination; this login is known once its staging file is.)
        const std::optional<sftp::Attrs> folder = way->folder();
        if (lanes_possible && !private_way && folder && !others_may_write_in(*op.client, *folder, handle, login_uid_) &&
            !way->above(login_uid_)) {
          while (lanes.size() < kUploadLanes) {
            try {
              Operation lane = open_operation();
              std::string h = lane->open(staging, sftp::kOpenWrite, sftp::Attrs{});
              scope.add(*lane.client);
              lanes.push_back({lane.client, std::move(h)});
              more.push_back(std::move(lane));
            } catch (const ssh::RemoteFailure&) {
              break;  // the channels there are carry it
            }
          }
        }
        written = framed("SFTP write failed", [&] { return sftp::Client::write_file(lanes, source, report); });
        for (auto it = lanes.rbegin(); it + 1 != lanes.rend(); ++it) {
          framed("Finish SFTP upload", [&] { it->client->close(it->handle); });
        }
        // A cancel that came with the last bytes still keeps the destination.
        if (cancelled(cancel)) throw ssh::Cancelled();
        // In one flight: the old mode now that every byte is in, the file
        // as its handle shows it then, its close, and a look at its name.
        uint32_t mode_code = sftp::kOk, closed = sftp::kOk;
        std::optional<sftp::Attrs> at_name;
        std::optional<uint32_t> wrote_failed, at_name_failed;
        {
          Flight finish(*op.client);
          if (replaces_file && existing->permissions && (*existing->permissions & 07777) != made_mode) {
            finish.status(
                sftp::kFsetstat,
                [&](sftp::PacketWriter& w) { w.str(handle).attrs(permissions(*existing->permissions & 07777)); },
                mode_code);
          }
          finish.stat(sftp::kFstat, handle, wrote, wrote_failed);
          finish.status(sftp::kClose, [&](sftp::PacketWriter& w) { w.str(handle); }, closed);
          finish.stat(sftp::kLstat, staging, at_name, at_name_failed);
          framed("Finish SFTP upload", [&] { finish.wait(); });
        }
        if (closed != sftp::kOk) throw Error(wrap_error("Finish SFTP upload", sftp::StatusError(closed).text()));
        // A new file's owner, through its own handle, is this login.
        if (!replaces_file && !login_uid_ && wrote && wrote->uid) login_uid_ = wrote->uid;
        if (cancelled(cancel)) throw ssh::Cancelled();
        if (at_name_failed) {
          throw Error(wrap_error("Finish SFTP upload", sftp::StatusError(*at_name_failed).text()));
        }
        // What the server holds of what was sent, as the staging file's own
        // handle shows it: one kept short is removed, never renamed.
        if (wrote && wrote->size && *wrote->size != written) {
          throw Error(wrap_error("Finish SFTP upload", sftp_staging::short_text(staging, remote_path, *wrote->size,
                                                                                written, !existing)));
        }
        // The name must still hold this file when it is renamed.
        const std::string why = sftp_staging::unlike_written(at_name, wrote, written);
        if (!why.empty()) {
          leave_staging = true;
          throw Error(sftp_staging::changed_text(staging, remote_path, why));
        }
        // A server that refuses the old mode leaves no staging file that
        // could stand in for the old one.
        if (mode_code != sftp::kOk) return instead_in_place(std::string());
        if (may_replace && op->has_extension("posix-rename@openssh.com")) {
          // The rename, and the destination looked at in its flight.
          uint32_t renamed = sftp::kOk;
          std::optional<sftp::Attrs> after;
          std::optional<uint32_t> after_failed;
          {
            Flight publish(*op.client);
            publish.status(
                sftp::kExtended,
                [&](sftp::PacketWriter& w) { w.str("posix-rename@openssh.com").str(staging).str(remote_path); },
                renamed);
            publish.stat(sftp::kLstat, remote_path, after, after_failed);
            framed("Finish SFTP upload", [&] { publish.wait(); });
          }
          if (renamed != sftp::kOk) throw Error(wrap_error("Finish SFTP upload", sftp::StatusError(renamed).text()));
          leave_staging = true;
          // A look that does not show the file written is made once more,
          // now that the rename is answered.
          if (after_failed || !sftp_staging::unlike_written(after, wrote, written).empty()) {
            check_published(*op.client, remote_path, wrote, written);
          }
          return Written::Staged;
        }
        framed("Finish SFTP upload", [&] { publish_upload(*op.client, staging, remote_path, may_replace, only_copy); });
        only_copy = false;
        leave_staging = true;
        check_published(*op.client, remote_path, wrote, written);
        return Written::Staged;
      } catch (...) {
        if (!only_copy && !leave_staging) discard_upload(staging, cancel);
        throw;
      }
    });
  };
  try {
    return attempt();
  } catch (const Error& e) {
    if (only_copy) return keep_only_copy(staging, remote_path, e.text(), wrote, written);
    // A staging file that a lost connection kept from being removed: the
    // session logs in again for it before the failure is reported, and
    // names it where it cannot (a server that left a request unanswered is
    // not waited on again).
    const auto left = std::find(stale_uploads_.begin(), stale_uploads_.end(), staging);
    if (left == stale_uploads_.end() || cancelled(cancel)) throw;
    if (e.text().find(" did not answer within ") == std::string::npos) {
      stale_uploads_.erase(left);
      if (remove_left_staging(staging)) throw;
      stale_uploads_.push_back(staging);
    }
    throw Error(e.text() + transfer::staging_left_text(staging));
  }
}

bool SftpSession::remove_left_staging(const std::string& staging) noexcept {
  const std::atomic<bool>* before = cancel_;
  set_cancel(nullptr);
  bool removed = false;
  try {
    Operation op = begin("removing " + staging);
    timed("removing " + staging, [&] {
      try {
        op->remove(staging);
      } catch (const sftp::StatusError& e) {
        // Nothing there to remove.
        if (e.code() != sftp::kNoSuchFile && e.code() != sftp::kNoSuchPath) throw;
      }
    });
    removed = true;
  } catch (const std::exception&) {
  }
  set_cancel(before);
  return removed;
}

SftpSession::Written SftpSession::keep_only_copy(const std::string& staging, const std::string& remote_path,
                                                 const std::string& cause, const std::optional<sftp::Attrs>& wrote,
                                                 uint64_t written) {
  const std::atomic<bool>* before = cancel_;
  set_cancel(nullptr);
  bool renamed = false;
  // Why the destination is not the file written, once renamed.
  std::string why;
  try {
    // A connection lost under the rename is logged in again here.
    Operation op = begin("renaming " + staging);
    timed("renaming " + staging, [&] {
      const bool staged = is_regular(lstat_if_any(*op.client, staging));
      const bool there = lstat_if_any(*op.client, remote_path).has_value();
      // Gone from its own name and at the destination's: the rename was done.
      renamed = !staged && there;
      if (staged && !there) {
        op->rename(staging, remote_path);
        renamed = true;
      }
      if (renamed) why = sftp_staging::unlike_written(lstat_if_any(*op.client, remote_path), wrote, written);
    });
  } catch (const std::exception&) {
  }
  set_cancel(before);
  if (!why.empty()) throw Error(sftp_staging::replaced_text(remote_path, why, false));
  if (renamed) return Written::Staged;
  throw transfer::new_content_kept(cause, staging);
}

void SftpSession::discard_upload(const std::string& staging, const std::atomic<bool>* cancel) noexcept {
  bool removed = false;
  // A connection given up after a time-out is not waited on again.
  if (connection_->usable()) {
    util::DeadlineFlag deadline(transfer::kDiscardWithin);
    connection_->set_cancel(deadline.get());
    try {
      // A channel of its own: the upload's channels may still hold megabytes
      // of writes that the server takes in order.
      Operation op = open_operation();
      op->set_cancel(deadline.get());
      op->remove(staging);
      removed = true;
    } catch (const std::exception&) {
    }
    connection_->set_cancel(cancel);
  }
  // Left for the next operation on this session to remove.
  if (!removed) stale_uploads_.push_back(staging);
}

void SftpSession::remove_stale_uploads(net::sftp::Client& client) {
  for (const auto& path : std::exchange(stale_uploads_, {})) {
    try {
      client.remove(path);
    } catch (const ssh::RemoteFailure&) {
      // Gone already, or not ours to remove any more.
    }
  }
}

void SftpSession::download_with_progress_cancel(const std::string& remote_path, const std::string& local_path,
                                                const TransferProgressFn& progress, const std::atomic<bool>* cancel,
                                                bool may_replace, std::shared_ptr<const HeldFolder> folder) {
  const std::string step = "download of " + remote_path;
  Operation op = begin(step);
  TransferScope scope(*connection_, *op.client, cancel);
  timed(step, [&] {
    sftp::Attrs attrs = framed("SFTP stat failed", [&] { return op->stat(remote_path); });
    const uint64_t total = attrs.size.value_or(0);
    progress(0, total);
    std::string handle = framed(
        "SFTP open failed", [&] { return op->open(remote_path, sftp::kOpenRead, permissions(0644)); });

    StagedDownload staged =
        StagedDownload::create_in(folder, local_path, may_replace, inspect_in(folder.get(), local_path));
    util::UniqueFd out = staged.writer();
    auto report = [&](uint64_t done) { progress(done, total); };
    uint64_t handed_to_disk = 0, furthest = 0;
    uint64_t received = 0;
    auto sink = [&](uint64_t offset, const char* data, size_t size) {
      // More than the attributes announced: stop at once, as the size check
      // would.
      received += size;
      if (attrs.size && (received > *attrs.size || offset + size > *attrs.size)) {
        throw Error("Incomplete download: received " + std::to_string(received) + " bytes, expected " +
                    std::to_string(*attrs.size));
      }
      if (!util::pwrite_all(out.get(), data, size, static_cast<off_t>(offset))) {
        throw Error(wrap_error("Write local file failed", last_os_error_text()));
      }
      furthest = std::max<uint64_t>(furthest, offset + size);
      if (furthest - handed_to_disk >= kWritebackStep) {
        platform::start_writeback(out.get(), handed_to_disk, furthest - handed_to_disk);
        handed_to_disk = furthest;
      }
    };
    uint64_t done = framed("SFTP read failed", [&] { return op->read_file(handle, sink, report); });
    if (!op.own) close_later(*op.client, handle);
    if (out.close() != 0) throw Error(wrap_error("Flush local file failed", last_os_error_text()));
    if (cancelled(cancel)) throw Error("Transfer cancelled");
    staged.publish(attrs.size);
  });
}

}  // namespace quarn::services
