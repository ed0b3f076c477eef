// The coding agent's bridge on loopback: raw socket clients against the
// server (heads, tokens, hosts, bodies, slow and silent peers), the audit
// line of each answered call, start, stop and restart, the settings
// commands, and the launch-time start of the built application.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/command_table.h"
#include "commands/codex/server.h"
#include "commands/codex/settings.h"
#include "commands/codex/state.h"
#include "commands/codex/tools.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "support/capture.h"
#include "support/foreign_listener.h"
#include "support/ports.h"
#include "support/process_stats.h"
#include "support/scoped_env.h"
#include "support/serve_process.h"
#include "support/task_limit.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/poison.h"
#include "support/codex_test.h"  // last: the names used unqualified

namespace {

using Clock = std::chrono::steady_clock;

// A plain TCP client that writes bytes as given and reads until the server
// closes.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // Sends what it can; a server that already closed is no failure here.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes (a reset counts as a close); `closed`
  // tells whether it did within the time.
  std::string read_all(std::chrono::milliseconds limit = 30s, bool* closed = nullptr) {
    std::string out;
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
        if (closed) *closed = false;
        return out;
      }
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::string round_trip(uint16_t port, const std::string& request) {
  RawClient client(port);
  EXPECT_TRUE(client.connected());
  client.send(request);
  return client.read_all();
}

int status_of(const std::string& response) {
  if (response.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// The audit log's records without their times.
std::vector<std::string> audit_records(const fs::path& data_dir) {
  std::vector<std::string> out;
  std::ifstream in(data_dir / "codex_audit.jsonl");
  for (std::string line; std::getline(in, line);) {
    Json record = parse_json_strict(line);
    out.push_back(to_json_text(Json{record["tool"], record["ok"], record["error"]}));
  }
  return out;
}

std::string audit_entry(const std::string& tool, bool ok, const std::optional<std::string>& error) {
  return to_json_text(Json{tool, ok, error ? Json(*error) : Json(nullptr)});
}

const char* const kStatusBody =
    "{\n  \"bind\": \"127.0.0.1\",\n  \"name\": \"Quarn Codex bridge\",\n  \"ok\": true,\n"
    "  \"requiresToken\": \"[masked]\",\n  \"secretsExposed\": \"[masked]\"\n}";

bool port_accepts(uint16_t port) { return RawClient(port).connected(); }

// Another program listening on a free loopback port.
class PortHolder {
 public:
  PortHolder() : port_(free_loopback_port()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
  }
  ~PortHolder() { ::close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  int fd_ = -1;
};

// A bridge started in this process on a free port, with its data folder in a
// temporary folder; `test_echo` answers {"args": ARGS}.
class BridgeServer : public ::testing::Test {
 protected:
  explicit BridgeServer(std::optional<std::string> read_timeout_ms = std::nullopt)
      : env_([&] {
          auto values = data_home_in(tmp_);
          values["QUARN_BRIDGE_READ_TIMEOUT_MS"] = read_timeout_ms;
          return values;
        }()) {
    app_.states().manage(CodexBridgeState::create());
    replace_bridge_tool_for_test("test_echo", [](App&, const Json& args) { return Json{{"args", args}}; });
  }
  ~BridgeServer() override { replace_bridge_tool_for_test("test_echo", nullptr); }

  void SetUp() override {
    port_ = free_loopback_port();
    token_ = state().start(app_, port_);
  }

  CodexBridgeState& state() { return app_.state<CodexBridgeState>(); }
  fs::path data_dir() const { return tmp_ / "data" / "com.quarn.desktop"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // A request text with {host}, {port} and {token} filled in.
  std::string fill(const std::string& text) const {
    return replace_all(replace_all(replace_all(text, "{host}", host()), "{port}", std::to_string(port_)), "{token}",
                       token_);
  }
  // The arguments test_echo received for a body sent with `headers`.
  Json echoed(const std::string& headers, const std::string& body) {
    std::string response = round_trip(
        port_, fill("POST /test_echo HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n" + headers + "\r\n") +
                   body);
    EXPECT_EQ(status_of(response), 200) << response;
    return parse_json_strict(body_of(response))["args"];
  }

  TempDir tmp_;
  ScopedEnv env_;
  App app_;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace

TEST_F(BridgeServer, HeadsTokensAndHostsTable) {
  struct Case {
    const char* what;
    std::string request;
    int status;             // 0: closed without an answer
    std::string body;       // empty: not checked
    std::optional<std::string> audit;  // the audit record it leaves
  } cases[] = {
      {"status without token", "GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n", 200, kStatusBody,
       audit_entry("status", true, std::nullopt)},
      {"query cut off", "POST /quarn_get_status?x=1 HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n", 200,
       kStatusBody, audit_entry("quarn_get_status", true, std::nullopt)},
      {"leading slashes", "GET //status HTTP/1.1\r\nHost: {host}\r\n\r\n", 200, "", audit_entry("status", true, {})},
      {"lower-case method", "post /status HTTP/1.1\r\nHost: {host}\r\n\r\n", 200, "", audit_entry("status", true, {})},
      {"localhost by name", "GET /status HTTP/1.1\r\nHost: LOCALHOST:{port}\r\n\r\n", 200, "",
       audit_entry("status", true, {})},
      {"trailing slash is no status route", "GET /status/ HTTP/1.1\r\nHost: {host}\r\n\r\n", 401, "",
       audit_entry("status/", false, "Unauthorized")},
      {"no token", "POST /quarn_x HTTP/1.1\r\nHost: {host}\r\n\r\n", 401, "",
       audit_entry("quarn_x", false, "Unauthorized")},
      {"wrong x-quarn-token", "POST /quarn_x HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}0\r\n\r\n", 401, "",
       audit_entry("quarn_x", false, "Unauthorized")},
      {"token header in capitals, blanks around",
       "POST /quarn_x HTTP/1.1\r\nHost: {host}\r\nX-QUARN-TOKEN:   {token}  \r\n\r\n", 400,
       "{\n  \"error\": \"Unknown Quarn bridge tool: quarn_x\"\n}",
       audit_entry("quarn_x", false, "Unknown Quarn bridge tool: quarn_x")},
      {"bearer", "GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nauthorization: Bearer {token}\r\n\r\n", 400, "",
       audit_entry("quarn_x", false, "Unknown Quarn bridge tool: quarn_x")},
      {"bearer, header name in capitals", "GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nAUTHORIZATION: Bearer {token}\r\n\r\n",
       400, "", audit_entry("quarn_x", false, "Unknown Quarn bridge tool: quarn_x")},
      {"bearer in lower case", "GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nAuthorization: bearer {token}\r\n\r\n", 401,
       "", audit_entry("quarn_x", false, "Unauthorized")},
      {"authorization without scheme", "GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nAuthorization: {token}\r\n\r\n", 401,
       "", audit_entry("quarn_x", false, "Unauthorized")},
      {"bearer with a longer token", "GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nAuthorization: Bearer {token}x\r\n\r\n",
       401, "", audit_entry("quarn_x", false, "Unauthorized")},
      {"token in the query only", "GET /quarn_x?token={token} HTTP/1.1\r\nHost: {host}\r\n\r\n", 401, "",
       audit_entry("quarn_x", false, "Unauthorized")},
      {"foreign host", "GET /status HTTP/1.1\r\nHost: evil.example:{port}\r\nx-quarn-token: {token}\r\n\r\n", 403,
       "{\n  \"error\": \"Forbidden\"\n}", audit_entry("status", false, "Forbidden")},
      {"loopback on another port", "GET /status HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", 403, "",
       audit_entry("status", false, "Forbidden")},
      {"no host", "GET /status HTTP/1.1\r\n\r\n", 403, "", audit_entry("status", false, "Forbidden")},
      {"two hosts", "GET /status HTTP/1.1\r\nHost: {host}\r\nHost: evil.example\r\n\r\n", 400,
       "{\n  \"error\": \"Bad request\"\n}", audit_entry("status", false, "Bad request")},
      {"two origins, its own first",
       "POST /quarn_x HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\nOrigin: http://evil.example\r\n"
       "x-quarn-token: {token}\r\n\r\n",
       400, "", audit_entry("quarn_x", false, "Bad request")},
      {"browser origin", "POST /quarn_x HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\nx-quarn-token: {token}\r\n\r\n",
       403, "", audit_entry("quarn_x", false, "Forbidden")},
      {"empty request line", "\r\nHost: {host}\r\n\r\n", 401, "", audit_entry("", false, "Unauthorized")},
      {"method only", "GET\r\nHost: {host}\r\n\r\n", 401, "", audit_entry("", false, "Unauthorized")},
      {"not UTF-8", "\xFF\xFE /status HTTP/1.1\r\nHost: {host}\r\n\r\n", 405, "", std::nullopt},
      {"ends before the blank line", "GET /status HTTP/1.1\r\nHost: {host}\r\n", 0, "", std::nullopt},
      {"body over the limit", "POST /status HTTP/1.1\r\nHost: {host}\r\nContent-Length: 524289\r\n\r\n{}", 0, "",
       std::nullopt},
      {"head over the limit", "GET /status HTTP/1.1\r\nX: " + std::string(70000, 'a'), 0, "", std::nullopt},
  };
  std::vector<std::string> expected_audit;
  for (const auto& c : cases) {
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send(fill(c.request));
    client.shutdown_write();
    bool closed = false;
    std::string response = client.read_all(30s, &closed);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_EQ(status_of(response), c.status) << c.what << "\n" << response;
    if (c.status == 0) {
      EXPECT_EQ(response, "") << c.what;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(body_of(response), c.body) << c.what;
    }
    if (c.audit) expected_audit.push_back(*c.audit);
    // Refusals beyond ten a second are collapsed into a count: these come
    // slower, so that each is written.
    std::this_thread::sleep_for(110ms);
  }
  // Each answer is audited before its connection closes; the rest leave none.
  EXPECT_EQ(audit_records(data_dir()), expected_audit);
}

TEST_F(BridgeServer, AnswersAreByteExact) {
  for (const char* method : {"DELETE", "PUT", "OPTIONS"}) {
    EXPECT_EQ(round_trip(port_, fill(std::string(method) + " /status HTTP/1.1\r\nHost: {host}\r\n\r\n")),
              "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: 35\r\n"
              "Connection: close\r\n\r\n{\n  \"error\": \"Method not allowed\"\n}")
        << method;
  }
  // Refused before a byte of the body is read.
  EXPECT_EQ(round_trip(port_, fill("POST /quarn_x HTTP/1.1\r\nHost: {host}\r\nContent-Length: 100000\r\n\r\n{")),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 29\r\n"
            "Connection: close\r\n\r\n{\n  \"error\": \"Unauthorized\"\n}");
  EXPECT_EQ(round_trip(port_, fill("GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 134\r\nConnection: close\r\n\r\n" +
                std::string(kStatusBody));
  EXPECT_TRUE(audit_records(data_dir()).size() == 2u);  // the 401 and the 200; 405 is not audited
}

TEST_F(BridgeServer, BodiesBecomeTheToolsArguments) {
  struct Case {
    const char* what;
    std::string headers, body;
    const char* args;
  } cases[] = {
      {"object", "Content-Length: 7\r\n", R"({"a":1})", R"({"a":1})"},
      {"array passed as it is", "Content-Length: 5\r\n", "[1,2]", "[1,2]"},
      {"bytes after the length ignored", "Content-Length: 7\r\n", R"({"a":1}garbage)", R"({"a":1})"},
      {"length with a plus", "Content-Length: +7\r\n", R"({"a":1})", R"({"a":1})"},
      {"length not a number", "Content-Length: abc\r\n", R"({"a":1})", "{}"},
      {"negative length", "Content-Length: -5\r\n", R"({"a":1})", "{}"},
      {"length beyond 64 bits", "Content-Length: 18446744073709551616\r\n", R"({"a":1})", "{}"},
      {"no length", "", R"({"a":1})", "{}"},
      {"white space only", "Content-Length: 4\r\n", " \r\n\t", "{}"},
      {"not JSON", "Content-Length: 8\r\n", "not json", "{}"},
      {"second length ignored", "Content-Length: 7\r\ncontent-length: 2\r\n", R"({"a":1})", R"({"a":1})"},
      {"nested far too deep", "Content-Length: 200000\r\n", std::string(200000, '['), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(echoed(c.headers, c.body)), c.args) << c.what;

  // A peer that ends its side early is served with what arrived.
  RawClient early(port_);
  early.send(fill("POST /test_echo HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\nContent-Length: 100\r\n\r\n"
                  "{\"a\":1}"));
  early.shutdown_write();
  EXPECT_EQ(parse_json_strict(body_of(early.read_all()))["args"], Json({{"a", 1}}));

  // The largest body is read whole.
  std::string big = "\"" + std::string(524288 - 2, 'x') + "\"";
  EXPECT_EQ(echoed("Content-Length: 524288\r\n", big).get<std::string>().size(), 524286u);
}

TEST_F(BridgeServer, ResultsAndErrorsAreMaskedSortedAndAudited) {
  replace_bridge_tool_for_test("quarn_secretive", [](App&, const Json&) {
    Json out = Json::object();
    out["b"] = "password=hunter2";
    out["a"] = Json{{"token", "x"}, {"name", "secret.txt"}};
    out["c"] = Json::array({1, "é"});
    return out;
  });
  replace_bridge_tool_for_test("quarn_failing", [](App&, const Json&) -> Json {
    throw Error("login failed\napi_key = abc123");
  });
  std::string ok = round_trip(port_, fill("GET /quarn_secretive HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n\r\n"));
  EXPECT_EQ(body_of(ok),
            "{\n  \"a\": {\n    \"name\": \"[masked secret-like line]\",\n    \"token\": \"[masked]\"\n  },\n"
            "  \"b\": \"password=[masked]\",\n  \"c\": [\n    1,\n    \"é\"\n  ]\n}");
  std::string failed = round_trip(port_, fill("GET /quarn_failing HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n\r\n"));
  EXPECT_EQ(status_of(failed), 400);
  EXPECT_EQ(body_of(failed), "{\n  \"error\": \"login failed\\napi_key=[masked]\"\n}");
  EXPECT_EQ(audit_records(data_dir()), (std::vector<std::string>{audit_entry("quarn_secretive", true, std::nullopt),
                                                                  audit_entry("quarn_failing", false,
                                                                              "login failed\napi_key=[masked]")}));
  std::string log = read_file(data_dir() / "codex_audit.jsonl");
  EXPECT_EQ(log.find("abc123"), std::string::npos);
  EXPECT_EQ(log.find(token_), std::string::npos);
  replace_bridge_tool_for_test("quarn_secretive", nullptr);
  replace_bridge_tool_for_test("quarn_failing", nullptr);
}

TEST_F(BridgeServer, TokenShapesAreMaskedInEveryAnswer) {
  const std::string body =
      R"({"url": "postgres://admin:Sup3rS3cret@db/prod", "note": "use ghp_abcdefghijklmnopqrstuvwxyz0123456789",)"
      R"( "header": "curl -H 'X-Auth: Bearer abc.def.ghi'", "aws": "AKIAIOSFODNN7EXAMPLE"})";
  Json args = echoed("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  EXPECT_EQ(args, (Json{{"aws", "AKIA[masked]"},
                        {"header", "curl -H 'X-Auth: [masked]'"},
                        {"note", "use ghp_[masked]"},
                        {"url", "postgres://admin:[masked]@db/prod"}}));
}

TEST_F(BridgeServer, RefusedRequestsCannotFloodTheAuditLog) {
  // Requests without a token and with long routes, as fast as one client can.
  const std::string route(16000, 'r');
  const auto begun = Clock::now();
  int answered = 0;
  while (Clock::now() - begun < 3s) {
    std::string response = round_trip(port_, fill("GET /" + route + " HTTP/1.1\r\nHost: {host}\r\n\r\n"));
    if (status_of(response) == 401) ++answered;
  }
  ASSERT_GT(answered, 100);
  // One more after a pause writes the count of those collapsed.
  std::this_thread::sleep_for(1100ms);
  ASSERT_EQ(status_of(round_trip(port_, fill("GET /x HTTP/1.1\r\nHost: {host}\r\n\r\n"))), 401);
  std::this_thread::sleep_for(200ms);
  const uint64_t size = fs::file_size(data_dir() / "codex_audit.jsonl");
  EXPECT_LT(size, 20000u) << answered << " refused requests";
  uint64_t written = 0, counted = 0;
  std::ifstream in(data_dir() / "codex_audit.jsonl");
  for (std::string line; std::getline(in, line);) {
    Json record = parse_json_strict(line);
    std::string error = record["error"];
    if (error == "Unauthorized") {
      EXPECT_LE(record["tool"].get<std::string>().size(), 200u);
      ++written;
    } else {
      counted += std::stoull(error);
      EXPECT_NE(error.find(" requests from 127.0.0.1"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(written + counted, static_cast<uint64_t>(answered) + 1);
}

// An agent's call, then 600 calls of no tool with routes of 60 KB: each
// record is small, the flood is counted, and the call's record stays.
TEST_F(BridgeServer, AFloodOfCallsOfNoToolLeavesTheCallsRecord) {
  ASSERT_EQ(status_of(round_trip(port_, fill("POST /test_echo HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n"
                                             "Content-Length: 2\r\n\r\n{}"))),
            200);
  const std::string route = "quarn_" + std::string(60000, 'u');
  for (int i = 0; i < 600; ++i) {
    std::string answer =
        round_trip(port_, fill("GET /" + route + std::to_string(i) + " HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n\r\n"));
    ASSERT_EQ(status_of(answer), 400) << i;
  }
  state().stop();  // the count still held is written
  uint64_t written = 0, counted = 0;
  std::vector<std::string> tools;
  for (const auto& name : {"codex_audit.jsonl.1", "codex_audit.jsonl"}) {
    std::ifstream in(data_dir() / name);
    for (std::string line; std::getline(in, line);) {
      EXPECT_LT(line.size(), 2300u);
      Json record = parse_json_strict(line);
      tools.push_back(record["tool"]);
      const std::string error = record["error"].is_string() ? record["error"].get<std::string>() : "";
      if (error.rfind("Unknown Quarn bridge tool: quarn_uuu", 0) == 0) {
        ++written;
      } else if (error.find(" requests from 127.0.0.1") != std::string::npos) {
        counted += std::stoull(error);
      }
    }
  }
  ASSERT_FALSE(tools.empty());
  EXPECT_EQ(tools.front(), "test_echo");
  EXPECT_EQ(written + counted, 600u);
  EXPECT_LT(written, 600u);
}

TEST_F(BridgeServer, StopFreesThePortAtOnceAndRestartGivesANewToken) {
  BridgeSnapshot running = state().snapshot();
  EXPECT_TRUE(running.running);
  EXPECT_EQ(running.port, port_);
  EXPECT_EQ(running.token, token_);

  // A request in flight when the server stops is still answered.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  replace_bridge_tool_for_test("quarn_slow", [&entered, released](App&, const Json&) {
    entered.set_value();
    released.wait();
    return Json{{"done", true}};
  });
  auto in_flight = std::async(std::launch::async, [this] {
    return round_trip(port_, fill("GET /quarn_slow HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n\r\n"));
  });
  entered.get_future().wait();

  state().stop();
  EXPECT_FALSE(state().snapshot().running);
  EXPECT_FALSE(port_accepts(port_));
  release.set_value();
  EXPECT_EQ(body_of(in_flight.get()), "{\n  \"done\": true\n}");
  replace_bridge_tool_for_test("quarn_slow", nullptr);

  std::string old_token = token_;
  token_ = state().start(app_, port_);  // the same port, right away
  EXPECT_NE(token_, old_token);
  EXPECT_EQ(token_.size(), 36u);
  EXPECT_EQ(status_of(round_trip(port_, fill("GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: " + old_token +
                                           "\r\n\r\n"))),
            401);
  EXPECT_EQ(status_of(round_trip(port_, fill("GET /quarn_x HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n\r\n"))),
            400);
  EXPECT_NE(read_file(data_dir() / "codex_connector.json").find(token_), std::string::npos);

  // A start on a port another program holds leaves the bridge stopped.
  PortHolder other;
  EXPECT_EQ(error_of([&] { state().start(app_, other.port()); }),
            "Codex bridge bind failed: Address already in use (os error 98)");
  EXPECT_FALSE(state().snapshot().running);
  EXPECT_FALSE(port_accepts(port_));
}

TEST_F(BridgeServer, APoisonedRuntimeLockStopsTheLoopJustStarted) {
  state().poison_for_test(CodexBridgeState::Part::Runtime);
  state().stop();  // does nothing: the server started before goes on
  EXPECT_TRUE(port_accepts(port_));
  uint16_t other = free_loopback_port();
  EXPECT_EQ(error_of([&] { state().start(app_, other); }), kPoisonedLock);
  EXPECT_FALSE(port_accepts(other));
}

namespace {

// The same server with reads limited to 2 seconds.
class SlowPeers : public BridgeServer {
 protected:
  SlowPeers() : BridgeServer("2000") {}
};

}  // namespace

TEST_F(SlowPeers, TheWholeRequestWithinTheLimitOfTheConnection) {
  // Silent peers, before the head and in the middle of the body, are closed
  // without an answer once the limit has passed.
  for (std::string start : {std::string(), fill("POST /test_echo HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n"
                                                 "Content-Length: 10\r\n\r\n{\"a\"")}) {
    RawClient client(port_);
    client.send(start);
    auto begun = Clock::now();
    bool closed = false;
    EXPECT_EQ(client.read_all(20s, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_GE(Clock::now() - begun, 1500ms);
  }
  EXPECT_TRUE(audit_records(data_dir()).empty());

  // A peer that sends a little every half second gains nothing by it: closed
  // at the limit, unanswered.
  RawClient slow(port_);
  std::string request = fill("GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n");
  auto begun = Clock::now();
  std::atomic<bool> sending{true};
  std::thread trickle([&] {
    for (size_t i = 0; i < request.size() && sending; ++i) {
      slow.send(request.substr(i, 1));
      std::this_thread::sleep_for(500ms);
    }
  });
  bool closed = false;
  std::string response = slow.read_all(20s, &closed);
  sending = false;
  trickle.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(response, "");
  EXPECT_LT(Clock::now() - begun, 5s);
}

TEST_F(SlowPeers, ARealRequestIsServedBesideTricklingAndIdlePeers) {
  const std::string status = fill("GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n");
  auto timed = [&] {
    auto begun = Clock::now();
    std::string response = round_trip(port_, status);
    EXPECT_EQ(status_of(response), 200) << response;
    return Clock::now() - begun;
  };
  // The cap's worth of peers sending one head byte every 300 ms.
  {
    std::vector<std::unique_ptr<RawClient>> peers;
    for (size_t i = 0; i < kMaxConnections; ++i) peers.push_back(std::make_unique<RawClient>(port_));
    std::atomic<bool> sending{true};
    std::thread trickle([&] {
      while (sending) {
        for (auto& p : peers) p->send("G");
        std::this_thread::sleep_for(300ms);
      }
    });
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(timed(), 1s);
    EXPECT_LT(timed(), 1s);
    sending = false;
    trickle.join();
  }
  // Three hundred idle connections.
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawClient>(port_));
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(timed(), 1s);
  }
}

// --- Room for every caller ------------------------------------------------------

namespace {

const std::string kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 37\r\n"
    "Connection: close\r\nRetry-After: 1\r\n\r\n{\n  \"error\": \"Too many connections\"\n}";

// One request on a fresh connection sent in pieces, a pause between them;
// answers the status (0: closed without one, -1: no connection).
int exchange(uint16_t port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause = 0ms) {
  RawClient client(port);
  if (!client.connected()) return -1;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    client.send(pieces[i]);
  }
  return status_of(client.read_all(60s));
}

}  // namespace

// At its cap the bridge makes room for a newcomer by telling a peer that is
// still sending its request (or, as here, has sent nothing) to come back,
// instead of closing it without a word; when every connection is busy with
// a call, the newcomer is told so itself.
TEST_F(BridgeServer, AtTheCapEveryConnectionIsAnswered) {
  const std::string status = fill("GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n");
  {
    std::vector<std::unique_ptr<RawClient>> silent;
    for (size_t i = 0; i < kMaxConnections; ++i) silent.push_back(std::make_unique<RawClient>(port_));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(status_of(round_trip(port_, status)), 200);
    size_t told = 0, open = 0;
    for (auto& peer : silent) {
      bool closed = false;
      const std::string answer = peer->read_all(20ms, &closed);
      if (closed) {
        EXPECT_EQ(answer, kBusyAnswer);
        ++told;
      } else {
        EXPECT_EQ(answer, "");
        ++open;
      }
    }
    EXPECT_EQ(told, 1u);
    EXPECT_EQ(open, kMaxConnections - 1);
  }

  std::atomic<size_t> entered{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  replace_bridge_tool_for_test("quarn_wait", [&entered, released](App&, const Json&) {
    ++entered;
    released.wait();
    return Json{{"done", true}};
  });
  // One call after the other, each running before the next is made: the
  // runtime gives each its own thread.
  std::vector<std::future<int>> calls;
  for (size_t i = 0; i < kMaxConnections; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return exchange(port_, {fill("GET /quarn_wait HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n\r\n")});
    }));
    for (auto until = Clock::now() + 30s; entered <= i && Clock::now() < until;) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(entered, i + 1);
  }
  EXPECT_EQ(round_trip(port_, status), kBusyAnswer);
  release.set_value();
  for (auto& call : calls) EXPECT_EQ(call.get(), 200);
  EXPECT_EQ(status_of(round_trip(port_, status)), 200);
  replace_bridge_tool_for_test("quarn_wait", nullptr);
}

// Callers without the token flood the bridge (whole requests, and heads
// that stop halfway and hold their connection), so that it is at its cap
// all along, while one caller sends its requests slowly, in three pieces,
// and calls again and again; then a hundred callers with the token call at
// once. No connection is closed without an answer (one that must make room
// is told to come back), and the slow caller gets every answer.
TEST_F(BridgeServer, UnderFloodsEveryConnectionIsAnswered) {
  std::atomic<bool> running{true};
  std::atomic<uint64_t> refused{0}, busy{0}, unanswered{0};
  std::vector<std::thread> threads;
  const std::string tokenless = fill("POST /quarn_x HTTP/1.1\r\nHost: {host}\r\nContent-Length: 2\r\n\r\n{}");
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&] {
      while (running) {
        const int got = exchange(port_, {tokenless});
        (got == 401 ? refused : got == 503 ? busy : unanswered)++;
      }
    });
  }
  const std::string halfway = fill("POST /quarn_x HTTP/1.1\r\nHost: {host}\r\n");
  for (size_t i = 0; i < kMaxConnections; ++i) {
    threads.emplace_back([&] {
      while (running) {
        RawClient holder(port_);
        if (!holder.connected()) continue;
        holder.send(halfway);
        bool closed = false;
        const std::string answer = holder.read_all(1s, &closed);
        if (!closed) continue;  // held all along: it gave up itself
        (status_of(answer) == 503 ? busy : unanswered)++;
      }
    });
  }
  std::this_thread::sleep_for(500ms);
  const std::vector<std::string> slow_pieces = {
      "POST /test_echo HTTP/1.1\r\n", fill("Host: {host}\r\nx-quarn-token: {token}\r\nContent-Length: 2\r\n"),
      "\r\n{}"};
  size_t calls = 0, retried = 0, most_tries = 0, slow_failures = 0;
  for (const auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(50ms)) {
    ++calls;
    size_t tries = 0;
    int got = 0;
    do {
      if (tries > 0) std::this_thread::sleep_for(100ms);
      got = exchange(port_, slow_pieces, 20ms);
      ++tries;
    } while (got == 503 && tries < 10);
    if (got != 200) ++slow_failures;
    if (tries > 1) ++retried;
    most_tries = std::max(most_tries, tries);
  }
  running = false;
  for (auto& t : threads) t.join();
  threads.clear();
  std::printf("flood: %llu refused, %llu told to come back; slow caller: %zu calls, %zu came back, at most %zu tries\n",
              static_cast<unsigned long long>(refused.load()), static_cast<unsigned long long>(busy.load()), calls,
              retried, most_tries);
  EXPECT_EQ(unanswered, 0u);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(busy, 0u);  // the cap was reached
  EXPECT_EQ(slow_failures, 0u);
  EXPECT_LE(most_tries, 2u);  // told to come back once at most
  EXPECT_GT(calls, 5u);

  // A hundred callers with the token at once.
  std::atomic<uint64_t> served{0};
  busy = 0;
  unanswered = 0;
  running = true;
  const std::string call = fill("POST /test_echo HTTP/1.1\r\nHost: {host}\r\nx-quarn-token: {token}\r\n"
                                "Content-Length: 2\r\n\r\n{}");
  for (int i = 0; i < 100; ++i) {
    threads.emplace_back([&] {
      while (running) {
        const int got = exchange(port_, {call});
        if (got == 200) {
          ++served;
        } else if (got == 503) {
          ++busy;
        } else {
          ++unanswered;
        }
      }
    });
  }
  std::this_thread::sleep_for(2s);
  running = false;
  for (auto& t : threads) t.join();
  std::printf("a hundred callers: %llu served, %llu told to come back\n",
              static_cast<unsigned long long>(served.load()), static_cast<unsigned long long>(busy.load()));
  EXPECT_EQ(unanswered, 0u);
  EXPECT_GT(served, 100u);
}

// --- The settings commands -----------------------------------------------------

namespace {

class BridgeCommands : public ::testing::Test {
 protected:
  BridgeCommands() { app_.states().manage(CodexBridgeState::create()); }
  ~BridgeCommands() override { app_.state<CodexBridgeState>().stop(); }

  Outcome run(const std::string& cmd, const Json& args) {
    CommandContext ctx{app_, nullptr};
    return run_handler(*table_.find(cmd), args, ctx);
  }
  Json value(const std::string& cmd, const Json& args = Json::object()) {
    Outcome out = run(cmd, args);
    EXPECT_TRUE(out.ok) << cmd << ": " << out.error;
    return out.value;
  }
  Json save(bool enabled, uint16_t port) {
    return value("codex_save_bridge_settings", {{"settings", {{"enabled", enabled}, {"port", port}}}});
  }
  Json connector() { return parse_json_strict(read_file(data_dir() / "codex_connector.json")); }
  fs::path data_dir() const { return tmp_ / "data" / "com.quarn.desktop"; }

  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  App app_;
  CommandTable table_ = build_command_table();
};

Json settings(bool enabled, uint16_t port, bool running, const Json& token) {
  return Json{{"enabled", enabled}, {"port", port}, {"running", running}, {"sessionToken", token}};
}

}  // namespace

TEST_F(BridgeCommands, SaveStartsMovesRestartsAndStops) {
  EXPECT_EQ(value("codex_get_bridge_settings"), settings(false, 17642, false, nullptr));

  uint16_t first = free_loopback_port();
  Json on = save(true, first);
  ASSERT_TRUE(on["sessionToken"].is_string());
  std::string token = on["sessionToken"];
  EXPECT_EQ(on, settings(true, first, true, token));
  EXPECT_EQ(read_file(data_dir() / "codex_bridge.json"),
            "{\n  \"enabled\": true,\n  \"port\": " + std::to_string(first) +
                ",\n  \"running\": false,\n  \"sessionToken\": null\n}");
  EXPECT_EQ(connector()["token"], token);
  EXPECT_EQ(connector()["headers"]["x-quarn-token"], token);
  EXPECT_EQ(connector()["bridgeUrl"], "http://127.0.0.1:" + std::to_string(first));
  EXPECT_EQ(value("codex_get_bridge_settings"), on);

  // The running port is reported even when the file names another.
  write_bridge_settings({true, 1, false, std::nullopt});
  EXPECT_EQ(value("codex_get_bridge_settings"), on);

  // Saving the same port restarts with a new token; another port moves it.
  Json again = save(true, first);
  EXPECT_NE(again["sessionToken"], token);
  uint16_t second = free_loopback_port();
  Json moved = save(true, second);
  EXPECT_EQ(moved["port"], second);
  EXPECT_FALSE(port_accepts(first));
  EXPECT_TRUE(port_accepts(second));
  EXPECT_EQ(connector()["token"], moved["sessionToken"]);

  EXPECT_EQ(save(false, second), settings(false, second, false, nullptr));
  EXPECT_FALSE(port_accepts(second));
  EXPECT_EQ(value("codex_get_bridge_settings"), settings(false, second, false, nullptr));

  // Port 0 is stored and answered as 17642 (nothing starts while disabled).
  EXPECT_EQ(save(false, 0), settings(false, 17642, false, nullptr));
  EXPECT_EQ(load_bridge_settings().port, 17642);
}

TEST_F(BridgeCommands, FailuresLeaveTheBridgeStopped) {
  {
    PortHolder other;
    Outcome out = run("codex_save_bridge_settings", {{"settings", {{"enabled", true}, {"port", other.port()}}}});
    EXPECT_EQ(out.error, "Codex bridge bind failed: Address already in use (os error 98)");
    EXPECT_TRUE(load_bridge_settings().enabled);
    EXPECT_EQ(value("codex_get_bridge_settings"), settings(true, other.port(), false, nullptr));
  }

  Outcome out;

  out = run("codex_save_bridge_settings", {{"settings", {{"enabled", true}}}});
  EXPECT_EQ(out.error, "invalid args `settings` for command `codex_save_bridge_settings`: missing field `port`");
  out = run("codex_save_bridge_settings", {{"settings", {{"enabled", true}, {"port", 70000}}}});
  EXPECT_EQ(out.error,
            "invalid args `settings` for command `codex_save_bridge_settings`: invalid value: integer `70000`, "
            "expected u16");

  // A settings file that cannot be written: nothing starts.
  fs::remove_all(tmp_ / "data");
  write_file(tmp_ / "data", "a file where the data folder should be");
  uint16_t port = free_loopback_port();
  out = run("codex_save_bridge_settings", {{"settings", {{"enabled", true}, {"port", port}}}});
  EXPECT_EQ(out.error, "Not a directory (os error 20)");
  EXPECT_FALSE(port_accepts(port));
}

// --- The built application ------------------------------------------------------

namespace {

void write_settings(const TempDir& home, const std::string& text) {
  fs::create_directories(home.path() / "data" / "com.quarn.desktop");
  write_file(home.path() / "data" / "com.quarn.desktop" / "codex_bridge.json", text);
}

// Waits until something answers on the port.
bool wait_for_port(uint16_t port, std::chrono::seconds limit = 20s) {
  for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    if (port_accepts(port)) return true;
  }
  return false;
}

// The standard error of what starts while it lives goes to a file.
class CaptureStderr {
 public:
  explicit CaptureStderr(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CaptureStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

}  // namespace

TEST(BridgeAtLaunch, StartsFromSavedSettingsOnlyWhenEnabled) {
  TempDir home;
  uint16_t port = free_loopback_port();
  write_settings(home, R"({"enabled":true,"port":)" + std::to_string(port) + "}");
  ServeProcess serve(isolated_env(home));
  ASSERT_TRUE(wait_for_port(port));
  Json got = serve.value("codex_get_bridge_settings");
  ASSERT_TRUE(got["sessionToken"].is_string());
  EXPECT_EQ(got, settings(true, port, true, got["sessionToken"]));
  Json connector = parse_json_strict(read_file(home.path() / "data" / "com.quarn.desktop" / "codex_connector.json"));
  EXPECT_EQ(connector["token"], got["sessionToken"]);
  std::string answer = round_trip(port, "GET /quarn_x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                          "\r\nAuthorization: Bearer " + got["sessionToken"].get<std::string>() +
                                          "\r\n\r\n");
  EXPECT_EQ(status_of(answer), 400) << answer;

  TempDir off_home;
  write_settings(off_home, R"({"enabled":false,"port":)" + std::to_string(port) + "}");
  serve.stop();
  ServeProcess off(isolated_env(off_home));
  EXPECT_EQ(off.value("codex_get_bridge_settings"), settings(false, port, false, nullptr));
  EXPECT_FALSE(port_accepts(port));
}

TEST(BridgeAtLaunch, APortTakenByAnotherProgramIsReportedAndTheAppRuns) {
  TempDir home;
  PortHolder other;
  const uint16_t port = other.port();
  write_settings(home, R"({"enabled":true,"port":)" + std::to_string(port) + "}");
  std::unique_ptr<ServeProcess> serve;
  {
    CaptureStderr capture(home.path() / "stderr.txt");
    serve = std::make_unique<ServeProcess>(isolated_env(home));
  }
  EXPECT_EQ(serve->value("codex_get_bridge_settings"), settings(true, port, false, nullptr));
  EXPECT_EQ(serve->value("cancel_transfer", {{"transferId", "x"}}), false);
  EXPECT_NE(read_file(home.path() / "stderr.txt")
                .find("quarn: the Codex bridge did not start: Codex bridge bind failed: Address already in use"),
            std::string::npos)
      << read_file(home.path() / "stderr.txt");
}

// A call the bridge has no thread for (the host's user at its process limit,
// no worker started yet) is answered so at once; with room again the next
// call is served, and the host lives on.
TEST(BridgeAtLaunch, ACallWithNoThreadIsAnsweredAndTheBridgeGoesOn) {
  TempDir home;
  uint16_t port = free_loopback_port();
  write_settings(home, R"({"enabled":true,"port":)" + std::to_string(port) + "}");
  const TaskLimitedUser user = TaskLimitedUser::pick();
  user.give(home.path());
  ServeProcess serve(isolated_env(home), {}, QUARN_BINARY, {}, user.become());
  ASSERT_TRUE(wait_for_port(port));
  // A call refused without a tool: the bridge's loop runs (its port listens
  // a moment before).
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  ASSERT_EQ(status_of(round_trip(port, "GET /quarn_x HTTP/1.1\r\n" + host + "\r\n")), 401);
  const std::string status_request = "GET /status HTTP/1.1\r\n" + host + "\r\n";
  user.limit(serve.pid(), user.tasks());
  const std::string refused = round_trip(port, status_request);
  if (user.own) {
    EXPECT_EQ(status_of(refused), 503) << refused;
    EXPECT_NE(refused.find(R"("error": "Too many tasks: the system refused a new thread")"), std::string::npos)
        << refused;
  }
  user.limit(serve.pid(), RLIM_INFINITY);
  EXPECT_EQ(status_of(round_trip(port, status_request)), 200);
  EXPECT_EQ(serve.value("cancel_transfer", {{"transferId", "x"}}), false);
}

TEST(BridgeAtLaunch, OpenConnectionsAreBoundedAndAcceptErrorsBackOff) {
  TempDir home;
  uint16_t port = free_loopback_port();
  write_settings(home, R"({"enabled":true,"port":)" + std::to_string(port) + "}");
  ServeProcess serve(isolated_env(home));
  ASSERT_TRUE(wait_for_port(port));
  const std::string status_request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  ASSERT_EQ(status_of(round_trip(port, status_request)), 200);

  // Idle peers beyond the bound wait in the listen queue, holding no
  // descriptor of the application.
  size_t before = open_descriptors(serve.pid());
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 150; ++i) idle.push_back(std::make_unique<RawClient>(port));
    std::this_thread::sleep_for(1s);
    EXPECT_LE(open_descriptors(serve.pid()), before + 64 + 4);
  }
  EXPECT_EQ(status_of(round_trip(port, status_request)), 200);

  // Out of descriptors, a failed accept waits before it tries again instead
  // of spinning.
  rlimit original{};
  ASSERT_EQ(::prlimit(serve.pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  rlimit tight = original;
  tight.rlim_cur = open_descriptors(serve.pid()) + 3;
  ASSERT_EQ(::prlimit(serve.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<RawClient>(port));
    std::this_thread::sleep_for(300ms);
    uint64_t ticks = cpu_ticks(serve.pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu_ticks(serve.pid()) - ticks, static_cast<uint64_t>(::sysconf(_SC_CLK_TCK) / 2));
    ASSERT_EQ(::prlimit(serve.pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  }
  EXPECT_EQ(status_of(round_trip(port, status_request)), 200);
}

// --- localhost ---------------------------------------------------------------

// The bridge holds its port on [::1] as well, so that "localhost" reaches it
// and nobody else. Where another account already holds [::1] on the port it
// must use, it says so and refuses requests naming localhost; 127.0.0.1, the
// connector's address, still works.
TEST_F(BridgeServer, LocalhostReachesTheBridgeAloneOrIsRefused) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1): there is nothing to hold there";
  const std::string status = "GET /status HTTP/1.1\r\nHost: localhost:{port}\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(request_over_ipv6(port_, fill(status)), "HTTP/1.1 200 OK\n" + std::string(kStatusBody));
  ForeignListener late(port_);
  EXPECT_FALSE(late.listening()) << "another account took [::1]:" << port_;

  state().stop();
  ForeignListener other;
  ASSERT_TRUE(other.listening()) << other.error();
  port_ = other.port();
  {
    CaptureStderr capture(tmp_ / "stderr.txt");
    token_ = state().start(app_, port_);
  }
  const std::string port = std::to_string(port_);
  EXPECT_EQ(read_file(tmp_ / "stderr.txt"),
            "quarn: the Codex bridge: another program listens on [::1]:" + port +
                ", where a browser may look for localhost:" + port + ": requests naming localhost:" + port +
                " are refused; use 127.0.0.1:" + port + "\n");
  EXPECT_EQ(status_of(round_trip(port_, fill("GET /status HTTP/1.1\r\nHost: localhost:{port}\r\n\r\n"))), 403);
  EXPECT_EQ(status_of(round_trip(port_, fill("GET /status HTTP/1.1\r\nHost: {host}\r\n\r\n"))), 200);
  EXPECT_EQ(request_over_ipv6(port_, fill(status)), std::string("HTTP/1.1 200 OK\n") + ForeignListener::kPage);
  EXPECT_EQ(other.connections(), 1u);
}
