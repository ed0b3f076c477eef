#pragma once
// Another account's program holding a port on the IPv6 loopback: a child
// process that (as root) drops to user 65534 and listens on [::1]:PORT,
// answering every connection with a page of its own and counting them. For
// tests of what Quarn's loopback listeners do about a program that waits on
// [::1] for what a browser sends to "localhost".
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace quarn::test {

// Whether this machine has an IPv6 loopback address (::1) to listen on.
bool has_ipv6_loopback();

// Port 0: a port free on [::1] and on 127.0.0.1 alike.
class ForeignListener {
 public:
  explicit ForeignListener(uint16_t port = 0);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // False when the port could not be taken (the reason in error()).
  bool listening() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // Connections it has accepted so far.
  size_t connections();

  // What it answers every request with.
  static constexpr const char* kPage = "not Quarn";

 private:
  pid_t pid_ = -1;
  int events_ = -1;  // a byte per accepted connection
  size_t seen_ = 0;
  uint16_t port_ = 0;
  std::string error_;
};

// One request to [::1]:port, read until the peer closes (so it should ask
// for that); answers the status line, a line feed and the body, or "" when
// nothing answered.
std::string request_over_ipv6(uint16_t port, const std::string& request);

}  // namespace quarn::test
