#pragma once
// The bridge's HTTP/1.1 server on 127.0.0.1 (and [::1] on the same port,
// where the machine has it): one request per connection, read with fixed
// limits, its head and body within the read time of the connection's start
// (a peer that trickles bytes gains nothing), answered with a pretty JSON
// body and closed. A request refused on its head (Host, Origin, method,
// token) is answered and closed at once, its body never read. Every
// connection accepted gets an answer: one that must make room for others,
// or that finds every connection busy, gets 503 with Retry-After. Refused requests, calls of no tool and status requests without the
// token are audited through audit_throttled, so that a flood of them cannot
// fill the audit log. Every route but "status" and "quarn_get_status" needs the
// per-start token (header x-quarn-token, or authorization "Bearer {}"); a
// request must name the bridge itself in its Host header and carry no
// browser Origin. The route and its JSON arguments go to handle_bridge_tool on
// a runtime worker; what comes back is masked before it is written, and the
// call is appended to the audit log once its answer was written in full.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/unique_fd.h"

namespace quarn {
class App;
class IoLoop;
}  // namespace quarn

namespace quarn::commands::codex {

// Limits of one request.
inline constexpr size_t kReadChunk = 4096;
inline constexpr size_t kMaxHeadBytes = 65536;
inline constexpr size_t kMaxBodyBytes = 524288;
// Connections served at once. What a new connection has already sent is
// taken as it is accepted, so a request that came whole is judged (and a
// refused one closed) before it waits for anything. A new connection at the
// cap makes room: a connection that lingers after its answer is closed, else
// one still waiting for its request is answered 503 (one that has not shown
// the token first, then the one that has waited longest for its next byte);
// when every connection is busy answering, the new one is answered 503. Both
// 503 answers carry Retry-After.
inline constexpr size_t kMaxConnections = 64;
inline constexpr int kBusyRetrySeconds = 1;

// How long a request may take to arrive, from its connection's start, is
// util::bridge_request_timeout(): the page's host's time for a request.

struct HttpRequestHead {
  std::string method;  // upper case; "GET" when the request line is empty
  std::string path;    // without the query; "/" when missing
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order

  // True when an authorization header holds "Bearer {token}" or an
  // x-quarn-token header holds the token (values trimmed, names in any case).
  bool is_authorized(std::string_view token) const;
};

// Parses a head (the bytes up to and including the blank line). Answers the
// head and the declared body length (0 when missing or not a number).
std::pair<HttpRequestHead, uint64_t> parse_http_head(std::string_view bytes);

// The whole response: status line, Content-Type application/json,
// Content-Length, Connection: close, then the value as bridge_json_text.
std::string json_response_text(int status, const Json& value);

// A client that must know it talks to this bridge before it sends the token
// (the agent's connector) asks a status route with the header
// x-quarn-challenge: a fresh random text of 16 to 128 characters of
// [A-Za-z0-9_-]. The answer then carries the header x-quarn-proof: the
// lower-case hexadecimal HMAC-SHA256, keyed by the token, of
// "quarn-bridge-proof:{port}:{challenge}" (the port the bridge listens on).
// A program that does not know the token cannot answer it.
inline constexpr const char* kChallengeHeader = "x-quarn-challenge";
inline constexpr const char* kProofHeader = "x-quarn-proof";
inline constexpr size_t kMinChallengeChars = 16;
inline constexpr size_t kMaxChallengeChars = 128;
std::string bridge_proof(std::string_view token, uint16_t port, std::string_view challenge);
bool valid_challenge(std::string_view challenge);

// The sending end of a running server's stop channel: send() (or dropping it)
// closes the listening socket before it returns.
class BridgeListener;
class BridgeStopSignal {
 public:
  explicit BridgeStopSignal(std::weak_ptr<BridgeListener> listener) : listener_(std::move(listener)) {}
  ~BridgeStopSignal();
  BridgeStopSignal(const BridgeStopSignal&) = delete;
  BridgeStopSignal& operator=(const BridgeStopSignal&) = delete;
  void send();

 private:
  std::weak_ptr<BridgeListener> listener_;
  bool sent_ = false;
};

// Listening sockets on 127.0.0.1:port and [::1]:port (0: a port free on
// both), non-blocking, and the port they got. Throws "Codex bridge bind
// failed: {}" when 127.0.0.1:port cannot be had. Where another program holds
// [::1]:port the bridge says so on the standard error and refuses requests
// naming localhost.
struct BoundSocket {
  util::UniqueFd fd;   // 127.0.0.1
  util::UniqueFd fd6;  // [::1], where it is the bridge's
  uint16_t port = 0;
  bool localhost_ours = true;
};
BoundSocket bind_bridge_socket(uint16_t port);

// Starts the accept loop on the runtime's event loop and answers its stop
// signal. When a socket cannot be taken into the loop, the event
// `quarn-codex-bridge-error` {"error": "Codex bridge listener failed: {}"} is
// sent and the loop ends.
std::unique_ptr<BridgeStopSignal> run_bridge_server(App& app, BoundSocket bound, std::string token);

}  // namespace quarn::commands::codex
