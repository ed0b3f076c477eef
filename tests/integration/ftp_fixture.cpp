/*
 * Starts real FTP servers for integration tests (vsftpd, ProFTPD, Pure-FTPd or a Python server),
 * each on a loopback port with its own temporary directory, and tears them down afterwards. A
 * factory fills an FtpServer's directory, served folder, client-side base path and credentials,
 * then hands start a lambda that writes the configuration and returns the command line. start
 * picks a port, spawns the server and polls until it listens, retrying on a new port up to three
 * times. pki() builds one shared set of test certificates per process, and the teardown and
 * signalling code walk /proc so that session processes are reached as well.
 */
#include "ftp_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pwd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace quarn::test::ftp {

namespace fs = std::filesystem;

namespace {

// The first of 201 passive ports for a vsftpd, outside the kernel's
// ephemeral range: outgoing connections take their ports from that range
// and keep them in TIME_WAIT for a minute, and vsftpd ends the session
// ("500 OOPS: priv_sock_get_int") when ten tries to bind a passive port fail.
unsigned passive_ports_start() {
  // Seeded per process, so that test processes running in parallel pick different passive ranges.
  std::mt19937 rng(std::random_device{}());
  unsigned low = 32768, high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low >> high;
  constexpr unsigned kCount = 201, kFloor = 10000;
  // Room below the ephemeral range: with the usual 32768, the start is 10000 plus up to 22566, so
  // the last port is at most 32766.
  if (low > kFloor + kCount) return kFloor + rng() % (low - kFloor - kCount);
  // Room above it: with 60999 as the top, the start is 61000 plus up to 4334, so the last port is
  // at most 65534.
  if (high + kCount < 65535) return high + 1 + rng() % (65535 - high - kCount);
  return 20000 + rng() % 30000;  // no room outside it: share it
}

// A non-zero status from the shell, including the command's own exit status, throws with the
// command text.
void run_or_throw(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

// Runs argv in a child of its own process group, so kill(-pid) reaches the server and every
// session it forks. The child's output goes to log, and the pid is returned without waiting.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The parent also sets the group after fork, so a signal sent to the group right away cannot
    // miss the child.
    setpgid(0, 0);
    // The server ends with the test program, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come: the pid saved
    // before fork catches that case.
    if (getppid() != parent) _exit(127);
    // vsftpd reports a failure to start on its standard input.
    int fd = open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      // The log becomes stdin, stdout and stderr; if it cannot be opened, the child keeps the
      // streams it inherited.
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    // execv takes non-const pointers but does not change the strings, which stay alive until the
    // exec.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH lookup, so argv[0] must be a full path.
    execv(args[0], args.data());
    // _exit skips the parent's atexit handlers and buffered output, which the child holds copies
    // of.
    _exit(127);
  }
  setpgid(pid, pid);
  return pid;
}

