/*
 * Runs a private OpenSSH server for each test and sets up the accounts, groups, keys and passwords
 * the tests log in with. Accounts are made on first use behind call_once, and behind a file lock
 * across test programs running at once; passwords are kept in root-only files so later programs
 * reuse them. SshdServer's constructor fetches the test account and client keys and writes
 * authorized_keys, then start() makes host keys and retries launch() on fresh ports. launch()
 * writes sshd_config, forks sshd and polls until it answers. pause(), resume() and stop() act on
 * the server and its descendants, found through /proc.
 */
#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/random.h"

namespace quarn::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserName = "quarn-sftp";
constexpr const char* kPeerUserName = "quarn-sftp-peer";
constexpr const char* kMemberGroup = "quarn-sftp-web";
constexpr const char* kOtherGroup = "quarn-sftp-other";
constexpr const char* kUserLock = "/var/tmp/quarn-sftp-test-user.lock";
constexpr const char* kUserSecret = "/var/tmp/quarn-sftp-test-user.pw";

// Wraps in single quotes and turns each embedded quote into '\'' (close, escaped quote, reopen),
// so "it's" becomes 'it'\''s' and the shell sees one literal word.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Test programs running at once create the accounts one at a time.
class AccountLock {
 public:
  // flock blocks until no other process holds the lock; the lock goes with this descriptor, so the
  // destructor's unlock and close release it.
  AccountLock() : fd_(open(kUserLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock the SFTP test accounts");
  }
  ~AccountLock() {
    flock(fd_, LOCK_UN);
    close(fd_);
  }
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;

 private:
  int fd_;
};

// True only if a loopback connect succeeds and the first 7 bytes read are the SSH version prefix;
// MSG_WAITALL with a 5 s receive timeout waits for all 7 bytes instead of taking a partial read.
bool banner_ready(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8] = {};
    ok = recv(fd, buf, 7, MSG_WAITALL) == 7 && std::string(buf, 7) == "SSH-2.0";
  }
  close(fd);
  return ok;
}

// Every live process below `root` (by parent id), deepest last; zombies left
// out.
std::vector<pid_t> descendants(pid_t root) {
  // Read as a snapshot first, then walked breadth-first: root 10 with children 11 and 12, and 13
  // under 11, gives [10, 11, 12, 13], and the root is dropped at the end.
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, ppid
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      // Non-numeric entries such as "." or "self" parse as 0 and are skipped.
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      std::getline(stat, line);
      // The command name in parentheses may itself hold spaces or ')', so the last ')' marks its
      // end; a process gone since readdir gives an empty line and is skipped.
      size_t close_paren = line.rfind(')');
      if (close_paren == std::string::npos) continue;
      // Skips ") " so the stream starts at the state letter, followed by the parent id.
      std::istringstream rest(line.substr(close_paren + 2));
      char state;
      pid_t ppid;
      rest >> state >> ppid;
      // Zombies are left out so that stop() can end its loop while the stopped server still has
      // unreaped children.
      if (state != 'Z') all.emplace_back(pid, ppid);
    }
    closedir(d);
  }
  std::vector<pid_t> out{root};
  for (size_t i = 0; i < out.size(); ++i) {
    for (auto [pid, ppid] : all)
      if (ppid == out[i]) out.push_back(pid);
  }
  // Every pid listed after the root has a live parent somewhere in the list.
  out.erase(out.begin());
  return out;
}

}  // namespace

std::string run_shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  // status is the raw wait status, so a command that exits with 1 is reported as 256.
  if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
  return out;
}

namespace {

bool running_as_root() { return ::geteuid() == 0; }

// Not root: the server runs as the current account, the only one it can log in.
SftpTestUser current_account() {
  passwd* pw = getpwuid(::geteuid());
  if (!pw) throw std::runtime_error("the current account has no name");
  // No password, and the ed25519 client key to log in with.
  return SftpTestUser{pw->pw_name, "", pw->pw_uid, pw->pw_gid, client_keys().ed25519.string()};
}

}  // namespace

