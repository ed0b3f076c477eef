// The command channel through the real loopback host: the built `quarn
// --serve`, and the host in-process with a test table for the timing cases.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/dispatcher.h"
#include "app/startup.h"
#include "shell/context.h"
#include "shell/http/loopback_host.h"
#include "support/foreign_listener.h"
#include "support/ports.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;

TEST(ServeHost, PrintsAddressAndAnswersTheContractExamples) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  // The token is 64 characters long, and the printed address puts the host's own port and that
  // same token into the query of the root page.
  EXPECT_EQ(serve.token().size(), 64u);
  EXPECT_EQ(serve.url(), "http://127.0.0.1:" + std::to_string(serve.port()) + "/?token=" + serve.token());

  // The token goes in the x-quarn-ipc-token header; cancelling an unknown transfer id still
  // succeeds, with value false.
  HttpReply r = serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}},
                              R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"value":false})");

  // A missing required key makes the answer name both the argument and the command, in front of
  // the decoder's own message.
  r = serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}}, R"({"cmd":"fs_mkdir","args":{}})");
  EXPECT_EQ(r.body,
            R"({"ok":false,"error":"invalid args `path` for command `fs_mkdir`: command fs_mkdir missing required key path"})");
}

TEST(ServeHost, DispatcherEdgeCases) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  // Each case expects either the exact error text or success with `value`, which is given as JSON
  // text and parsed before comparing.
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // empty: expect success with `value`
    const char* value;
  } cases[] = {
      {"FS_MKDIR", "{}", "Command FS_MKDIR not found", nullptr},
      {"Cancel_transfer", R"({"transferId":"x"})", "Command Cancel_transfer not found", nullptr},
      {"no_such_command", "{}", "Command no_such_command not found", nullptr},
      {"cancel_transfer", "{}",
       "invalid args `transferId` for command `cancel_transfer`: command cancel_transfer missing required key transferId",
       nullptr},
      {"cancel_transfer", R"({"transferId":null})",
       "invalid args `transferId` for command `cancel_transfer`: invalid type: null, expected a string", nullptr},
      {"cancel_transfer", R"({"transferId":"x","unknown":[1,2],"TransferId":5})", "", "false"},
      {"ftp_connect", R"({"hostingId":"h","host":"127.0.0.1","port":70000,"username":"u","password":"p","useTls":null})",
       "invalid args `port` for command `ftp_connect`: invalid value: integer `70000`, expected u16", nullptr},
      {"ftp_connect", R"({"hostingId":"h","host":"127.0.0.1","port":-1,"username":"u","password":"p"})",
       "invalid args `port` for command `ftp_connect`: invalid value: integer `-1`, expected u16", nullptr},
      {"ftp_connect", R"({"hostingId":"h","host":"127.0.0.1","port":21.5,"username":"u","password":"p"})",
       "invalid args `port` for command `ftp_connect`: invalid type: floating point `21.5`, expected u16", nullptr},
      {"bunny_storage_rename", R"({"hostingId":"h","from":"/a","to":"/b"})",
       "Bunny Storage API does not support atomic rename. Create a copy/upload plan instead.", nullptr},
      {"bunny_storage_rename", R"({"hostingId":"h","from":"/a"})",
       "invalid args `to` for command `bunny_storage_rename`: command bunny_storage_rename missing required key to", nullptr},
      {"fs_move", R"({"from":"/nonexistent/a","to":"/nonexistent/b"})",
       "invalid args `options` for command `fs_move`: command fs_move missing required key options", nullptr},
      {"ftp_upload",
       R"({"hostingId":"h","localPath":"/a","remotePath":"/b","transferId":"t","options":{"mode":"auto","overwrite":"skip"}})",
       "invalid args `options` for command `ftp_upload`: missing field `resume`", nullptr},
  };
  // The cases show that command names must match exactly in case, and that unknown keys are
  // ignored, even "TransferId", which differs from a real key only in case. A port must fit u16:
  // 70000 is above 65535, and -1 and 21.5 are refused as well.
  for (const auto& c : cases) {
    Json r = serve.invoke(c.cmd, parse_json_strict(c.args));
    // `*c.error` is the first character, so an empty error string (first byte NUL) selects the
    // success branch.
    if (*c.error) {
      EXPECT_EQ(r, (Json{{"ok", false}, {"error", c.error}})) << c.cmd << " " << c.args;
    } else {
      // The value is parsed strictly, so "false" becomes the JSON boolean false and not a string.
      EXPECT_EQ(r, (Json{{"ok", true}, {"value", parse_json_strict(c.value)}})) << c.cmd << " " << c.args;
    }
  }
}

