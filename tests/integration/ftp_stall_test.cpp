// FTP servers that stop answering: real vsftpd and pyftpdlib stopped with
// SIGSTOP before a listing and in the middle of an upload or a download, and
// listeners that accept and never answer or never accept. With short
// time-outs (QUARN_IO_TIMEOUT_MS, QUARN_CONNECT_TIMEOUT_MS) every command
// ends within the time-out and a margin, a cancel ends a stalled transfer as
// cancelled within about two seconds, the local destination is untouched,
// the other hosting's commands are answered right after, and the session
// works again once the server does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "ftp_fixture.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"
#include "support/transfer_events.h"
#include "util/unique_fd.h"

using namespace quarn;
using namespace quarn::test;
using namespace quarn::test::ftp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kShortTimeout{2000};
// Room for a loaded machine between a wait's end and the answer's arrival.
constexpr milliseconds kMargin{4000};
// Data connections run at this rate, so that a transfer is still under way
// when the server is stopped.
constexpr unsigned kRate = 512 * 1024;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A `quarn --serve` whose network waits give up after `io` (connects after
// kShortTimeout), with hostings connected by id.
struct Client {
  Client(const FtpServer& any, milliseconds io)
      : serve([&] {
          auto env = any.env(home);
          env["QUARN_IO_TIMEOUT_MS"] = std::to_string(io.count());
          env["QUARN_CONNECT_TIMEOUT_MS"] = std::to_string(kShortTimeout.count());
          return env;
        }()) {
    events = serve.events();
  }
  void connect(const std::string& id, const FtpServer& server) {
    EXPECT_EQ(serve.value("ftp_connect", {{"hostingId", id}, {"host", "127.0.0.1"}, {"port", server.port()},
                                           {"username", server.user()}, {"password", server.password()}}),
              nullptr);
  }
  Json list(const std::string& id, const std::string& path) {
    return serve.invoke("ftp_list", {{"hostingId", id}, {"path", path}});
  }
  // Runs a transfer command on another thread.
  std::future<Json> start(const std::string& cmd, Json args) {
    return std::async(std::launch::async, [this, cmd, args] { return serve.invoke(cmd, args); });
  }
  // Waits for the transfer's first event that moved bytes.
  bool moving(const std::string& id) {
    auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
      auto e = events->next(std::chrono::seconds(5));
      if (e && e->name == "transfer-progress" && e->payload["transferId"] == id &&
          e->payload["bytesTransferred"].get<uint64_t>() > 0) {
        return true;
      }
    }
    return false;
  }
  // The statuses of the transfer's events still to come.
  std::vector<std::string> statuses(const std::string& id) {
    std::vector<std::string> out;
    while (auto e = events->next(milliseconds(300))) {
      if (e->name == "transfer-progress" && e->payload["transferId"] == id) {
        out.push_back(e->payload["status"].get<std::string>());
      }
    }
    return out;
  }

  TempDir home;
  ServeProcess serve;
  std::unique_ptr<EventStream> events;
};

// A file of `size` bytes that takes no disk space.
void sparse_file(const fs::path& p, off_t size) {
  util::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), size), 0);
}

std::vector<std::string> staging_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& n : dir_names(dir)) {
    if (n.rfind(".tmp", 0) == 0) out.push_back(n);
  }
  return out;
}

// The arguments of ftp_upload or ftp_download of a 64 MiB file between the
// server's folder and `local_file` ("big.bin" on the source side).
Json big_transfer(const FtpServer& server, const TempDir& local, bool upload, const std::string& local_file,
                  const Json& options) {
  const std::string remote = server.base() + (server.base() == "/" ? "" : "/") + "big.bin";
  const std::string local_path = (local / local_file).string();
  if (upload) {
    sparse_file(local_path, 64 << 20);
  } else {
    server.open_up();
    sparse_file(server.files() / "big.bin", 64 << 20);
  }
  Json args = {{"hostingId", "h"}, {"transferId", "t"}, {"options", options}};
  args[upload ? "localPath" : "remotePath"] = upload ? local_path : remote;
  args[upload ? "remotePath" : "localPath"] = upload ? remote : local_path;
  return args;
}

std::unique_ptr<FtpServer> slow_server(bool vsftpd) {
  if (vsftpd) return FtpServer::vsftpd(false, Cert::Good, kRate);
  return FtpServer::pyftpd(false, {"--throttle", std::to_string(kRate)});
}

