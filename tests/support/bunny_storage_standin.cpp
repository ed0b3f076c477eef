#include "support/bunny_storage_standin.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/serve_process.h"

namespace quarn::test {

namespace {

const std::string kFixtures = std::string(QUARN_SOURCE_DIR) + "/tests/fixtures";

// The test CA and the server certificate, made once per test process.
const TempDir& pki() {
  static std::once_flag once;
  static std::unique_ptr<TempDir> dir;
  std::call_once(once, [] {
    dir = std::make_unique<TempDir>("quarn-bunny-pki-");
    std::string cmd = "bash '" + kFixtures + "/make_test_ca.sh' '" + dir->path().string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the test CA");
  });
  return *dir;
}

// The first line the child prints, or "" when none comes in time.
std::string first_line(int fd) {
  std::string buf;
  while (buf.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    char tmp[256];
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) break;
    buf.append(tmp, static_cast<size_t>(n));
  }
  return buf.substr(0, buf.find('\n'));
}

}  // namespace

BunnyStandIn::BunnyStandIn(std::string zone, std::string access_key)
    : zone_(std::move(zone)), access_key_(std::move(access_key)) {
  const TempDir& dir = pki();
  std::vector<std::string> args = {"/usr/bin/python3",
                                   kFixtures + "/bunny_storage_server.py",
                                   "--cert",
                                   (dir / "server.pem").string(),
                                   "--key",
                                   (dir / "server.key").string(),
                                   "--zone",
                                   zone_,
                                   "--access-key",
                                   access_key_,
                                   "--store-dir",
                                   store_.path().string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  const std::string line = first_line(out[0]);
  ::close(out[0]);
  unsigned https = 0, control = 0;
  if (std::sscanf(line.c_str(), "BUNNY_STORAGE https=%u control=%u", &https, &control) != 2) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the Bunny Storage stand-in did not start: " + line);
  }
  port_ = static_cast<uint16_t>(https);
  control_port_ = static_cast<uint16_t>(control);
}

BunnyStandIn::~BunnyStandIn() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string BunnyStandIn::endpoint() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string BunnyStandIn::ca_file() const { return (pki() / "ca.pem").string(); }

std::map<std::string, std::string> BunnyStandIn::env() const { return {{"SSL_CERT_FILE", ca_file()}}; }

void BunnyStandIn::trust_in_this_process() const { ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1); }

Json BunnyStandIn::control(const std::string& method, const std::string& target, const Json& body) {
  HttpReply r = http_request(control_port_, method, target, {{"Content-Type", "application/json"}},
                             method == "GET" ? std::string() : to_json_text(body));
  if (r.status != 200) throw std::runtime_error("stand-in control " + target + ": " + r.body);
  return parse_json_strict(r.body);
}

void BunnyStandIn::put_file(const std::string& path, const std::string& content,
                            const std::optional<std::string>& last_changed) {
  // Base64, so that any bytes arrive as they are.
  std::string b64(4 * ((content.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
  b64.resize(static_cast<size_t>(n));
  Json spec = {{"path", path}, {"contentBase64", b64}};
  if (last_changed) spec["lastChanged"] = *last_changed;
  control("POST", "/files", spec);
}

void BunnyStandIn::put_folder(const std::string& path) { control("POST", "/folders", {{"path", path}}); }

std::optional<std::string> BunnyStandIn::file(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string query;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      query += static_cast<char>(c);
    } else {
      query += '%';
      query += hex[c >> 4];
      query += hex[c & 15];
    }
  }
  HttpReply r = http_request(control_port_, "GET", "/file?path=" + query, {}, "");
  if (r.status == 404) return std::nullopt;
  if (r.status != 200) throw std::runtime_error("stand-in control /file: " + r.body);
  return r.body;
}

void BunnyStandIn::fault(const Json& spec) { control("POST", "/faults", spec); }

Json BunnyStandIn::tree() { return control("GET", "/tree"); }

Json BunnyStandIn::requests() { return control("GET", "/requests"); }

void BunnyStandIn::reset() { control("POST", "/reset"); }

}  // namespace quarn::test
