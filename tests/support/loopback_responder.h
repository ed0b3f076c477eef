#pragma once
// Another program on a loopback port, for tests that stand in for one: it
// answers every connection with what `answer` makes of the request (its head
// and the body its Content-Length declares, up to 1 MiB) and keeps every
// request it got.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::test {

class LoopbackResponder {
 public:
  // Port 0: a free one.
  LoopbackResponder(uint16_t port, std::function<std::string(const std::string& request)> answer);
  ~LoopbackResponder();
  LoopbackResponder(const LoopbackResponder&) = delete;
  LoopbackResponder& operator=(const LoopbackResponder&) = delete;

  // False when the port could not be taken.
  bool listening() const { return listening_; }
  uint16_t port() const { return port_; }
  // Every request so far, each followed by "\n----\n".
  std::string received();

 private:
  void serve();

  std::function<std::string(const std::string&)> answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace quarn::test