// Every case below must answer 403. Checks of token, Host, Origin and path all come before the
// command is run.
TEST(ServeHost, RefusesWithoutTokenOrFromForeignHosts) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  const std::string body = R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})";
  const std::string port = std::to_string(serve.port());
  struct Case {
    const char* what;
    std::string method, target;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"no token", "POST", "/ipc/invoke", {}},
      {"wrong token", "POST", "/ipc/invoke", {{"x-quarn-ipc-token", std::string(64, 'a')}}},
      {"token in query only", "POST", "/ipc/invoke?token=" + serve.token(), {}},
      {"foreign host", "POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}, {"Host", "evil.example:" + port}}},
      {"wrong port", "POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}, {"Host", "127.0.0.1:1"}}},
      {"foreign origin",
       "POST",
       "/ipc/invoke",
       {{"x-quarn-ipc-token", serve.token()}, {"Origin", "http://evil.example"}}},
      {"events without token", "GET", "/ipc/events", {}},
      {"page without token", "GET", "/", {}},
      {"page with the token as a cookie", "GET", "/", {{"Cookie", "quarn_token=" + serve.token()}}},
      {"file below another token", "GET", "/t/" + std::string(64, 'a') + "/index.html", {}},
      {"file below a shorter token", "GET", "/t/" + serve.token().substr(0, 63) + "/index.html", {}},
      {"commands below the token", "POST", "/t/" + serve.token() + "/ipc/invoke", {}},
  };
  // The same JSON body is sent with every case, GET requests included, so a refusal never depends
  // on whether a body is present.
  for (const auto& c : cases) {
    EXPECT_EQ(serve.request(c.method, c.target, c.headers, body).status, 403) << c.what;
  }
  // With a valid token, a missing file answers 404 and a malformed body answers 400. Refusal is
  // therefore kept apart from other failures.
  EXPECT_EQ(serve.request("GET", "/no-such-file.js?token=" + serve.token()).status, 404);
  EXPECT_EQ(serve.request("GET", "/t/" + serve.token() + "/no-such-file.js").status, 404);
  EXPECT_EQ(serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}}, "not json").status, 400);
}

// Two Host or two Origin headers name two sites at once: which one counts is
// unclear, so the request is refused as malformed, in either order.
TEST(ServeHost, DuplicateHostOrOriginHeadersAreRefused) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  const std::string own = "127.0.0.1:" + std::to_string(serve.port());
  const std::string body = R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})";
  const std::string invoke = "POST /ipc/invoke HTTP/1.1\r\nx-quarn-ipc-token: " + serve.token() +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  const struct {
    const char* what;
    std::string headers;
    int status;
  } cases[] = {
      {"one Origin, its own", "Host: " + own + "\r\nOrigin: http://" + own + "\r\n", 200},
      {"its own Origin, then a foreign one", "Host: " + own + "\r\nOrigin: http://" + own + "\r\nOrigin: http://evil.example\r\n", 400},
      {"a foreign Origin, then its own", "Host: " + own + "\r\nOrigin: http://evil.example\r\nOrigin: http://" + own + "\r\n", 400},
      {"its own Origin twice", "Host: " + own + "\r\nOrigin: http://" + own + "\r\nOrigin: http://" + own + "\r\n", 400},
      {"two Hosts", "Host: " + own + "\r\nHost: evil.example\r\n", 400},
  };
  for (const auto& c : cases) {
    // A new connection is made for each case. Connection: close lets the host end it after one
    // answer.
    const int fd = connect_to_loopback(serve.port());
    ASSERT_GE(fd, 0);
    const std::string request = invoke + c.headers + "\r\n" + body;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Only one recv of up to 4096 bytes is read, since the status line is all that is checked. If
    // nothing arrives within 10 s, the answer stays empty and the expectation fails.
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    std::string answer;
    if (::poll(&p, 1, 10000) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) answer.assign(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // The first 12 characters are "HTTP/1.1 " (9) plus the three-digit status, for example
    // "HTTP/1.1 400".
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.what << "\n" << answer;
  }
}

