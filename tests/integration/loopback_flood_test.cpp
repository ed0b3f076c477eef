// Both loopback services of the built `quarn --serve` (the page's host and
// the coding agent's bridge) under floods from a local program without the
// token, for a few seconds each: connections that send a whole request and
// stay open, heads that trickle in, slow and endless bodies, pipelined
// requests, and bodies of half a gigabyte (the page host's limit). A client with the token is
// answered within 2 seconds all along, and the host's memory barely grows.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "support/process_stats.h"
#include "support/sanitizer.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Sends what the peer takes now; false once it refuses more.
bool send_some(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One request on a fresh connection, answered within `limit`: the status
// (0 when none came) and how long it took.
std::pair<int, Clock::duration> timed_request(uint16_t port, const std::string& request,
                                              std::chrono::milliseconds limit = 5000ms) {
  const auto begun = Clock::now();
  int fd = connect_to_loopback(port);
  if (fd < 0) return {0, Clock::now() - begun};
  std::string_view rest(request);
  std::string answer;
  const auto deadline = begun + limit;
  while (Clock::now() < deadline) {
    if (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
    }
    pollfd p{fd, static_cast<short>(POLLIN | (rest.empty() ? 0 : POLLOUT)), 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    size_t head = answer.find("\r\n\r\n");
    if (head != std::string::npos) {
      // The whole answer, by its length.
      size_t at = answer.find("Content-Length: ");
      if (at != std::string::npos && at < head &&
          answer.size() >= head + 4 + std::stoul(answer.substr(at + 16, answer.find("\r\n", at) - at - 16))) {
        break;
      }
    }
  }
  ::close(fd);
  int status = answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
  return {status, Clock::now() - begun};
}

// Runs the floods against `port` while `client` (a request with the token)
// is asked every 100 ms; answers the longest answer time and the statuses
// that were not 200.
struct FloodResult {
  Clock::duration slowest{};
  std::vector<int> failures;
  size_t calls = 0;
  uint64_t peak_rss_kb = 0;
  uint64_t most_body_taken = 0;
};

FloodResult flood(pid_t host, uint16_t port, const std::string& refused_request, const std::string& client,
                  int per_second, std::chrono::seconds length = 4s) {
  const std::string host_header = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::atomic<bool> running{true};
  std::atomic<uint64_t> most_taken{0};  // body bytes one stranger's connection got the host to take
  const auto until = Clock::now() + length;
  std::vector<std::thread> floods;
  // New connections, `per_second` of them, each sending a whole request (one
  // that asks to close the connection, or four pipelined), kept open and
  // never read.
  floods.emplace_back([&] {
    std::deque<int> held;
    const std::string closing = refused_request.substr(0, refused_request.find("\r\n") + 2) + "Connection: close\r\n" +
                                refused_request.substr(refused_request.find("\r\n") + 2);
    const std::string pipelined = refused_request + refused_request + refused_request + closing;
    const std::string* kinds[] = {&closing, &pipelined, &closing};
    for (int i = 0; Clock::now() < until; ++i) {
      int fd = connect_to_loopback(port);
      if (fd >= 0) {
        send_some(fd, *kinds[i % 3]);
        held.push_back(fd);
      }
      while (held.size() > 600) {
        ::close(held.front());
        held.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / per_second));
    }
    for (int fd : held) ::close(fd);
  });
  // A hundred heads that trickle in, a byte every 200 ms.
  floods.emplace_back([&] {
    std::vector<int> fds;
    for (int i = 0; i < 100; ++i) {
      int fd = connect_to_loopback(port);
      if (fd >= 0) fds.push_back(fd);
    }
    const std::string head = "POST /ipc/invoke HTTP/1.1\r\n" + host_header + "X-Slow: " + std::string(1000, 's');
    for (size_t at = 0; Clock::now() < until; at = (at + 1) % head.size()) {
      for (int fd : fds) send_some(fd, head.substr(at, 1));
      std::this_thread::sleep_for(200ms);
    }
    for (int fd : fds) ::close(fd);
  });
  // Slow bodies, endless chunked bodies, and three bodies of 512 MB sent as
  // fast as the host takes them; a closed connection is opened again.
  auto body_flood = [&](const std::string& head, const std::string& piece, std::chrono::milliseconds pause) {
    return [&, head, piece, pause] {
      while (Clock::now() < until) {
        int fd = connect_to_loopback(port);
        if (fd < 0) continue;
        // Blocking sends, as fast as the host reads, that look at the clock
        // now and then.
        timeval wait{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        uint64_t taken = 0;
        while (open && Clock::now() < until) {
          ssize_t n = ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
          if (n > 0) taken += static_cast<uint64_t>(n);
          open = n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
          if (pause.count()) std::this_thread::sleep_for(pause);
        }
        ::close(fd);
        uint64_t most = most_taken.load();
        while (taken > most && !most_taken.compare_exchange_weak(most, taken)) {
        }
        std::this_thread::sleep_for(10ms);
      }
    };
  };
  const std::string post = "POST /quarn_get_active_context HTTP/1.1\r\n" + host_header;
  floods.emplace_back(body_flood(post + "Content-Length: 400000\r\n\r\n", "x", 100ms));
  floods.emplace_back(body_flood(post + "Transfer-Encoding: chunked\r\n\r\n", "1000\r\n" + std::string(4096, 'c') + "\r\n",
                                 5ms));
  for (int i = 0; i < 3; ++i) {
    floods.emplace_back(
        body_flood(post + "Content-Length: 536870912\r\n\r\n", std::string(1 << 20, 'b'), std::chrono::milliseconds(0)));
  }

  FloodResult result;
  const uint64_t before = status_kb(host, "VmRSS");
  std::this_thread::sleep_for(300ms);  // the floods under way
  auto sample_memory = [&] {
    const uint64_t now = status_kb(host, "VmRSS");
    result.peak_rss_kb = std::max(result.peak_rss_kb, now > before ? now - before : 0);
  };
  while (Clock::now() + 150ms < until) {
    auto [status, took] = timed_request(port, client);
    ++result.calls;
    result.slowest = std::max(result.slowest, took);
    if (status != 200) result.failures.push_back(status);
    sample_memory();
    std::this_thread::sleep_for(100ms);
  }
  sample_memory();
  running = false;
  for (auto& t : floods) t.join();
  result.most_body_taken = most_taken;
  return result;
}

// The floods open several hundred connections at once.
void allow_many_descriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

class LoopbackFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    allow_many_descriptors();
    bridge_port_ = free_loopback_port();
    fs::create_directories(home_.path() / "data" / "com.quarn.desktop");
    write_file(home_.path() / "data" / "com.quarn.desktop" / "codex_bridge.json",
               R"({"enabled":true,"port":)" + std::to_string(bridge_port_) + "}");
    serve_ = std::make_unique<ServeProcess>(isolated_env(home_));
    bridge_token_ = serve_->value("codex_get_bridge_settings")["sessionToken"].get<std::string>();
  }

  void expect_held_up(const FloodResult& r, const char* service) {
    EXPECT_GE(r.calls, 10u) << service;
    EXPECT_TRUE(r.failures.empty()) << service << ": " << r.failures.size() << " of " << r.calls
                                    << " calls not answered with 200, the first " << r.failures.front();
    EXPECT_LT(r.slowest, 2s) << service << ": a call took "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(r.slowest).count() << " ms";
    // What the kernel buffers for a connection, at most: the host reads no
    // stranger's body.
    EXPECT_LT(r.most_body_taken, 16u << 20) << service << ": a stranger's connection took "
                                             << r.most_body_taken << " bytes of body";
    if (!kSanitizedBuild) {  // shadow memory: no threshold holds
      EXPECT_LT(r.peak_rss_kb, 100u * 1024) << service << ": the host grew by " << r.peak_rss_kb << " kB";
    }
  }

  TempDir home_;
  uint16_t bridge_port_ = 0;
  std::unique_ptr<ServeProcess> serve_;
  std::string bridge_token_;
};

}  // namespace

TEST_F(LoopbackFlood, ThePageHostAnswersItsClientAndReadsNoStrangersBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(serve_->port()) + "\r\n";
  const std::string body = R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})";
  const std::string client = "POST /ipc/invoke HTTP/1.1\r\n" + host + "x-quarn-ipc-token: " + serve_->token() +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                             body;
  FloodResult r = flood(serve_->pid(), serve_->port(), "POST /ipc/invoke HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}",
                        client, 250);
  expect_held_up(r, "page host");
}

TEST_F(LoopbackFlood, TheBridgeAnswersTheAgentAndReadsNoStrangersBody) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge_port_) + "\r\n";
  const std::string client =
      "POST /quarn_get_active_context HTTP/1.1\r\n" + host + "x-quarn-token: " + bridge_token_ + "\r\nContent-Length: 2\r\n\r\n{}";
  FloodResult r =
      flood(serve_->pid(), bridge_port_, "POST /quarn_x HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", client, 50);
  expect_held_up(r, "bridge");
}
