#include "support/loopback_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace quarn::test {

namespace {

constexpr size_t kLongestBody = 1 << 20;

// What arrives within `wait_ms` of the last byte; false when nothing does.
bool read_more(int fd, std::string& into, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

// The head and the body its Content-Length declares (as far as it comes).
std::string read_request(int fd) {
  std::string request;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!read_more(fd, request, 2000)) return request;
  }
  const size_t head = request.find("\r\n\r\n") + 4;
  size_t length = 0;
  for (const char* name : {"Content-Length:", "content-length:"}) {
    size_t at = request.find(name);
    if (at != std::string::npos && at < head) length = std::strtoull(request.c_str() + at + 15, nullptr, 10);
  }
  length = std::min(length, kLongestBody);
  while (request.size() < head + length && read_more(fd, request, 2000)) {
  }
  return request;
}

}  // namespace

LoopbackResponder::LoopbackResponder(uint16_t port, std::function<std::string(const std::string&)> answer)
    : answer_(std::move(answer)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, SOMAXCONN) == 0;
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackResponder::~LoopbackResponder() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string LoopbackResponder::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void LoopbackResponder::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    const std::string request = read_request(c);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_ += request + "\n----\n";
    }
    const std::string reply = answer_(request);
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
}

}  // namespace quarn::test
