#pragma once
// What the two loopback HTTP listeners (the page's host and the coding
// agent's bridge) share around their own request readers: the set of open
// connections, in which a waiting connection makes room at the listener's
// cap (one that never showed the token before one that did, then the one
// that has waited longest), the pause before a failed accept is tried again,
// and the check that a peer is on this machine. Each listener keeps its own
// limits, routes and answers.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace quarn::net::http {

// One open connection as the set sees it.
class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // A connection that waits: for its request's bytes, or for its peer to
  // read the answer before it closes.
  struct Waiting {
    std::chrono::steady_clock::time_point since;
    // Whether a request on it carried the token.
    bool authenticated = false;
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
  // Evicts a waiting connection: of those that never carried the token the
  // one that has waited longest, else the longest waiting of the others;
  // false when every connection is busy.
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

}  // namespace quarn::net::http