std::string password_login_unavailable() {
  // An empty string means password logins work.
  if (running_as_root()) return "";
  return "password login needs root: sshd running as " + sftp_test_user().name + " cannot check passwords";
}

nlohmann::json with_test_login(nlohmann::json args) {
  const auto& user = sftp_test_user();
  args["username"] = user.name;
  args["password"] = user.password;
  // Only the non-root account carries a key, so "sshKeyPath" is added only when not running as
  // root.
  if (user.key) args["sshKeyPath"] = *user.key;
  return args;
}

namespace {

// The test account as root, with its groups: everything the account's logins
// rely on exists before the first of them, since a session keeps the groups
// it had when it logged in.
struct RootAccount {
  SftpTestUser user;
  std::pair<gid_t, gid_t> groups;
};

const RootAccount& root_account() {
  static std::once_flag once;
  static RootAccount account;
  // Runs once per program; the file lock also orders it against other test programs making the
  // same account.
  std::call_once(once, [] {
    AccountLock lock;
    auto make_group = [](const char* name) -> gid_t {
      // Checks first because groupadd fails on an existing group, and run_shell would throw on
      // that.
      if (!getgrnam(name)) run_shell(std::string("groupadd ") + name);
      struct group* g = getgrnam(name);
      if (!g) throw std::runtime_error(std::string("test group missing: ") + name);
      return g->gr_gid;
    };
    // Groups come before the account so useradd -G can name the member group.
    account.groups = std::make_pair(make_group(kMemberGroup), make_group(kOtherGroup));
    std::string password;
    {
      std::ifstream in(kUserSecret);
      std::getline(in, password);
    }
    passwd* pw = getpwnam(kUserName);
    if (!pw) {
      run_shell(std::string("useradd -M -d /nonexistent -s /usr/sbin/nologin -c 'Quarn SFTP tests' -G ") +
                kMemberGroup + " " + kUserName);
      // A newly made account has no password yet, so a stored one from before is discarded.
      password.clear();
    } else {
      bool member = false;
      if (struct group* g = getgrnam(kMemberGroup)) {
        for (char** m = g->gr_mem; m && *m && !member; ++m) member = std::string(*m) == kUserName;
      }
      // An existing account is added to the member group if it has been taken out of it.
      if (!member) run_shell(std::string("usermod -a -G ") + kMemberGroup + " " + kUserName);
    }
    if (password.empty()) {
      password = random_alnum(24);
      // chpasswd reads "name:password" from standard input; the quoting keeps the pair one word
      // for the shell.
      run_shell("echo " + shell_quote(std::string(kUserName) + ":" + password) + " | chpasswd");
      // Mode 0600 keeps the file readable only by its owner, root.
      int fd = open(kUserSecret, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      std::string line = password + "\n";
      if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot store the SFTP test password");
      }
      close(fd);
    }
    pw = getpwnam(kUserName);
    if (!pw) throw std::runtime_error("SFTP test account missing");
    account.user = SftpTestUser{kUserName, password, pw->pw_uid, pw->pw_gid, std::nullopt};
  });
  return account;
}

}  // namespace

const SftpTestUser& sftp_test_user() {
  static std::once_flag once;
  static SftpTestUser user;
  // As root the first call also makes the account and both groups.
  std::call_once(once, [] { user = running_as_root() ? root_account().user : current_account(); });
  return user;
}

std::optional<std::pair<gid_t, gid_t>> sftp_test_groups() {
  if (!running_as_root()) return std::nullopt;
  return root_account().groups;
}

std::string test_groups_unavailable() {
  if (running_as_root()) return "";
  return "groups need root: only root makes groups and gives files to them";
}

