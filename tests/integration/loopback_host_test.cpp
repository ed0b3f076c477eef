// The command channel through the real loopback host: the built `quarn
// --serve`, and the host in-process with a test table for the timing cases.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "lib/dispatcher.h"
#include "app/startup.h"
#include "shell/context.h"
#include "shell/http/loopback_host.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;

TEST(ServeHost, PrintsAddressAndAnswersTheContractExamples) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
  EXPECT_EQ(serve.token().size(), 64u);
  EXPECT_EQ(serve.url(), "http://127.0.0.1:" + std::to_string(serve.port()) + "/?token=" + serve.token());

  HttpReply r = serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}},
                              R"({"cmd":"cancel_transfer","args":{"transferId":"x"}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"value":false})");

  r = serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}}, R"({"cmd":"fs_mkdir","args":{}})");
  EXPECT_EQ(r.body,
            R"({"ok":false,"error":"invalid args `path` for command `fs_mkdir`: command fs_mkdir missing required key path"})");
}

TEST(ServeHost, DispatcherEdgeCases) {
  TempDir home;
  ServeProcess serve(isolated_env(home));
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
  for (const auto& c : cases) {
    Json r = serve.invoke(c.cmd, parse_json_strict(c.args));
    if (*c.error) {
      EXPECT_EQ(r, (Json{{"ok", false}, {"error", c.error}})) << c.cmd << " " << c.args;
    } else {
      EXPECT_EQ(r, (Json{{"ok", true}, {"value", parse_json_strict(c.value)}})) << c.cmd << " " << c.args;
    }
  }
}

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve.request(c.method, c.target, c.headers, body).status, 403) << c.what;
  }
  EXPECT_EQ(serve.request("GET", "/no-such-file.js?token=" + serve.token()).status, 404);
  EXPECT_EQ(serve.request("POST", "/ipc/invoke", {{"x-quarn-ipc-token", serve.token()}}, "not json").status, 400);
}

namespace {

// A loopback host running in this process with a table of test commands.
class InProcessHost : public ::testing::Test {
 protected:
  void SetUp() override {
    register_shared_states(app_);
    table_.add("emit_many", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
      auto n = a.u64("count");
      for (uint64_t i = 0; i < n; ++i) {
        // Frames of many sizes, with text of several bytes per character.
        ctx.app.emit("test-event", Json{{"seq", i}, {"text", std::string(i * 37 % 5000, 'x') + "\u00fc\u20ac"}});
      }
      return n;
    });
    table_.add("wait_for_release", RunKind::Task, [this](Args&, CommandContext&) -> Json {
      std::unique_lock<std::mutex> l(mutex_);
      started_ = true;
      cv_.notify_all();
      bool released = cv_.wait_for(l, std::chrono::seconds(20), [this] { return released_; });
      return released;
    });
    table_.add("release", RunKind::Main, [this](Args&, CommandContext&) -> Json {
      std::lock_guard<std::mutex> l(mutex_);
      released_ = true;
      cv_.notify_all();
      return "released";
    });
    table_.add("optional_echo", RunKind::Main, [](Args& a, CommandContext&) -> Json {
      auto v = a.opt_u64("limit");
      return v ? Json(*v) : Json("absent");
    });
    context_ = shell::build_context();
    host_ = std::make_unique<shell::LoopbackHost>(app_, table_, context_, host_hooks());
    port_ = host_->listen(0);
    thread_ = std::thread([this] { host_->run(); });
  }
  void TearDown() override {
    host_->stop();
    thread_.join();
    host_.reset();
  }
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
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  bool released_ = false;
};

}  // namespace

TEST_F(InProcessHost, EventsArriveInEmissionOrderToEveryStream) {
  EventStream first("127.0.0.1", port_, host_->token());
  EventStream second("127.0.0.1", port_, host_->token());
  // Read only once all are sent: they queue up and go out many per write.
  EXPECT_EQ(invoke("emit_many", {{"count", 1000}})["value"], 1000);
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
  auto task = std::async(std::launch::async, [this] { return invoke("wait_for_release", Json::object()); });
  {
    std::unique_lock<std::mutex> l(mutex_);
    ASSERT_TRUE(cv_.wait_for(l, std::chrono::seconds(10), [this] { return started_; }));
  }
  EXPECT_EQ(invoke("release", Json::object())["value"], "released");
  EXPECT_EQ(task.get()["value"], true);
}

TEST_F(InProcessHost, NullOptionalMeansNotGiven) {
  EXPECT_EQ(invoke("optional_echo", Json::object())["value"], "absent");
  EXPECT_EQ(invoke("optional_echo", {{"limit", nullptr}})["value"], "absent");
  EXPECT_EQ(invoke("optional_echo", {{"limit", 7}})["value"], 7);
}
