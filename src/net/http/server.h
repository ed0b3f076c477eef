#pragma once
// What the two loopback HTTP listeners (the page's host and the coding
// agent's bridge) share around their own request readers: the set of open
// connections, in which a waiting connection makes room at the listener's
// cap (see ConnectionSet::evict_one), the pause before a failed accept is
// tried again, the listening sockets on both loopback addresses, and the
// check that a peer is on this machine. Each listener keeps its own limits,
// routes and answers.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/unique_fd.h"

namespace quarn::net::http {

// One open connection as the set sees it.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // A connection that waits: for its request's bytes, or for its peer to
  // read the answer before it closes.
  struct Waiting {
    std::chrono::steady_clock::time_point since;
    // Whether a request on it carried the token (or, for a request still
    // arriving, has shown it already).
    bool authenticated = false;
    // Whether it has had its answer and only lingers before it closes.
    bool answered = false;
  };
  // None while it answers or streams.
  virtual std::optional<Waiting> waiting() const = 0;
  // Closes a connection that waits, to make room for another (listener's
  // thread).
  virtual void evict() = 0;
};

// The open connections of one listener, oldest first. Connections are added
// and evicted on the listener's thread, but one may leave from another
// thread (where its last reference went): the set has its own lock.
class ConnectionSet {
 public:
  using Handle = std::list<std::weak_ptr<ServerConnection>>::iterator;

  Handle add(std::weak_ptr<ServerConnection> connection);
  void remove(Handle handle);
  size_t size();
  // Evicts a waiting connection: one that has had its answer first, then
  // one that has not shown the token, and of those alike the one that has
  // waited longest; false when every connection is busy.
  bool evict_one();

 private:
  std::mutex mutex_;
  std::list<std::weak_ptr<ServerConnection>> list_;
};

// The pause before a failed accept is tried again: `first`, then twice the
// last one, up to `longest`; back to `first` after an accept that worked.
class AcceptBackoff {
 public:
  AcceptBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest) {}
  std::chrono::milliseconds next();
  void reset() { pause_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds longest_;
  std::chrono::milliseconds pause_{0};
};

// True for an accept that failed for want of descriptors or memory: it
// fails again until one is freed.
bool out_of_descriptors(const boost::system::error_code& ec);

// True for a peer on this machine: 127.0.0.0/8 or ::1.
bool is_loopback_peer(const boost::asio::ip::tcp::endpoint& peer);

// A listener's sockets: 127.0.0.1:port and, on the same port, [::1]:port.
// A browser given "localhost" may try ::1 first: a port held on 127.0.0.1
// alone would let another program (another account's) take [::1]:port and
// receive what was meant for this listener, its token among it.
struct LoopbackSockets {
  util::UniqueFd v4;
  // None where the machine has no IPv6 loopback, or another program holds
  // [::1]:port.
  util::UniqueFd v6;
  uint16_t port = 0;
  // Whether "localhost:port" reaches this listener alone: [::1]:port is
  // held here, or the machine has no ::1 that anyone could hold. When not,
  // requests naming localhost are to be refused.
  bool localhost_ours = true;
};

// Binds and listens (non-blocking, close-on-exec, addresses reusable at
// once) on 127.0.0.1:port and [::1]:port. Port 0 takes a port free on both
// (after many tries, one free on 127.0.0.1 alone). Answers 0, or the errno
// of the failure on 127.0.0.1.
int listen_loopback(uint16_t port, LoopbackSockets& out);

// What a listener says when another program holds [::1]:port.
std::string localhost_refused_note(uint16_t port);

}  // namespace quarn::net::http
