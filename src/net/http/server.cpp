#include "net/http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <vector>

namespace quarn::net::http {

ConnectionSet::Handle ConnectionSet::add(std::weak_ptr<ServerConnection> connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_.push_back(std::move(connection));
  return std::prev(list_.end());
}

void ConnectionSet::remove(Handle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  list_.erase(handle);
}

size_t ConnectionSet::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_.size();
}

bool ConnectionSet::evict_one() {
  std::vector<std::shared_ptr<ServerConnection>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& weak : list_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
  }
  // Evicted without the lock: a connection leaves the set as it closes.
  std::shared_ptr<ServerConnection> chosen;
  std::optional<ServerConnection::Waiting> best;
  for (auto& c : live) {
    auto waiting = c->waiting();
    if (!waiting) continue;
    // Answered before unanswered, no token before the token, then the
    // oldest.
    auto rank = [](const ServerConnection::Waiting& w) {
      return std::make_tuple(!w.answered, w.authenticated, w.since);
    };
    const bool better = !best || rank(*waiting) < rank(*best);
    if (better) {
      chosen = c;
      best = waiting;
    }
  }
  if (!chosen) return false;
  chosen->evict();
  return true;
}

std::chrono::milliseconds AcceptBackoff::next() {
  pause_ = pause_.count() == 0 ? first_ : std::min(pause_ * 2, longest_);
  return pause_;
}

bool out_of_descriptors(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  return ec.value() == EMFILE || ec.value() == ENFILE || ec.value() == ENOBUFS || ec.value() == ENOMEM;
}

bool is_loopback_peer(const boost::asio::ip::tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.is_v6() && address.to_v6() == boost::asio::ip::address_v6::loopback();
}

namespace {

// One listening socket on the loopback address of `family`; answers 0 or
// the errno of the failure, with the port bound.
int listen_on(int family, uint16_t port, util::UniqueFd& fd, uint16_t& bound) {
  fd.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return errno;
  // The port can be bound again right after a stop, while connections of
  // the former listener still wait out their close.
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage storage{};
  socklen_t length;
  if (family == AF_INET6) {
    // [::1] only: 127.0.0.1 is bound by a socket of its own.
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    const int err = errno;
    fd.reset();
    return err;
  }
  bound = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return 0;
}

// The machine has no IPv6 loopback (or no IPv6): nothing can listen there.
bool no_ipv6_loopback(int err) { return err == EADDRNOTAVAIL || err == EAFNOSUPPORT || err == EPROTONOSUPPORT; }

// Tries of a port free on both addresses before one free on 127.0.0.1 alone
// is kept.
constexpr int kPortTries = 64;

}  // namespace

int listen_loopback(uint16_t port, LoopbackSockets& out) {
  for (int attempt = 1;; ++attempt) {
    uint16_t bound = 0;
    if (const int err = listen_on(AF_INET, port, out.v4, bound)) return err;
    out.port = bound;
    uint16_t bound6 = 0;
    const int err6 = listen_on(AF_INET6, bound, out.v6, bound6);
    if (err6 == 0 || no_ipv6_loopback(err6)) {
      out.localhost_ours = true;
      return 0;
    }
    // Another program holds [::1] on that port. A port of the caller's
    // choosing stays; a free one is looked for again.
    if (port != 0 || attempt >= kPortTries) {
      out.localhost_ours = false;
      return 0;
    }
    out.v4.reset();
  }
}

std::string localhost_refused_note(uint16_t port) {
  const std::string p = std::to_string(port);
  return "another program listens on [::1]:" + p + ", where a browser may look for localhost:" + p +
         ": requests naming localhost:" + p + " are refused; use 127.0.0.1:" + p;
}

}  // namespace quarn::net::http
