/*
 * Starts a private D-Bus session bus (dbus-daemon listening on a socket in a temporary folder)
 * and, if asked, gnome-keyring-daemon on that bus, then gives tests helpers that run secret-tool
 * and dbus-send against it. Children are started by fork and execvpe with optional pipes, and they
 * die with this process. The order matters: the bus starts first, its address is read from its
 * stdout, the keyring is started with that address in its environment, and the constructor polls
 * the bus until the keyring answers. shared() keeps one keyring session per process and tears it
 * down at exit.
 */
#include "support/secret_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

// The process environment, copied by child_environment.
extern char** environ;

namespace quarn::test {

namespace {

// The environment of this process with `extra` set on top.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    // A key given in `extra` drops the inherited entry so it is not duplicated. With HOME=/a
    // inherited and HOME=/b in `extra`, only HOME=/b appears, appended after the inherited
    // entries.
    if (!extra.count(key)) out.push_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

struct Child {
  // -1 marks a pipe that was not requested, or, for pid, no child.
  pid_t pid = -1;
  int stdin_fd = -1;   // write end, when asked for
  int stdout_fd = -1;  // read end, when asked for
};

// Starts argv[0] (searched on PATH). Output not captured goes to `log_path`
// (or stays with this process when empty). The child dies with this process.
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, bool pipe_stdin,
            bool pipe_stdout, const std::string& log_path) {
  // envp and argp point into these strings, so the strings must stay alive until execvpe.
  std::vector<std::string> envs = child_environment(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps stray pipe ends out of the executed program; dup2 onto 0 and 1 clears the flag
  // on the copies the child needs.
  if (pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int log_fd = -1;
  if (!log_path.empty()) {
    log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) throw std::runtime_error("cannot open " + log_path);
  }
  // Taken before fork so the child can tell whether its parent died before PR_SET_PDEATHSIG took
  // effect.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent is already gone, the death signal would never come, so the child exits at
    // once.
    if (::getppid() != parent) ::_exit(127);
    if (pipe_stdin) ::dup2(in_pipe[0], 0);
    // stdout goes to the log only when it is not piped; stderr goes to the log whenever there is
    // one.
    if (pipe_stdout) ::dup2(out_pipe[1], 1);
    else if (log_fd >= 0) ::dup2(log_fd, 1);
    if (log_fd >= 0) ::dup2(log_fd, 2);
    ::execvpe(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  Child c;
  c.pid = pid;
  // The parent closes the child's ends; otherwise a read of stdout would never see EOF when the
  // child exits.
  if (log_fd >= 0) ::close(log_fd);
  if (pipe_stdin) {
    ::close(in_pipe[0]);
    c.stdin_fd = in_pipe[1];
  }
  if (pipe_stdout) {
    ::close(out_pipe[1]);
    c.stdout_fd = out_pipe[0];
  }
  return c;
}

void write_all_and_close(int fd, const std::string& data) {
  size_t off = 0;
  ::signal(SIGPIPE, SIG_IGN);
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string read_all_and_close(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; any other error ends the read like EOF.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Follows the shell convention: the exit code, or 128 plus the signal number. For example, a
  // SIGTERM kill gives 143, and a waitpid failure gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  wait_status(pid);
  // Resetting the pid makes a second stop a no-op, for example in the destructor after an earlier
  // failure already stopped the child.
  pid = -1;
}

// True once the keyring answers on the bus with its default collection.
bool keyring_ready(GDBusConnection* bus) {
  GError* err = nullptr;
  // The call fails while nothing owns org.freedesktop.secrets, and a ReadAlias reply of "/" means
  // there is no default collection yet. Each try waits at most 2000 ms.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                "org.freedesktop.Secret.Service", "ReadAlias",
                                                g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  if (!reply) {
    g_clear_error(&err);
    return false;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  bool ready = path && std::strcmp(path, "/") != 0;
  g_variant_unref(reply);
  return ready;
}

// A session bus on a socket in @DIR@ with a policy that lets any client own any name and send
// anywhere.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

SecretServiceSession::ToolResult run_program(const std::vector<std::string>& argv,
                                             const std::map<std::string, std::string>& env, const std::string& input,
                                             const std::string& stderr_path) {
  Child c = spawn(argv, env, true, true, stderr_path);
  // Input is fed from another thread while this one drains stdout, so a child that fills both
  // pipes cannot deadlock the call.
  std::thread feeder([fd = c.stdin_fd, input] { write_all_and_close(fd, input); });
  SecretServiceSession::ToolResult r;
  r.out = read_all_and_close(c.stdout_fd);
  feeder.join();
  r.status = wait_status(c.pid);
  return r;
}

SecretServiceSession::SecretServiceSession(bool with_keyring) : dir_("quarn-keyring-") {
  namespace fs = std::filesystem;
  for (const char* sub : {"bus", "home", "data", "config", "cache", "run"}) fs::create_directories(dir_ / sub);
  // Leaves the runtime folder readable and writable by its owner only, replacing any other
  // permission bits.
  fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::string config = kBusConfig;
  // 5 is the length of "@DIR@".
  config.replace(config.find("@DIR@"), 5, (dir_ / "bus").string());
  write_file(dir_ / "bus.conf", config);

  Child bus = spawn({"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--print-address=1"},
                    {}, false, true, (dir_ / "dbus.log").string());
  bus_pid_ = bus.pid;
  std::string line;
  char ch;
  while (::read(bus.stdout_fd, &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(bus.stdout_fd);
  // An empty line means the daemon exited or printed nothing; its log is added to the error.
  if (line.empty()) {
    stop(bus_pid_);
    throw std::runtime_error("dbus-daemon did not start: " + read_file(dir_ / "dbus.log"));
  }
  address_ = line;
  if (!with_keyring) return;

  // Besides the bus address, every home and XDG folder points inside dir_, so the keyring's files
  // stay in the temporary folder.
  std::map<std::string, std::string> keyring_env = env();
  keyring_env["HOME"] = (dir_ / "home").string();
  keyring_env["XDG_DATA_HOME"] = (dir_ / "data").string();
  keyring_env["XDG_CONFIG_HOME"] = (dir_ / "config").string();
  keyring_env["XDG_CACHE_HOME"] = (dir_ / "cache").string();
  keyring_env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
  Child keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, keyring_env,
                        true, false, (dir_ / "keyring.log").string());
  keyring_pid_ = keyring.pid;
  // The login keyring is created with this password and left unlocked.
  write_all_and_close(keyring.stdin_fd, "quarn-test-keyring");

  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!conn) {
    std::string why = err ? err->message : "unknown";
    g_clear_error(&err);
    stop(keyring_pid_);
    stop(bus_pid_);
    throw std::runtime_error("cannot connect to the test bus: " + why);
  }
  // Polls every 10 ms for up to 15 s. If the keyring process exits first, WNOHANG reaps it and its
  // pid is cleared, so the later stop skips it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool ready = false;
  while (!(ready = keyring_ready(conn)) && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(keyring_pid_, &status, WNOHANG) == keyring_pid_) {
      keyring_pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // This connection exists only to poll for readiness.
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
  if (!ready) {
    stop(keyring_pid_);
    stop(bus_pid_);
    throw std::runtime_error("gnome-keyring-daemon did not become ready: " + read_file(dir_ / "keyring.log"));
  }
}

SecretServiceSession::~SecretServiceSession() {
  stop(keyring_pid_);
  stop(bus_pid_);
}

std::map<std::string, std::string> SecretServiceSession::env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", address_}};
}

SecretServiceSession& SecretServiceSession::shared() {
  // Built on first use and never destroyed by static destruction. The atexit handler deletes it,
  // which stops both daemons.
  static SecretServiceSession* session = [] {
    auto* s = new SecretServiceSession(true);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", s->bus_address().c_str(), 1);
    std::atexit([] { delete session; });
    return s;
  }();
  return *session;
}

SecretServiceSession::ToolResult SecretServiceSession::secret_tool(const std::vector<std::string>& args,
                                                                   const std::string& input) const {
  std::vector<std::string> argv{"secret-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  // secret-tool's stderr is discarded; only its stdout and exit status reach the caller.
  return run_program(argv, env(), input, "/dev/null");
}

std::optional<std::string> SecretServiceSession::lookup(const std::string& service, const std::string& account) const {
  ToolResult r = secret_tool({"lookup", "service", service, "account", account});
  // A nonzero status, for example when no item matches, gives nullopt; otherwise the output is
  // returned as printed.
  if (r.status != 0) return std::nullopt;
  return r.out;
}

void SecretServiceSession::store(const std::string& service, const std::string& account,
                                 const std::string& secret) const {
  // The secret goes in on stdin, and the item's label is the service and account joined by a
  // space.
  ToolResult r = secret_tool({"store", "--label=" + service + " " + account, "service", service, "account", account},
                             secret);
  if (r.status != 0) throw std::runtime_error("secret-tool store failed");
}

void SecretServiceSession::lock() const {
  // Locks the login collection through the Secret Service Lock method on the test bus.
  ToolResult r = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                              "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                              "array:objpath:/org/freedesktop/secrets/collection/login"},
                             env(), "", "/dev/null");
  if (r.status != 0) throw std::runtime_error("locking the keyring failed");
}

int SecretServiceSession::count(const std::string& service, const std::string& account) const {
  ToolResult r = secret_tool({"search", "--all", "service", service, "account", account});
  int n = 0;
  // Each occurrence of "[/" in the search output counts as one item; an output with two such
  // headers gives 2. pos advances past each match so the search moves on.
  for (size_t pos = 0; (pos = r.out.find("[/", pos)) != std::string::npos; ++pos) ++n;
  return n;
}

}  // namespace quarn::test