// The host holds its port on [::1] as well, so that "localhost" (which a
// browser may try on ::1 first) reaches it and nobody else. Where another
// account already holds [::1] on the port asked for, the host says so and
// refuses requests naming localhost; the printed address still works.
TEST(ServeHost, LocalhostReachesTheHostAloneOrIsRefused) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1): there is nothing to hold there";
  TempDir home;
  const std::string body = R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})";
  // This builds a complete raw request naming `host` in the Host header, for sending over IPv6 or
  // to the foreign listener.
  auto invoke_text = [&](const ServeProcess& serve, const std::string& host) {
    return "POST /ipc/invoke HTTP/1.1\r\nHost: " + host + "\r\nx-quarn-ipc-token: " + serve.token() +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  {
    // This scope ends the first host before the second part, which needs a port that a foreign
    // listener already holds on [::1].
    ServeProcess serve(isolated_env(home));
    const std::string port = std::to_string(serve.port());
    // request_over_ipv6 returns the status line and the body joined by a newline, as the expected
    // string shows.
    EXPECT_EQ(request_over_ipv6(serve.port(), invoke_text(serve, "localhost:" + port)),
              "HTTP/1.1 200 OK\n{\"ok\":true,\"value\":false}");
    EXPECT_EQ(serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}, {"Host", "localhost:" + port}},
                            body)
                  .status,
              200);
    // A second listener on the same port fails while the host holds [::1], so nobody else can
    // answer there.
    ForeignListener late(serve.port());
    EXPECT_FALSE(late.listening()) << "another account took [::1]:" << port;
  }

  // The foreign listener takes a port on [::1] first, and the host is then asked for that same
  // port.
  ForeignListener other;
  ASSERT_TRUE(other.listening()) << other.error();
  const std::string port = std::to_string(other.port());
  const std::string err_file = (home.path() / "stderr.txt").string();
  // The last argument opens err_file and duplicates it onto descriptor 2, so the host's warning on
  // stderr can be read back from the file. err_file outlives the call, so the captured c_str
  // pointer stays valid.
  ServeProcess serve(isolated_env(home), {"--port", port}, QUARN_BINARY, {}, [path = err_file.c_str()] {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
  });
  EXPECT_EQ(serve.port(), other.port());
  EXPECT_EQ(serve.url(), "http://127.0.0.1:" + port + "/?token=" + serve.token());
  EXPECT_EQ(read_file(err_file), "quarn: another program listens on [::1]:" + port +
                                     ", where a browser may look for localhost:" + port +
                                     ": requests naming localhost:" + port + " are refused; use 127.0.0.1:" + port +
                                     "\n");
  const struct {
    std::string host;
    std::optional<std::string> origin;
    int status;
  } cases[] = {
      {"localhost:" + port, std::nullopt, 403},
      {"127.0.0.1:" + port, "http://localhost:" + port, 403},
      {"127.0.0.1:" + port, std::nullopt, 200},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> headers = {{"x-quarn-ipc-token", serve.token()}, {"Host", c.host}};
    if (c.origin) headers["Origin"] = *c.origin;
    EXPECT_EQ(serve.request("POST", "/ipc/invoke", headers, body).status, c.status) << c.host;
  }
  // What reaches [::1] is the other program's: it never hears from Quarn.
  EXPECT_EQ(request_over_ipv6(other.port(), invoke_text(serve, "localhost:" + port)),
            std::string("HTTP/1.1 200 OK\n") + ForeignListener::kPage);
  EXPECT_EQ(other.connections(), 1u);
}

