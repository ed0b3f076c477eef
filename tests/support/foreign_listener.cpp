#include "support/foreign_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/unprivileged.h"

namespace quarn::test {

namespace {

int ipv6_socket_on(uint16_t port, int& err) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

uint16_t port_of(int fd) {
  sockaddr_in6 a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin6_port);
}

}  // namespace

bool has_ipv6_loopback() {
  int err = 0;
  int fd = ipv6_socket_on(0, err);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

ForeignListener::ForeignListener(uint16_t port) {
  // Made before the fork: the child only makes system calls.
  const std::string page = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + std::to_string(std::strlen(kPage)) +
                           "\r\nConnection: close\r\n\r\n" + kPage;
  int report[2], events[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(events, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(report[0]);
    ::close(events[0]);
    int32_t answer = 0;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 ||
                             ::setresuid(kNobodyId, kNobodyId, kNobodyId) != 0)) {
      answer = -EPERM;
      (void)::write(report[1], &answer, sizeof answer);
      ::_exit(1);
    }
    int err = 0;
    int fd = ipv6_socket_on(port, err);
    answer = fd < 0 ? -err : port_of(fd);
    (void)::write(report[1], &answer, sizeof answer);
    ::close(report[1]);
    if (fd < 0) ::_exit(1);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      char byte = 1;
      (void)::write(events[1], &byte, 1);
      char buf[4096];
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 1000) > 0) (void)::recv(c, buf, sizeof buf, 0);
      (void)::send(c, page.data(), page.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      while (::poll(&p, 1, 200) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }
  ::close(report[1]);
  ::close(events[1]);
  events_ = events[0];
  int32_t answer = 0;
  if (pid_ < 0 || ::read(report[0], &answer, sizeof answer) != sizeof answer) {
    error_ = "the listener did not start";
  } else if (answer < 0) {
    error_ = std::strerror(-answer);
  } else {
    port_ = static_cast<uint16_t>(answer);
  }
  ::close(report[0]);
}

ForeignListener::~ForeignListener() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (events_ >= 0) ::close(events_);
}

size_t ForeignListener::connections() {
  for (;;) {
    pollfd p{events_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    char buf[256];
    ssize_t n = ::read(events_, buf, sizeof buf);
    if (n <= 0) break;
    seen_ += static_cast<size_t>(n);
  }
  return seen_;
}

std::string request_over_ipv6(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const size_t line_end = answer.find("\r\n");
  const size_t body = answer.find("\r\n\r\n");
  if (line_end == std::string::npos || body == std::string::npos) return "";
  return answer.substr(0, line_end) + "\n" + answer.substr(body + 4);
}

}  // namespace quarn::test
