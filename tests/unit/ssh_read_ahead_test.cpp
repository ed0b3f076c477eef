// The SSH socket's read-ahead: libssh's small reads and polls answered from
// one large read, and nothing else in the process affected.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/ssh/read_ahead.h"

namespace {

using quarn::net::ssh::ReadAhead;
using quarn::net::ssh::ReadAheadScope;

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    a = fds[0];
    b = fds[1];
    ::fcntl(a, F_SETFL, ::fcntl(a, F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

void send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::send(fd, data.data() + off, data.size() - off, 0);
    ASSERT_GT(w, 0);
    off += static_cast<size_t>(w);
  }
}

// libssh's way: a poll before each read of at most 4 KiB.
std::string read_like_libssh(int fd, size_t want) {
  std::string got;
  char buf[4096];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(SshReadAhead, SmallReadsGetEveryByteInOrderFromLargeSocketReads) {
  Pair s;
  ReadAhead ahead(s.a);
  const std::string data = pattern(3 * ReadAhead::kCapacity + 12345);
  std::thread writer([&] { send_all(s.b, data); });
  std::string got;
  {
    ReadAheadScope scope(ahead);
    got = read_like_libssh(s.a, data.size());
  }
  writer.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(ahead.pending(), 0u);
}

TEST(SshReadAhead, HeldBytesMakeTheSocketReadableOnlyInsideTheScope) {
  Pair s, other;
  ReadAhead ahead(s.a);
  send_all(s.b, pattern(10000));
  send_all(other.b, "x");
  char buf[4096];
  {
    ReadAheadScope scope(ahead);
    ASSERT_EQ(::recv(s.a, buf, sizeof buf, 0), 4096);
  }
  // One read took everything the socket had.
  EXPECT_EQ(ahead.pending(), 10000u - 4096u);

  struct Case {
    const char* name;
    bool in_scope;
    short events;
    bool with_other;
    int ready;
    short revents;
  };
  const Case cases[] = {
      {"held bytes, input only", true, POLLIN, false, 1, POLLIN},
      {"held bytes, room to write asked too: input first", true, POLLIN | POLLOUT, false, 1, POLLIN},
      {"held bytes beside another socket", true, POLLIN, true, 2, POLLIN},
      {"outside the scope: the kernel's answer", false, POLLIN, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pollfd p[2] = {{s.a, c.events, 0}, {other.a, POLLIN, 0}};
    int ready;
    if (c.in_scope) {
      ReadAheadScope scope(ahead);
      ready = ::poll(p, c.with_other ? 2 : 1, 0);
    } else {
      ready = ::poll(p, 1, 0);
    }
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(p[0].revents, c.revents);
    if (c.with_other) EXPECT_EQ(p[1].revents, POLLIN);
  }

  // Another thread, and another socket on this one, read from the kernel.
  std::thread([&] {
    errno = 0;
    EXPECT_EQ(::recv(s.a, buf, sizeof buf, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
  }).join();
  {
    ReadAheadScope scope(ahead);
    EXPECT_EQ(::recv(other.a, buf, sizeof buf, 0), 1);
    EXPECT_EQ(ahead.pending(), 10000u - 4096u);
  }
}

TEST(SshReadAhead, EndOfStreamComesAfterTheHeldBytes) {
  Pair s;
  ReadAhead ahead(s.a);
  send_all(s.b, pattern(6000));
  ::shutdown(s.b, SHUT_WR);
  ReadAheadScope scope(ahead);
  char buf[4096];
  EXPECT_EQ(::recv(s.a, buf, sizeof buf, MSG_PEEK), 4096);
  EXPECT_EQ(::recv(s.a, buf, sizeof buf, 0), 4096);
  EXPECT_EQ(::recv(s.a, buf, sizeof buf, 0), 6000 - 4096);
  EXPECT_EQ(::recv(s.a, buf, sizeof buf, 0), 0);
}

}  // namespace