// The page's document and every file it loads carry the token in their own
// addresses (the document's base is /t/TOKEN/); no answer sets a cookie or
// lets an address go to another site.
TEST(ServeHost, ThePageCarriesTheTokenInItsOwnAddressesAndSetsNoCookie) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  const std::string base = "/t/" + serve.token() + "/";
  // The page is fetched with the token in its query. Its answer must set no cookie and send no
  // referrer, and its base must point below /t/TOKEN/.
  HttpReply page = serve.request("GET", "/?token=" + serve.token());
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.count("set-cookie"), 0u);
  EXPECT_EQ(page.headers["referrer-policy"], "no-referrer");
  EXPECT_NE(page.body.find("<head><base href=\"" + base + "\">"), std::string::npos) << page.body.substr(0, 300);
  // Its files are named relative to that base.
  size_t script = page.body.find("src=\"./assets/");
  ASSERT_NE(script, std::string::npos) << page.body;
  // Skipping 7 characters passes `src="./`; the closing quote is searched for from just after
  // `src="`. For src="./assets/app.js" this gives file "assets/app.js".
  const std::string file = page.body.substr(script + 7, page.body.find('"', script + 5) - script - 7);
  HttpReply loaded = serve.request("GET", base + file);
  EXPECT_EQ(loaded.status, 200) << base + file;
  EXPECT_EQ(loaded.headers.count("set-cookie"), 0u);
  // The same file outside the token base is refused, so the token is required in every asset's
  // path.
  EXPECT_EQ(serve.request("GET", "/" + file).status, 403);
  EXPECT_EQ(serve.request("GET", base + "index.html").status, 200);

  // A stranger's request with a body is refused on its head: the answer
  // comes at once, the body is never waited for, and the connection closes.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(serve.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // This head has no token and claims a 100000000-byte body, but sends only "{". The host must
  // answer without waiting for the rest.
  const std::string head = "POST /ipc/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(serve.port()) +
                           "\r\nContent-Length: 100000000\r\n\r\n{";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  const auto begun = std::chrono::steady_clock::now();
  // Reading continues until the peer closes or 10 s pass without data. The elapsed time must stay
  // under 5 s.
  for (char buf[4096];;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
  // "HTTP/1.1 403 Forbidden" is exactly 22 characters long.
  EXPECT_EQ(answer.substr(0, 22), "HTTP/1.1 403 Forbidden") << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
}

