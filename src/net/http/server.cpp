#include "net/http/server.h"

#include <algorithm>
#include <cerrno>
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
    const bool better = !best || (waiting->authenticated != best->authenticated ? !waiting->authenticated
                                                                                : waiting->since < best->since);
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

}  // namespace quarn::net::http
