// A TCP delay line for the benchmarks, on loopback only: every byte reaches
// the other side `delay` milliseconds after it arrived, in each direction, so
// a connection through it sees twice that much added round-trip time while
// its throughput stays unbounded (for kernels without the netem qdisc).
//
//   delay_proxy LISTEN_PORT TARGET_PORT DELAY_MS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using Clock = std::chrono::steady_clock;

struct Line {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<Clock::time_point, std::string>> chunks;
  bool closed = false;
};

static void pump(int from, int to, std::chrono::milliseconds delay) {
  auto line = std::make_shared<Line>();
  std::thread writer([line, to] {
    for (;;) {
      std::pair<Clock::time_point, std::string> c;
      {
        std::unique_lock<std::mutex> l(line->m);
        line->cv.wait(l, [&] { return !line->chunks.empty() || line->closed; });
        if (line->chunks.empty()) break;
        c = std::move(line->chunks.front());
        line->chunks.pop_front();
      }
      std::this_thread::sleep_until(c.first);
      size_t off = 0;
      while (off < c.second.size()) {
        ssize_t n = send(to, c.second.data() + off, c.second.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
    shutdown(to, SHUT_WR);
  });
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = recv(from, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    std::lock_guard<std::mutex> l(line->m);
    line->chunks.emplace_back(Clock::now() + delay, buf.substr(0, static_cast<size_t>(n)));
    line->cv.notify_one();
  }
  {
    std::lock_guard<std::mutex> l(line->m);
    line->closed = true;
    line->cv.notify_one();
  }
  writer.join();
}

static sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: delay_proxy LISTEN_PORT TARGET_PORT DELAY_MS\n");
    return 2;
  }
  int listen_port = atoi(argv[1]), target_port = atoi(argv[2]);
  std::chrono::milliseconds delay(atoi(argv[3]));
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = loopback(listen_port);
  if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 64) != 0) {
    perror("listen");
    return 1;
  }
  for (;;) {
    int c = accept(ls, nullptr, nullptr);
    if (c < 0) continue;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in t = loopback(target_port);
    if (connect(s, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
      close(c);
      close(s);
      continue;
    }
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([c, s, delay] {
      std::thread back([c, s, delay] { pump(s, c, delay); });
      pump(c, s, delay);
      back.join();
      close(c);
      close(s);
    }).detach();
  }
}