namespace {

// An FTP test login (local logins need a home that exists: /var/tmp), made
// by `make` where it is missing, with a random password kept in the
// root-only file `secret`.
SftpTestUser ftp_login(const std::string& name, const char* secret, const std::function<void()>& make) {
  // Serialized with other test programs in the same way as the SFTP account; the stored password
  // is reused only if the account already exists.
  AccountLock lock;
  std::string password;
  {
    std::ifstream in(secret);
    std::getline(in, password);
  }
  if (!getpwnam(name.c_str())) {
    make();
    password.clear();
  }
  if (password.empty()) {
    password = random_alnum(24);
    run_shell("echo " + shell_quote(name + ":" + password) + " | chpasswd");
    int fd = open(secret, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string line = password + "\n";
    if (fd < 0 || write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("cannot store the FTP test password");
    }
    close(fd);
  }
  passwd* pw = getpwnam(name.c_str());
  if (!pw) throw std::runtime_error("FTP test account missing");
  return SftpTestUser{name, password, pw->pw_uid, pw->pw_gid, std::nullopt};
}

}  // namespace

std::optional<SftpTestUser> ftp_test_user() {
  if (!running_as_root()) return std::nullopt;
  static std::once_flag once;
  static SftpTestUser user;
  std::call_once(once, [] {
    // Its group exists first (a login keeps the groups it had).
    sftp_test_groups();
    user = ftp_login("quarn-ftp", "/var/tmp/quarn-ftp-test-user.pw", [] {
      run_shell(std::string("useradd -M -d /var/tmp -s /usr/sbin/nologin -c 'Quarn FTP tests' -G ") + kMemberGroup +
                " quarn-ftp");
    });
  });
  return user;
}

std::optional<SftpTestUser> ftp_same_number_test_user() {
  if (!running_as_root()) return std::nullopt;
  static std::once_flag once;
  static SftpTestUser user;
  std::call_once(once, [] {
    user = ftp_login("quarn-ftp2", "/var/tmp/quarn-ftp2-test-user.pw", [] {
      constexpr const char* kGroup = "quarn-ftp2-team";
      // The first number free both as a user's and as a group's.
      id_t n = 2100;
      while (n < 60000 && (getpwuid(n) || getgrgid(n))) ++n;
      if (!getgrnam(kGroup)) run_shell("groupadd -g " + std::to_string(n) + " " + kGroup);
      const struct group* g = getgrnam(kGroup);
      if (!g) throw std::runtime_error(std::string("test group missing: ") + kGroup);
      // The uid is taken from the group as it exists, so a group made earlier with another gid
      // still sets the user's number.
      run_shell("useradd -M -d /var/tmp -s /usr/sbin/nologin -c 'Quarn FTP tests' -u " + std::to_string(g->gr_gid) +
                " -g " + kGroup + " quarn-ftp2");
    });
  });
  return user;
}

const SftpTestUser& sftp_peer_user() {
  static std::once_flag once;
  static SftpTestUser user;
  std::call_once(once, [] {
    if (!running_as_root()) {
      user = current_account();
      // Without a key this account logs in only through whatever the caller supplies.
      user.key.reset();
      return;
    }
    AccountLock lock;
    passwd* pw = getpwnam(kPeerUserName);
    if (!pw) {
      // No password ("*": none matches, and sshd does not count the account
      // as locked): only keys that a test server authorizes log in.
      run_shell(std::string("useradd -M -d /nonexistent -s /bin/sh -p '*' -c 'Quarn SFTP test peer' ") + kPeerUserName);
      // Looked up again because useradd does not return the new entry.
      pw = getpwnam(kPeerUserName);
    }
    if (!pw) throw std::runtime_error("SFTP test peer account missing");
    user = SftpTestUser{kPeerUserName, "", pw->pw_uid, pw->pw_gid, std::nullopt};
  });
  return user;
}

const ClientKeys& client_keys() {
  // A function-local static keeps the directory, and every key in it, until the program exits.
  static TempDir dir("quarn-sftp-keys-");
  static const ClientKeys keys = [] {
    chmod(dir.path().c_str(), 0755);
    const std::string d = dir.path().string();
    const std::string pass = shell_quote(SshdServer::kPassphrase);
    // One && chain: if any ssh-keygen fails, the rest are skipped and run_shell throws.
    run_shell("ssh-keygen -q -t ed25519 -N '' -C quarn-test -f " + d + "/id_ed25519 && " +
              "ssh-keygen -q -t ed25519 -N " + pass + " -C quarn-test -f " + d + "/id_ed25519_locked && " +
              "ssh-keygen -q -t rsa -b 2048 -N '' -C quarn-test -f " + d + "/id_rsa && " +
              "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C quarn-test -f " + d + "/id_rsa_pem && " +
              "ssh-keygen -q -t rsa -b 2048 -N " + pass + " -C quarn-test -f " + d + "/id_rsa_locked && " +
              "ssh-keygen -q -t ecdsa -N '' -C quarn-test -f " + d + "/id_ecdsa && " +
              "ssh-keygen -q -t ed25519 -N '' -C quarn-test -f " + d + "/id_stranger");
    fs::path p = dir.path();
    return ClientKeys{p / "id_ed25519", p / "id_ed25519_locked", p / "id_rsa",     p / "id_rsa_pem",
                      p / "id_rsa_locked", p / "id_ecdsa",       p / "id_stranger"};
  }();
  return keys;
}

// dir_ is built before options_, as declared, and both are ready before the body uses them.
SshdServer::SshdServer(SshdOptions options) : dir_("quarn-sshd-"), options_(std::move(options)) {
  const auto& user = sftp_test_user();
  // sshd reads the authorized keys as the test account.
  chmod(dir_.path().c_str(), 0755);
  remote_ = dir_.path() / "remote";
  fs::create_directory(remote_);
  if (running_as_root()) {
    if (chown(remote_.c_str(), user.uid, user.gid) != 0) throw std::runtime_error("chown remote root");
    fs::create_directories("/run/sshd");  // privilege separation
  }
  const auto& k = client_keys();
  std::string authorized;
  // Every client key except stranger is authorized, so stranger can test a rejected key.
  for (const auto& key : {k.ed25519, k.ed25519_locked, k.rsa, k.rsa_pem, k.rsa_locked, k.ecdsa}) {
    authorized += read_file(fs::path(key.string() + ".pub"));
  }
  write_file(dir_ / "authorized_keys", authorized);
  chmod((dir_ / "authorized_keys").c_str(), 0644);
  // true: makes host keys and picks a port for the first start.
  start(true);
}

SshdServer::~SshdServer() {
  // Continues any paused processes and clears paused_ before stop() kills the server and its
  // descendants.
  resume();
  stop();
}

size_t SshdServer::sftp_channels() const {
  std::ifstream log(log_path());
  size_t count = 0;
  for (std::string line; std::getline(log, line);) {
    // Counts every matching line in the log file, so the count keeps growing while the server
    // runs.
    if (line.find("subsystem 'sftp'") != std::string::npos) ++count;
  }
  return count;
}

std::string SshdServer::fingerprint(const std::string& type) const {
  for (size_t i = 0; i < options_.host_key_types.size(); ++i) {
    // Keys are made in host_key_types order, so with {"ed25519", "rsa"}, "rsa" gives
    // fingerprints_[1].
    if (options_.host_key_types[i] == type) return fingerprints_.at(i);
  }
  throw std::runtime_error("no host key of type " + type);
}

void SshdServer::start(bool new_host_key) {
  const std::string d = dir_.path().string();
  if (new_host_key) {
    fingerprints_.clear();
    for (const auto& type : options_.host_key_types) {
      const std::string f = d + "/host_key_" + type;
      // Old key files are removed first because ssh-keygen does not overwrite an existing key
      // without asking.
      run_shell("rm -f " + f + " " + f + ".pub && ssh-keygen -q -t " + type + " -N '' -f " + f);
      std::istringstream line(run_shell("ssh-keygen -l -E sha256 -f " + f + ".pub"));
      std::string bits, fp;
      // The output starts "<bits> SHA256:<hash> ...", so the second word is the fingerprint.
      line >> bits >> fp;
      fingerprints_.push_back(fp);
    }
  }
  // A restart keeps the known port and gets one attempt; failing to bind it is an error.
  if (port_ != 0) {
    launch();
    if (pid_ < 0) throw std::runtime_error("sshd did not start again on port " + std::to_string(port_));
    return;
  }
  // Up to 5 fresh ports, since another process may take a free port before sshd binds it; launch()
  // leaves pid_ at -1 on failure.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = free_loopback_port();
    launch();
  }
  if (pid_ < 0) throw std::runtime_error("sshd did not start; see " + d + "/sshd.log");
}

