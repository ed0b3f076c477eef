// Starts the real servers of the integration tests for a test written in
// another language (the browser tests): the same fixtures, on loopback, each
// in its own temporary folder.
//
//   quarn_test_peers [--vsftpd] [--ftps] [--slowftp] [--pacedftp] [--burstftp] [--fastftp] [--sshd] [--bunny]
//                    [--keyring]
//
// "slowftp" is pyftpdlib without TLS whose data connections carry 64 KiB/s,
// for watching a transfer while it runs; "pacedftp" is pyftpdlib reading
// uploads at exactly 64 KiB/s in sixteen even steps a second (its buffers
// as the system sizes them), for holding the dialog's speed against;
// "burstftp" and "fastftp" are pyftpdlib reading uploads at 10 MB/s, in
// bursts of seconds' worth (its own throttle) and steadily.
//
// Prints one JSON line: what each server is ("port", "user", "password",
// "files"/"root", ...; "error" when it could not start) and "env", the
// variables a `quarn --serve` child needs to reach them (the private keyring's
// bus, one CA bundle that trusts every test server's certificate). Runs until
// its standard input closes or it gets SIGTERM, SIGINT or SIGHUP, then stops
// everything it started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../integration/ftp_fixture.h"
#include "../integration/sshd_fixture.h"
#include "support/bunny_storage_standin.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace {

using quarn::Json;
namespace ftp = quarn::test::ftp;

int wake[2] = {-1, -1};

Json describe(const ftp::FtpServer& s) {
  return Json{{"port", s.port()},
              {"user", s.user()},
              {"password", s.password()},
              {"files", s.files().string()},
              {"base", s.base()}};
}

}  // namespace

int main(int argc, char** argv) {
  bool want_vsftpd = false, want_ftps = false, want_slowftp = false, want_pacedftp = false, want_burstftp = false,
       want_fastftp = false, want_sshd = false, want_bunny = false, want_keyring = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--vsftpd") want_vsftpd = true;
    else if (a == "--ftps") want_ftps = true;
    else if (a == "--slowftp") want_slowftp = true;
    else if (a == "--pacedftp") want_pacedftp = true;
    else if (a == "--burstftp") want_burstftp = true;
    else if (a == "--fastftp") want_fastftp = true;
    else if (a == "--sshd") want_sshd = true;
    else if (a == "--bunny") want_bunny = true;
    else if (a == "--keyring") want_keyring = true;
    else {
      std::cerr << "quarn_test_peers: unknown option " << a << "\n";
      return 2;
    }
  }

  // A stop signal only wakes the wait below, so the servers' destructors
  // always run. (A handler, unlike a blocked mask, does not pass to the
  // servers this program starts.)
  if (::pipe2(wake, O_CLOEXEC) != 0) return 1;
  struct sigaction on_stop {};
  on_stop.sa_handler = [](int) { (void)!::write(wake[1], "x", 1); };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &on_stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Json out = Json::object();
  Json env = Json::object();
  std::unique_ptr<quarn::test::SecretServiceSession> keyring;
  std::unique_ptr<ftp::FtpServer> vsftpd, ftps, slowftp, pacedftp, burstftp, fastftp;
  std::unique_ptr<quarn::test::SshdServer> sshd;
  std::unique_ptr<quarn::test::BunnyStandIn> bunny;
  std::vector<std::string> cas;

  auto attempt = [&](const char* name, auto&& start) {
    try {
      out[name] = start();
    } catch (const std::exception& e) {
      out[name] = Json{{"error", e.what()}};
    }
  };
  if (want_keyring) {
    attempt("keyring", [&] {
      keyring = std::make_unique<quarn::test::SecretServiceSession>();
      for (const auto& [k, v] : keyring->env()) env[k] = v;
      return Json{{"bus", keyring->bus_address()}};
    });
  }
  if (want_vsftpd) attempt("vsftpd", [&] { return describe(*(vsftpd = ftp::FtpServer::vsftpd(false))); });
  if (want_ftps) {
    attempt("ftps", [&] {
      ftps = ftp::FtpServer::pyftpd(true);
      cas.push_back(ftp::pki().ca.string());
      return describe(*ftps);
    });
  }
  if (want_slowftp) {
    attempt("slowftp", [&] { return describe(*(slowftp = ftp::FtpServer::pyftpd(false, {"--throttle", "65536"}))); });
  }
  if (want_pacedftp) {
    attempt("pacedftp",
            [&] { return describe(*(pacedftp = ftp::FtpServer::pyftpd(false, {"--read-rate", "65536"}))); });
  }
  if (want_burstftp) {
    attempt("burstftp",
            [&] { return describe(*(burstftp = ftp::FtpServer::pyftpd(false, {"--throttle", "10000000"}))); });
  }
  if (want_fastftp) {
    attempt("fastftp",
            [&] { return describe(*(fastftp = ftp::FtpServer::pyftpd(false, {"--read-rate", "10000000"}))); });
  }
  if (want_sshd) {
    attempt("sshd", [&] {
      sshd = std::make_unique<quarn::test::SshdServer>();
      const auto& user = quarn::test::sftp_test_user();
      Json peer = {{"port", sshd->port()},          {"user", user.name},
                   {"password", user.password},     {"fingerprint", sshd->fingerprint()},
                   {"root", sshd->remote_root().string()}, {"key", sshd->plain_key().string()},
                   {"uid", user.uid},               {"gid", user.gid}};
      // Not root: the server takes the key only.
      if (const std::string why = quarn::test::password_login_unavailable(); !why.empty()) peer["passwordError"] = why;
      return peer;
    });
  }
  if (want_bunny) {
    attempt("bunny", [&] {
      bunny = std::make_unique<quarn::test::BunnyStandIn>();
      cas.push_back(bunny->ca_file());
      return Json{{"endpoint", bunny->endpoint()},
                  {"zone", bunny->zone()},
                  {"accessKey", bunny->access_key()},
                  {"control", bunny->control_port()}};
    });
  }
  // One bundle for SSL_CERT_FILE, which names a single file.
  quarn::test::TempDir bundle_dir("quarn-peers-ca-");
  if (!cas.empty()) {
    std::string bundle;
    for (const auto& ca : cas) bundle += quarn::test::read_file(ca);
    quarn::test::write_file(bundle_dir / "ca-bundle.pem", bundle);
    env["SSL_CERT_FILE"] = (bundle_dir / "ca-bundle.pem").string();
  }
  out["env"] = env;
  std::cout << quarn::to_json_text(out) << std::endl;

  // Until a stop signal, or until standard input closes (the test ended, however).
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (fds[0].revents) {
      char buf[256];
      if (::read(0, buf, sizeof buf) <= 0) break;
    }
  }
  bunny.reset();
  sshd.reset();
  fastftp.reset();
  burstftp.reset();
  pacedftp.reset();
  slowftp.reset();
  ftps.reset();
  vsftpd.reset();
  keyring.reset();
  return 0;
}