namespace {

// A loopback host running in this process with a table of test commands.
class InProcessHost : public ::testing::Test {
 protected:
  // Commands are added to the table before the host is built from it. The port is whatever
  // listen(0) returns, and run() serves on its own thread until stop().
  void SetUp() override {
    register_shared_states(app_);
    // Each event's text is i*37%5000 copies of 'x' followed by ü (2 UTF-8 bytes) and € (3 bytes).
    // For example, i=200 gives 7400%5000 = 2400 x's. This varies the frame sizes and puts
    // multi-byte characters in the text.
    table_.add("emit_many", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
      auto n = a.u64("count");
      for (uint64_t i = 0; i < n; ++i) {
        // Frames of many sizes, with text of several bytes per character.
        ctx.app.emit("test-event", Json{{"seq", i}, {"text", std::string(i * 37 % 5000, 'x') + "\u00fc\u20ac"}});
      }
      return n;
    });
    // As a Task, this sets started_ so the test knows it is running, then blocks for up to 20 s
    // until released_ is set. It returns whether that happened.
    table_.add("wait_for_release", RunKind::Task, [this](Args&, CommandContext&) -> Json {
      std::unique_lock<std::mutex> l(mutex_);
      started_ = true;
      cv_.notify_all();
      bool released = cv_.wait_for(l, std::chrono::seconds(20), [this] { return released_; });
      return released;
    });
    // As a Main command, this must be able to run while the Task above is still blocked, or the
    // task waits out its 20 s and returns false.
    table_.add("release", RunKind::Main, [this](Args&, CommandContext&) -> Json {
      std::lock_guard<std::mutex> l(mutex_);
      released_ = true;
      cv_.notify_all();
      return "released";
    });
    // opt_u64 gives no value both for a missing key and for null, as NullOptionalMeansNotGiven
    // checks.
    table_.add("optional_echo", RunKind::Main, [](Args& a, CommandContext&) -> Json {
      auto v = a.opt_u64("limit");
      return v ? Json(*v) : Json("absent");
    });
    context_ = shell::build_context();
    host_ = std::make_unique<shell::LoopbackHost>(app_, table_, context_, host_hooks());
    port_ = host_->listen(0);
    thread_ = std::thread([this] { host_->run(); });
  }
  // stop() comes first so that run() returns and join() cannot hang. The host is destroyed only
  // after its thread has finished.
  void TearDown() override {
    host_->stop();
    thread_.join();
    host_.reset();
  }
  // The request carries the host's own token in the header, and the body of the answer is parsed
  // as JSON.
  Json invoke(const std::string& cmd, const Json& args) {
    Json body{{"cmd", cmd}, {"args", args}};
    auto r = http_request(port_, "POST", "/ipc/invoke", {{"x-quarn-ipc-token", host_->token()}}, to_json_text(body));
    return parse_json_strict(r.body);
  }

  App app_;
  CommandTable table_;
  shell::AppContext context_;
  std::unique_ptr<shell::LoopbackHost> host_;
  uint16_t port_ = 0;
  std::thread thread_;
  // These are shared between the test thread and the commands running on the host. Both flags are
  // read and written only under mutex_.
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool released_ = false;
};

}  // namespace

TEST_F(InProcessHost, EventsArriveInEmissionOrderToEveryStream) {
  // Both streams are opened before any event is emitted, so each must receive all 1000 events.
  EventStream first("127.0.0.1", port_, host_->token());
  EventStream second("127.0.0.1", port_, host_->token());
  // Read only once all are sent: they queue up and go out many per write.
  EXPECT_EQ(invoke("emit_many", {{"count", 1000}})["value"], 1000);
  // Every stream must deliver the events in emission order, with sequence numbers 0 to 999 and
  // unchanged text.
  for (EventStream* s : {&first, &second}) {
    for (uint64_t i = 0; i < 1000; ++i) {
      auto ev = s->next();
      ASSERT_TRUE(ev.has_value()) << i;
      EXPECT_EQ(ev->name, "test-event");
      EXPECT_EQ(ev->payload["seq"], i);
      EXPECT_EQ(ev->payload["text"], std::string(i * 37 % 5000, 'x') + "\u00fc\u20ac");
    }
  }
}

TEST_F(InProcessHost, MainCommandAnswersWhileTaskRuns) {
  // The task's invoke blocks on its own thread until release is sent.
  auto task = std::async(std::launch::async, [this] { return invoke("wait_for_release", Json::object()); });
  {
    std::unique_lock<std::mutex> l(mutex_);
    // Waiting for started_ ensures that release reaches the host only once the task is already
    // blocking.
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(10), [this] { return started_; }));
  }
  EXPECT_EQ(invoke("release", Json::object())["value"], "released");
  EXPECT_EQ(task.get()["value"], true);
}

TEST_F(InProcessHost, NullOptionalMeansNotGiven) {
  EXPECT_EQ(invoke("optional_echo", Json::object())["value"], "absent");
  // An explicit null is treated the same as an absent key, and both answer "absent".
  EXPECT_EQ(invoke("optional_echo", {{"limit", nullptr}})["value"], "absent");
  EXPECT_EQ(invoke("optional_echo", {{"limit", 7}})["value"], 7);
}