void SshdServer::launch() {
  const std::string d = dir_.path().string();
  // Rewritten on each launch, so the current port and options always take effect.
  std::ofstream cfg(d + "/sshd_config", std::ios::trunc);
  cfg << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
  for (const auto& type : options_.host_key_types) cfg << "HostKey " << d << "/host_key_" << type << "\n";
  cfg << "PidFile none\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
      << "PubkeyAuthentication yes\nAuthorizedKeysFile " << d << "/authorized_keys\nStrictModes no\n"
      << "PermitRootLogin no\nAllowUsers "
      << (options_.subsystem.empty() ? sftp_test_user() : sftp_peer_user()).name
      << "\nUseDNS no\nMaxStartups 100\nMaxSessions 100\n"
      << "MaxAuthTries 20\nLogLevel VERBOSE\nSubsystem sftp "
      << (options_.subsystem.empty() ? std::string("internal-sftp") : options_.subsystem) << "\n";
  // Appended last, after every fixed line.
  cfg << options_.extra_config;
  cfg.close();
  std::string log = d + "/sshd.log";
  // -D keeps sshd in the foreground so the forked pid is the server itself; -E sends its log to
  // sshd.log.
  std::vector<std::string> args = {"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config", "-E", log};
  std::vector<char*> argv;
  // argv is built before fork so the child does no allocation before execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // The server never outlives the test program, and never holds its output.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl, the death signal would never come, so the child exits.
    if (getppid() != parent) _exit(127);
    // A session process whose parent ended before it (a subsystem blocked in
    // a request when its connection closes) stays below the server, where
    // stop() finds it, instead of going to init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return;  // exited: the port was taken
    // The banner alone could come from another process on that port; listens_on is checked with
    // this child's pid.
    if (banner_ready(port_) && listens_on(pid, port_)) {
      pid_ = pid;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A server not ready within 10 s is killed and reaped, leaving pid_ at -1.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void SshdServer::pause() {
  // Does nothing when the server is not running or already paused, so paused_ is never
  // overwritten.
  if (pid_ < 0 || !paused_.empty()) return;
  paused_ = descendants(pid_);
  // The server goes first, so it is stopped before its children.
  paused_.insert(paused_.begin(), pid_);
  for (pid_t p : paused_) kill(p, SIGSTOP);
}

void SshdServer::resume() {
  for (pid_t p : paused_) kill(p, SIGCONT);
  paused_.clear();
}

void SshdServer::stop() {
  if (pid_ < 0) return;
  // Stopped, the server accepts no connection; as their subreaper it keeps
  // every process below it until they are all gone.
  kill(pid_, SIGSTOP);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto left = descendants(pid_); !left.empty() && std::chrono::steady_clock::now() < deadline;
       left = descendants(pid_)) {
    for (pid_t p : left) kill(p, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Makes a second stop() a no-op; port_ is kept so start() reuses it.
  pid_ = -1;
}

std::string SshdServer::known_hosts_entry(bool hashed, const std::string& type) const {
  std::string text = run_shell("ssh-keyscan -t " + type + " -p " + std::to_string(port_) + " 127.0.0.1 2>/dev/null");
  if (!hashed) return text;
  TempDir tmp("quarn-kh-");
  fs::path f = tmp / "known_hosts";
  write_file(f, text);
  // -H hashes the file in place; it and its backup go away with tmp.
  run_shell("ssh-keygen -q -H -f " + f.string() + " >/dev/null 2>&1");
  return read_file(f);
}

}  // namespace quarn::test