// A loopback listener that takes connections and never says a word (or,
// with `accept` false, never even takes them: once its one-place queue is
// full, further connects are left unanswered).
class SilentListener {
 public:
  explicit SilentListener(bool accept) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_.get(), accept ? 16 : 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (accept) {
      thread_ = std::thread([this] {
        for (;;) {
          int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) return;
          held_.emplace_back(c);
        }
      });
    } else {
      // Fill the queue: the next connect gets no answer.
      filler_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      EXPECT_EQ(::connect(filler_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
  }
  ~SilentListener() {
    ::shutdown(fd_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  util::UniqueFd fd_;
  util::UniqueFd filler_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<util::UniqueFd> held_;
};

}  // namespace

// A server stopped before a listing: the listing fails with the time-out,
// the other hosting's listing waits only for that, and once the server runs
// again the same hosting lists after a silent reconnect.
TEST(FtpStall, ListingTimesOutAndTheOtherHostingIsAnsweredRightAfter) {
  for (bool vsftpd : {true, false}) {
    SCOPED_TRACE(vsftpd ? "vsftpd" : "pyftpdlib");
    auto stalled = vsftpd ? FtpServer::vsftpd(false) : FtpServer::pyftpd(false);
    auto other = FtpServer::pyftpd(false);
    Client c(*stalled, kShortTimeout);
    c.connect("stalled", *stalled);
    c.connect("other", *other);

    stalled->signal(SIGSTOP);
    const auto start = Clock::now();
    auto listing = std::async(std::launch::async, [&] { return c.list("stalled", stalled->base()); });
    std::this_thread::sleep_for(milliseconds(300));
    Json answered = c.list("other", "/");  // waits behind the stalled listing's lock
    const double other_done = seconds_since(start);
    Json failed = listing.get();
    EXPECT_EQ(answered["ok"], true) << answered.dump();
    ASSERT_EQ(failed["ok"], false) << failed.dump();
    // The listing's first exchange: EPSV, as a connection that answered
    // within the last seconds is not checked with PWD first (PWD when the
    // connects took longer than that).
    const std::string waited = "FTP server 127.0.0.1 did not answer within 2 seconds: reply to ";
    EXPECT_TRUE(contains(failed["error"], waited + "EPSV") || contains(failed["error"], waited + "PWD"))
        << failed["error"];
    EXPECT_GE(other_done, 1.5);
    EXPECT_LT(other_done, (kShortTimeout + kMargin).count() / 1000.0);

    stalled->signal(SIGCONT);
    Json again = c.list("stalled", stalled->base());
    EXPECT_EQ(again["ok"], true) << again.dump();
  }
}

// Cancelled in the middle of a transfer that the stopped server holds: the
// command ends as cancelled within about two seconds of the cancel, while
// the I/O time-out is far off.
TEST(FtpStall, CancelEndsAStalledTransferAsCancelled) {
  struct Case {
    bool vsftpd;
    bool upload;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.vsftpd ? "vsftpd " : "pyftpdlib ") + (k.upload ? "upload" : "download"));
    auto server = slow_server(k.vsftpd);
    Client c(*server, std::chrono::seconds(60));
    c.connect("h", *server);
    TempDir local;
    Json args = big_transfer(*server, local, k.upload, "big.bin", transfer_options("overwrite"));
    if (!k.upload) write_file(local / "big.bin", "kept");
    auto transfer = c.start(k.upload ? "ftp_upload" : "ftp_download", args);
    ASSERT_TRUE(c.moving("t"));
    server->signal(SIGSTOP);
    std::this_thread::sleep_for(milliseconds(700));  // the transfer now waits on the silent server
    const auto cancelled_at = Clock::now();
    EXPECT_EQ(c.serve.value("cancel_transfer", {{"transferId", "t"}}), true);
    Json r = transfer.get();
    const double took = seconds_since(cancelled_at);
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", "Transfer cancelled"}}));
    EXPECT_LT(took, 2.0 + kMargin.count() / 2000.0);
    std::vector<std::string> statuses = c.statuses("t");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "cancelled");
    if (!k.upload) {
      EXPECT_EQ(read_file(local / "big.bin"), "kept");
    }
    EXPECT_EQ(staging_names(local.path()), std::vector<std::string>{});

    server->signal(SIGCONT);
    Json again = c.list("h", server->base());
    EXPECT_EQ(again["ok"], true) << again.dump();
  }
}

// Left to the I/O time-out, a stalled transfer fails naming the server and
// the step, leaves no staging file, and the session reconnects afterwards.
TEST(FtpStall, StalledTransferFailsWithTheTimeOut) {
  struct Case {
    bool vsftpd;
    bool upload;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.vsftpd ? "vsftpd " : "pyftpdlib ") + (k.upload ? "upload" : "download"));
    auto server = slow_server(k.vsftpd);
    Client c(*server, kShortTimeout);
    c.connect("h", *server);
    TempDir local;
    Json args = big_transfer(*server, local, k.upload, k.upload ? "big.bin" : "new.bin", nullptr);
    auto transfer = c.start(k.upload ? "ftp_upload" : "ftp_download", args);
    ASSERT_TRUE(c.moving("t"));
    server->signal(SIGSTOP);
    const auto stopped_at = Clock::now();
    Json r = transfer.get();
    EXPECT_LT(seconds_since(stopped_at), (kShortTimeout + kMargin).count() / 1000.0);
    ASSERT_EQ(r["ok"], false) << r.dump();
    const std::string step = k.upload ? "FTP upload failed: " : "FTP download failed: ";
    EXPECT_TRUE(contains(r["error"], step)) << r["error"];
    EXPECT_TRUE(contains(r["error"], "FTP server 127.0.0.1 did not answer within 2 seconds: data of ")) << r["error"];
    EXPECT_EQ(c.statuses("t").back(), "error");
    if (!k.upload) {
      EXPECT_FALSE(fs::exists(local / "new.bin"));
    }
    EXPECT_EQ(staging_names(local.path()), std::vector<std::string>{});

    server->signal(SIGCONT);
    Json again = c.list("h", server->base());
    EXPECT_EQ(again["ok"], true) << again.dump();
  }
}

// A listener that accepts and never greets, and one that never accepts: the
// connect command fails within its time-out plus a margin.
TEST(FtpStall, SilentListenersFailTheConnect) {
  auto any = FtpServer::pyftpd(false);
  Client c(*any, kShortTimeout);
  struct Case {
    bool accept;
    const char* step;
  } cases[] = {{true, "did not answer within 2 seconds: greeting"}, {false, "did not answer within 2 seconds: connect"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.step);
    SilentListener silent(k.accept);
    const auto start = Clock::now();
    std::string error = c.serve.error("ftp_connect", {{"hostingId", "s"}, {"host", "127.0.0.1"}, {"port", silent.port()},
                                                      {"username", "u"}, {"password", "p"}});
    EXPECT_LT(seconds_since(start), (kShortTimeout + kMargin).count() / 1000.0);
    EXPECT_EQ(error, std::string("FTP connect failed: FTP server 127.0.0.1 ") + k.step);
  }
}