bool port_answers(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// The files are generated once per process under call_once. The static directory keeps them until
// exit, and the returned reference stays valid for that time.
const TestPki& pki() {
  static std::once_flag once;
  static TestPki p;
  static std::unique_ptr<TempDir> dir;
  std::call_once(once, [] {
    dir = std::make_unique<TempDir>("quarn-ftp-pki-");
    fs::path d = dir->path();
    // Unencrypted P-256 keys, so servers can load them without a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // Paths are wrapped in single quotes for the shell.
    auto q = [](const fs::path& x) { return "'" + x.string() + "'"; };
    run_or_throw("openssl req -x509 " + ec + " -keyout " + q(d / "ca.key") + " -out " + q(d / "ca.pem") +
                 " -days 3650 -subj '/CN=Quarn Test CA' 2>/dev/null");
    // Signs a server certificate with the test CA, with the given subjectAltName and usable for
    // server authentication only.
    auto issue = [&](const std::string& name, const std::string& san) {
      std::ofstream(d / (name + ".ext")) << "subjectAltName=" << san
                                         << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
      run_or_throw("openssl req " + ec + " -keyout " + q(d / (name + ".key")) + " -out " + q(d / (name + ".csr")) +
                   " -subj '/CN=" + name + "' 2>/dev/null");
      run_or_throw("openssl x509 -req -in " + q(d / (name + ".csr")) + " -CA " + q(d / "ca.pem") + " -CAkey " +
                   q(d / "ca.key") + " -CAcreateserial -out " + q(d / (name + ".pem")) + " -days 3650 -extfile " +
                   q(d / (name + ".ext")) + " 2>/dev/null");
    };
    issue("server", "IP:127.0.0.1,DNS:localhost");
    issue("wrong", "DNS:wrong.example");
    run_or_throw("openssl req -x509 " + ec + " -keyout " + q(d / "self.key") + " -out " + q(d / "self.pem") +
                 " -days 3650 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1 2>/dev/null");
    // Keys made readable by all, since servers may run under other accounts, as ProFTPD's User
    // nobody does.
    for (const char* f : {"server.key", "wrong.key", "self.key"}) chmod((d / f).c_str(), 0644);
    p.ca = d / "ca.pem";
    p.cert = d / "server.pem";
    p.key = d / "server.key";
    p.wrong_cert = d / "wrong.pem";
    p.wrong_key = d / "wrong.key";
    p.self_cert = d / "self.pem";
    p.self_key = d / "self.key";
  });
  return p;
}

// Overwrites SSL_CERT_FILE for this process, so OpenSSL's default trust store becomes the test CA
// alone.
void trust_test_ca() { setenv("SSL_CERT_FILE", pki().ca.c_str(), 1); }

namespace {

// The certificate and key a server presents.
std::pair<fs::path, fs::path> server_cert(Cert cert) {
  // Any value other than WrongName or SelfSigned gives the CA-signed pair for 127.0.0.1.
  const TestPki& p = pki();
  if (cert == Cert::WrongName) return {p.wrong_cert, p.wrong_key};
  if (cert == Cert::SelfSigned) return {p.self_cert, p.self_key};
  return {p.cert, p.key};
}

// A missing log reads as an empty string; trailing newlines are trimmed so the text fits in an
// error message.
std::string read_log(const fs::path& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Returns an empty string when vsftpd can be used, otherwise the reason; the answer is computed
// once and cached. As root it is usable at once. Otherwise vsftpd is started with a minimal
// configuration: if it exits within 250 polls of 20 ms (about 5 s), its output or exit status
// becomes the reason. If it is still running, it is taken as usable and its group is killed.
const std::string& vsftpd_unavailable() {
  static const std::string reason = []() -> std::string {
    if (::geteuid() == 0) return "";
    // Ask vsftpd itself: it names what it lacks and exits at once.
    TempDir dir("quarn-vsftpd-probe-");
    const fs::path conf = dir / "vsftpd.conf";
    std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\nlisten_port="
                        << free_loopback_port() << "\nanonymous_enable=NO\nlocal_enable=NO\n";
    pid_t pid = spawn({"/usr/sbin/vsftpd", conf.string()}, dir / "server.log");
    int status = 0;
    for (int i = 0; i < 250; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::string said = read_log(dir / "server.log");
        return "vsftpd needs root: " + (said.empty() ? "it exited with status " + std::to_string(status) : said);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return "";
  }();
  return reason;
}

// SIGCONT first, so that a stopped process can act on the SIGTERM that follows. Up to 100 polls of
// 20 ms wait for the server; after about 1 s the group gets SIGKILL, and a last group SIGKILL
// catches whatever remains.
FtpServer::~FtpServer() {
  if (pid_ > 0) {
    // Sessions too, and a stopped server as well.
    signal(SIGCONT);
    signal(SIGTERM);
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (i == 50) kill(-pid_, SIGKILL);
    }
    kill(-pid_, SIGKILL);
  }
}

// Polls up to 500 times at 20 ms (about 10 s). It needs both an accepted connection and listens_on
// for pid_ on port_.
void FtpServer::wait_ready() {
  for (int i = 0; i < 500; ++i) {
    if (port_answers(port_) && listens_on(pid_, port_)) return;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Already reaped, so neither start nor the destructor signals or waits for it again.
      pid_ = -1;
      throw std::runtime_error("FTP server exited: " + read_log(dir_->path() / "server.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("FTP server did not start");
}

// prepare runs on each attempt after port_ is set, so each configuration is written with the new
// port and a new passive range. The third failure rethrows.
void FtpServer::start(const std::function<std::vector<std::string>()>& prepare) {
  // A free port can be taken by another test between the probe and the
  // server's bind: try again on a new one.
  for (int attempt = 0;; ++attempt) {
    port_ = free_loopback_port();
    pid_ = spawn(prepare(), dir_->path() / "server.log");
    try {
      wait_ready();
      return;
    } catch (const std::exception&) {
      // A server that timed out is still running: kill its group and reap it before the next try.
      if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
      if (attempt == 2) throw;
    }
  }
}

// Because extra contains xferlog_enable=, vsftpd writes no xferlog_enable=NO line of its own. With
// the Python fallback, these log settings are not used.
std::unique_ptr<FtpServer> FtpServer::logged_vsftpd(const fs::path& log, const std::string& extra) {
  return vsftpd(false, Cert::Good, 0, 0,
                "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file=" + log.string() +
                    "\n" + extra);
}

std::unique_ptr<FtpServer> FtpServer::vsftpd(bool tls, Cert cert, unsigned max_rate, unsigned idle_timeout,
                                             const std::string& extra) {
  // Fallback: the Python server with anonymous login in "pub", without MLSD and MLST, and with
  // rate and timeout as flags; extra is not passed on.
  if (!vsftpd_unavailable().empty()) {
    std::vector<std::string> flags = {"--anonymous", "--no-mlsd", "--no-mlst"};
    if (max_rate) flags.insert(flags.end(), {"--throttle", std::to_string(max_rate)});
    if (idle_timeout) flags.insert(flags.end(), {"--idle-timeout", std::to_string(idle_timeout)});
    auto s = pyftpd(tls, std::move(flags), cert, "pub");
    s->user_ = "anonymous";
    s->password_ = "guest";
    return s;
  }
  std::unique_ptr<FtpServer> s(new FtpServer());
  s->dir_ = std::make_unique<TempDir>("quarn-vsftpd-");
  fs::path d = s->dir_->path();
  fs::create_directories(d / "root" / "pub");
  fs::create_directories(d / "empty");
  // Only pub is writable by all, so anonymous uploads can land there while the root and the chroot
  // directory stay 0755.
  chmod(d.c_str(), 0755);
  chmod((d / "root").c_str(), 0755);
  chmod((d / "empty").c_str(), 0755);
  chmod((d / "root" / "pub").c_str(), 0777);
  s->files_ = d / "root" / "pub";
  // base_ is the path as the client sees it; files_ is the same folder on local disk.
  s->base_ = "/pub";
  s->user_ = "anonymous";
  s->password_ = "guest";
  s->start([&]() -> std::vector<std::string> {
    const unsigned pasv = passive_ports_start();
    std::ofstream conf(d / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\nlisten_port=" << s->port_
         << "\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_root=" << (d / "root").string()
         << "\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022"
         << "\nno_anon_password=YES\nsecure_chroot_dir=" << (d / "empty").string()
         << "\npasv_enable=YES\npasv_min_port=" << pasv << "\npasv_max_port=" << pasv + 200
         << "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nuse_localtime=NO\n";
    // Transfer logging is off unless extra sets it.
    if (extra.find("xferlog_enable=") == std::string::npos) conf << "xferlog_enable=NO\n";
    conf << extra;
    // Adds a final newline to extra, so the lines after it start on lines of their own.
    if (!extra.empty() && extra.back() != '\n') conf << "\n";
    if (max_rate) conf << "anon_max_rate=" << max_rate << "\n";
    if (idle_timeout) conf << "idle_session_timeout=" << idle_timeout << "\n";
    if (tls) {
      auto [c, k] = server_cert(cert);
      // TLS is required for anonymous logins and for data connections.
      conf << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\nrsa_cert_file="
           << c.string() << "\nrsa_private_key_file=" << k.string() << "\nssl_ciphers=HIGH\nrequire_ssl_reuse=YES\n";
    }
    return {"/usr/sbin/vsftpd", (d / "vsftpd.conf").string()};
  });
  return s;
}

// Local-account vsftpd rooted at files_. names chooses whether listings show user and group names.
std::unique_ptr<FtpServer> FtpServer::vsftpd_login(const std::string& user, const std::string& password, bool names,
                                                   const std::string& extra) {
  std::unique_ptr<FtpServer> s = local_login("quarn-vsftpd-", user, password);
  const fs::path d = s->dir_->path();
  fs::create_directories(d / "empty");
  chmod((d / "empty").c_str(), 0755);
  s->start([&]() -> std::vector<std::string> {
    const unsigned pasv = passive_ports_start();
    std::ofstream conf(d / "vsftpd.conf");
    conf << "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\nlisten_port=" << s->port_
         << "\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\nlocal_root="
         << s->files_.string() << "\ntext_userdb_names=" << (names ? "YES" : "NO")
         << "\npam_service_name=other\nsecure_chroot_dir=" << (d / "empty").string()
         << "\npasv_enable=YES\npasv_min_port=" << pasv << "\npasv_max_port=" << pasv + 200
         << "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nuse_localtime=NO\nxferlog_enable=NO\n"
         << extra;
    if (!extra.empty() && extra.back() != '\n') conf << "\n";
    return {"/usr/sbin/vsftpd", (d / "vsftpd.conf").string()};
  });
  return s;
}

namespace {

// Where scripts/setup.sh unpacked a server's package.
fs::path unpacked(const std::string& package) { return fs::path(QUARN_SOURCE_DIR) / "build-peers" / package; }

}  // namespace

// Empty only when running as root with both packages unpacked, marked by a .unpacked file; cached
// after the first call.
const std::string& unpacked_servers_unavailable() {
  static const std::string reason = []() -> std::string {
    if (::geteuid() != 0) return "ProFTPD and Pure-FTPd need root: they log local accounts in";
    for (const char* package : {"proftpd-core", "pure-ftpd"}) {
      if (!fs::exists(unpacked(package) / ".unpacked")) {
        return std::string(package) + " is not unpacked into build-peers/: run scripts/setup.sh";
      }
    }
    return "";
  }();
  return reason;
}

// Builds the directory and credentials for a local-account server without starting it. base_ is
// the same absolute path as files_.
std::unique_ptr<FtpServer> FtpServer::local_login(const std::string& prefix, const std::string& user,
                                                  const std::string& password) {
  std::unique_ptr<FtpServer> s(new FtpServer());
  s->dir_ = std::make_unique<TempDir>(prefix);
  const fs::path d = s->dir_->path();
  fs::create_directories(d / "files");
  // 0755 so the login account can reach files/.
  for (const fs::path& p : {d, d / "files"}) chmod(p.c_str(), 0755);
  s->files_ = d / "files";
  s->base_ = s->files_.string();
  s->user_ = user;
  s->password_ = password;
  return s;
}

std::unique_ptr<FtpServer> FtpServer::proftpd_login(const std::string& user, const std::string& password) {
  std::unique_ptr<FtpServer> s = local_login("quarn-proftpd-", user, password);
  const fs::path d = s->dir_->path();
  s->start([&]() -> std::vector<std::string> {
    const unsigned pasv = passive_ports_start();
    std::ofstream conf(d / "proftpd.conf");
    conf << "ServerType standalone\nServerName \"quarn test\"\nDefaultAddress 127.0.0.1\nSocketBindTight on\nPort "
         << s->port_ << "\nUseIPv6 off\nUser nobody\nGroup nogroup\nPidFile " << (d / "proftpd.pid").string()
         << "\nScoreboardFile " << (d / "proftpd.scoreboard").string()
         << "\nDelayTable none\nWtmpLog off\nTransferLog none\nSystemLog none\nAuthPAM off\n"
            "AuthOrder mod_auth_unix.c\nRequireValidShell off\nUseReverseDNS off\nUmask 022\nAllowOverwrite on\n"
            "PassivePorts "
         << pasv << " " << pasv + 200 << "\nDefaultChdir " << s->files_.string() << "\n";
    // -n keeps ProFTPD in the foreground so its pid is the spawned child; -q quiets it and -c
    // names the configuration.
    return {(unpacked("proftpd-core") / "usr/sbin/proftpd").string(), "-n", "-q", "-c", (d / "proftpd.conf").string()};
  });
  return s;
}

std::unique_ptr<FtpServer> FtpServer::pureftpd_login(const std::string& user, const std::string& password) {
  std::unique_ptr<FtpServer> s = local_login("quarn-pureftpd-", user, password);
  const fs::path d = s->dir_->path();
  // The account as one of Pure-FTPd's own logins with the same user and
  // group numbers (its system login refuses accounts whose shell is not a
  // login shell, as the test accounts' is), starting in files().
  const struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) throw std::runtime_error("no such account: " + user);
  const std::string pure_pw = (unpacked("pure-ftpd") / "usr/bin/pure-pw").string();
  // pure-pw reads the password and its confirmation from this file through the redirect.
  std::ofstream(d / "password") << password << "\n" << password << "\n";
  run_or_throw(pure_pw + " useradd '" + user + "' -f '" + (d / "logins").string() + "' -u " +
               std::to_string(pw->pw_uid) + " -g " + std::to_string(pw->pw_gid) + " -D '" + s->files_.string() +
               "' < '" + (d / "password").string() + "' > /dev/null");
  // Compiles the text login list into the puredb file the server reads.
  run_or_throw(pure_pw + " mkdb '" + (d / "logins.pdb").string() + "' -f '" + (d / "logins").string() + "'");
  s->start([&]() -> std::vector<std::string> {
    const unsigned pasv = passive_ports_start();
    // Its own logins, no anonymous login, new files 0644 and folders 0755,
    // logins of any user number.
    return {(unpacked("pure-ftpd") / "usr/sbin/pure-ftpd").string(),
            "-S",
            "127.0.0.1," + std::to_string(s->port_),
            "-l",
            "puredb:" + (d / "logins.pdb").string(),
            "-E",
            "-U",
            "133:022",
            "-u",
            "1",
            "-p",
            std::to_string(pasv) + ":" + std::to_string(pasv + 200)};
  });
  return s;
}

// The CA-signed certificate, with files served from the root itself.
std::unique_ptr<FtpServer> FtpServer::pyftpd(bool tls, std::vector<std::string> flags) {
  return pyftpd(tls, std::move(flags), Cert::Good, "");
}

std::unique_ptr<FtpServer> FtpServer::pyftpd(bool tls, std::vector<std::string> flags, Cert cert,
                                             const std::string& folder) {
  std::unique_ptr<FtpServer> s(new FtpServer());
  s->dir_ = std::make_unique<TempDir>("quarn-pyftpd-");
  fs::path d = s->dir_->path();
  // An empty folder serves the root itself, and base_ becomes "/".
  fs::create_directories(d / "root" / folder);
  s->files_ = folder.empty() ? d / "root" : d / "root" / folder;
  s->base_ = "/" + folder;
  s->user_ = "user";
  s->password_ = "secret";
  s->start([&]() -> std::vector<std::string> {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(QUARN_SOURCE_DIR) + "/tests/integration/ftp/pyftpd_server.py",
                                     "--port",
                                     std::to_string(s->port_),
                                     "--root",
                                     (d / "root").string(),
                                     "--user",
                                     s->user_,
                                     "--password",
                                     s->password_};
    if (tls) {
      auto [c, k] = server_cert(cert);
      argv.insert(argv.end(), {"--tls", c.string(), k.string()});
    }
    // Caller flags go last, after port, root and credentials.
    for (auto& f : flags) argv.push_back(f);
    return argv;
  });
  return s;
}

// The server and every process below it.
void FtpServer::signal(int sig) const { signal_tree(sig, true); }

// Kills only the processes below the server, so the listener keeps taking new connections.
void FtpServer::drop_sessions() const { signal_tree(SIGKILL, false); }

// Builds a parent-to-children map from one snapshot of /proc, then signals depth-first from pid_.
// Processes forked after the snapshot are not reached.
void FtpServer::signal_tree(int sig, bool server_too) const {
  if (pid_ <= 0) return;
  // vsftpd runs each session in processes of their own session: walk the
  // whole tree below the server.
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in stat may hold spaces or parentheses, so the last ')' marks where the
    // fixed fields start.
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // Skips ") ", leaving the state letter and then the parent pid.
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> todo{pid_};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    if (server_too || p != pid_) ::kill(p, sig);
    for (pid_t c : children[p]) todo.push_back(c);
  }
}

// Makes every directory 0777 and every file 0666 below files_; files_ itself and symlinks are left
// as they are.
void FtpServer::open_up() const {
  for (const auto& e : fs::recursive_directory_iterator(files_)) {
    if (e.is_symlink()) continue;
    chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
  }
}

// Environment for a client under test: HOME and XDG_DATA_HOME inside the given directory, and
// trust in the test CA.
std::map<std::string, std::string> FtpServer::env(const TempDir& home) const {
  return {{"HOME", home.path().string()},
          {"XDG_DATA_HOME", (home.path() / "data").string()},
          {"SSL_CERT_FILE", pki().ca.string()}};
}

}  // namespace quarn::test::ftp
