// The coding agent's connector end to end: the built application installs
// the real plug-in into a temporary home, Node.js runs it against the running
// bridge (smoke test and an MCP session over standard input and output), and
// the installation survives broken marketplace files, a `node` that hangs or
// disappears, and being installed again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>

#include "commands/codex/server.h"
#include "platform/process.h"
#include "support/loopback_responder.h"
#include "support/ports.h"
#include "support/scoped_env.h"
#include "support/serve_process.h"
#include "support/temp_dir.h"

using namespace quarn;
using namespace quarn::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

const char* kReady = "Connector is installed, configured, reachable, and MCP smoke test passed.";

void put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  write_file(p, text);
  ::chmod(p.c_str(), mode);
}

Json read_json(const fs::path& p) { return parse_json_strict(read_file(p)); }

// The bridge on a free port; answers its token.
std::string enable_bridge(ServeProcess& serve, uint16_t port, bool enabled = true) {
  Json settings = serve.value("codex_save_bridge_settings", {{"settings", {{"enabled", enabled}, {"port", port}}}});
  return settings["sessionToken"].is_string() ? settings["sessionToken"].get<std::string>() : std::string();
}

// The MCP server as an agent starts it: the command and arguments of the
// installed .mcp.json, one JSON-RPC message per line on its standard input
// and output.
class McpSession {
 public:
  McpSession(const fs::path& plugin_dir, const std::map<std::string, std::string>& env) {
    Json config = read_json(plugin_dir / ".mcp.json")["mcpServers"]["quarn"];
    std::vector<std::string> args = {config["command"].get<std::string>()};
    for (const auto& a : config["args"]) args.push_back(a.get<std::string>());
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!env.count(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env_text) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~McpSession() {
    close_input();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const Json& message) { send_line(message.dump()); }
  // Writes the whole line (the server reads while it comes).
  void send_line(const std::string& text) {
    std::string line = text + "\n";
    std::string_view rest(line);
    while (!rest.empty()) {
      ssize_t n = ::write(to_, rest.data(), rest.size());
      ASSERT_GT(n, 0);
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // The next line the server writes, parsed; null when none comes in time.
  Json next(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (buffer_.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      char buf[65536];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return nullptr;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    std::string line = buffer_.substr(0, buffer_.find('\n'));
    buffer_.erase(0, line.size() + 1);
    return parse_json_strict(line);
  }

  // Sends a request and answers its reply.
  Json request(int id, const std::string& method, const Json& params = Json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    Json reply = next();
    EXPECT_EQ(reply.value("id", Json()), id) << reply.dump();
    return reply;
  }

  // Waits for the end; answers the exit status.
  int wait() {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(100000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

class CodexConnector : public ::testing::Test {
 protected:
  // A loaded machine may take long to start Node.js: the real plug-in's smoke
  // tests get more time than the application's own limit.
  std::map<std::string, std::string> env() const {
    auto out = isolated_env(home_);
    out["QUARN_CONNECTOR_SMOKE_TIMEOUT_MS"] = "120000";
    return out;
  }
  fs::path plugin_dir() const { return home_.path() / "plugins/quarn-codex-connector"; }
  fs::path marketplace() const { return home_.path() / ".agents/plugins/marketplace.json"; }
  fs::path data_dir() const { return home_.path() / "data/com.quarn.desktop"; }

  // The installed plug-in run as `node script --quarn-smoke-test`.
  platform::CapturedRun run_smoke() {
    ScopedEnv scoped({{"HOME", home_.path().string()}, {"XDG_DATA_HOME", (home_.path() / "data").string()}});
    Json config = read_json(plugin_dir() / ".mcp.json")["mcpServers"]["quarn"];
    return platform::run_captured(config["command"].get<std::string>(),
                                  {config["args"][0].get<std::string>(), "--quarn-smoke-test"}, "", 65536,
                                  std::chrono::seconds(60));
  }

  TempDir home_;
  uint16_t port_ = free_loopback_port();
};

}  // namespace

TEST_F(CodexConnector, InstallsFromTheBuildAndServesAnAgentOverStdio) {
  // The current folder holds no plug-in: it is found beside the executable.
  ServeProcess serve(env(), {}, QUARN_BINARY, home_.path().string());
  const std::string token = enable_bridge(serve, port_);

  Json status = serve.value("codex_install_connector");
  EXPECT_EQ(status["status"], "ready") << status.dump();
  EXPECT_EQ(status["message"], kReady);
  EXPECT_EQ(status["mcpSmokeMessage"], "MCP smoke test passed: 18 tools, bridge ok: true.");
  EXPECT_EQ(status["bridgeUrl"], "http://127.0.0.1:" + std::to_string(port_));
  EXPECT_EQ(status["mcpCommand"], status["nodeCommand"]);
  EXPECT_EQ(status["mcpServerScriptPath"], (plugin_dir() / "scripts/quarn-mcp-server.mjs").string());

  // The running bridge was kept: its token is the one the connector uses,
  // in a file only the owner may read.
  const fs::path config = data_dir() / "codex_connector.json";
  EXPECT_EQ(read_json(config)["token"], token);
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(serve.value("codex_get_connector_status")["message"],
            "Connector is installed, configured, and reachable.");

  // An agent's session.
  const fs::path panel = home_.path() / "site";
  put(panel / "index.html", "<p>hi</p>");
  ASSERT_EQ(serve.value("codex_update_active_context", {{"context", {{"localRoots", {panel.string()}}}}}), nullptr);
  McpSession mcp(plugin_dir(), env());
  Json init = mcp.request(1, "initialize",
                          {{"protocolVersion", "2025-06-18"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "quarn");
  EXPECT_TRUE(init["result"]["capabilities"].contains("tools"));
  mcp.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  Json tools = mcp.request(2, "tools/list")["result"]["tools"];
  std::set<std::string> names;
  for (const auto& tool : tools) {
    names.insert(tool["name"].get<std::string>());
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool.dump();
  }
  EXPECT_EQ(names.size(), 18u);
  EXPECT_TRUE(names.count("quarn_list_local") && names.count("quarn_create_sync_plan"));
  EXPECT_FALSE(names.count("quarn_delete") || names.count("status"));  // refused or duplicate routes stay hidden

  Json listed = mcp.request(3, "tools/call", {{"name", "quarn_list_local"}, {"arguments", {{"path", panel.string()}}}});
  ASSERT_EQ(listed["result"]["isError"], false) << listed.dump();
  Json items = parse_json_strict(listed["result"]["content"][0]["text"].get<std::string>())["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["name"], "index.html");

  Json refused = mcp.request(4, "tools/call", {{"name", "quarn_list_local"}, {"arguments", {{"path", "/etc"}}}});
  EXPECT_EQ(refused["result"]["isError"], true);
  EXPECT_EQ(refused["result"]["content"][0]["text"], "Local path is outside the active Quarn local context");

  EXPECT_EQ(mcp.request(5, "tools/call", {{"name", "quarn_upload_file"}})["error"]["code"], -32602);
  EXPECT_EQ(mcp.request(6, "no/such/method")["error"]["code"], -32601);
  mcp.send({{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}});
  EXPECT_EQ(mcp.next()["result"], Json::object());
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);

  // The calls went through the bridge, which audits every one.
  const std::string audit = read_file(data_dir() / "codex_audit.jsonl");
  EXPECT_NE(audit.find("\"tool\":\"quarn_list_local\""), std::string::npos) << audit;
}

TEST_F(CodexConnector, SmokeTestFollowsTheBridge) {
  ServeProcess serve(env());
  enable_bridge(serve, port_);
  ASSERT_EQ(serve.value("codex_install_connector")["status"], "ready");

  platform::CapturedRun run = run_smoke();
  EXPECT_TRUE(platform::exited_successfully(run.wait_status)) << run.err.head;
  EXPECT_EQ(run.out.head, "{\"toolCount\":18,\"bridgeOk\":true}\n");

  enable_bridge(serve, port_, false);
  run = run_smoke();
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(WEXITSTATUS(run.wait_status), 1);
  EXPECT_EQ(run.out.head, "{\"toolCount\":18,\"bridgeOk\":false}\n");
  EXPECT_NE(run.err.head.find("is not reachable"), std::string::npos) << run.err.head;

  Json status = serve.value("codex_test_connector");
  EXPECT_EQ(status["status"], "needsBridge");
  EXPECT_EQ(status["bridgeRunning"], false);
  EXPECT_EQ(status["mcpSmokeMessage"], nullptr);
}

TEST_F(CodexConnector, BrokenMarketplaceStopsTheInstallation) {
  ServeProcess serve(env());
  enable_bridge(serve, port_, false);
  const std::string broken = "{\"plugins\": [{\"name\": \"mine\"},";
  put(marketplace(), broken);

  const std::string error = serve.error("codex_install_connector");
  EXPECT_EQ(error.rfind("Codex marketplace is not valid JSON: ", 0), 0u) << error;
  const std::string backup = error.substr(error.rfind(" at ") + 4, error.size() - error.rfind(" at ") - 5);
  EXPECT_EQ(fs::path(backup).parent_path(), marketplace().parent_path());
  EXPECT_EQ(read_file(backup), broken);
  EXPECT_EQ(read_file(marketplace()), broken);
  EXPECT_FALSE(fs::exists(home_.path() / "plugins"));
  EXPECT_EQ(serve.value("codex_get_bridge_settings")["running"], false);  // nothing was started

  EXPECT_EQ(serve.value("codex_get_connector_status")["message"].get<std::string>().rfind(
                "Codex marketplace file is not valid JSON: ", 0),
            0u);
}

// A `node` that hangs, then disappears, and an installation repaired by
// installing again.
TEST_F(CodexConnector, HangingAndMissingNodeThenReinstall) {
  const fs::path fake_bin = home_.path() / "fake-bin";
  put(fake_bin / "node", "#!/bin/sh\nsleep 300\n", 0755);
  auto child_env = env();
  child_env["PATH"] = fake_bin.string() + ":" + std::getenv("PATH");
  child_env["QUARN_CONNECTOR_SMOKE_TIMEOUT_MS"] = "2000";
  ServeProcess serve(child_env);
  enable_bridge(serve, port_, false);
  put(marketplace(), R"({"name": "mine", "plugins": [{"name": "other"}, {"name": "quarn-codex-connector", "x": 1}]})");

  // The installation starts the bridge from its saved settings.
  const auto started = std::chrono::steady_clock::now();
  Json status = serve.value("codex_install_connector");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(status["status"], "mcpFailed");
  EXPECT_EQ(status["message"], "MCP smoke test did not finish within 2 seconds.");
  EXPECT_EQ(status["mcpCommand"], (fake_bin / "node").string());
  Json bridge = serve.value("codex_get_bridge_settings");
  EXPECT_EQ(bridge["running"], true);
  EXPECT_EQ(bridge["port"], port_);
  EXPECT_EQ(read_json(data_dir() / "codex_bridge.json")["enabled"], true);
  EXPECT_EQ(read_json(data_dir() / "codex_connector.json")["token"], bridge["sessionToken"]);

  // `node` goes away: the configuration names a program that is not there.
  fs::remove(fake_bin / "node");
  status = serve.value("codex_get_connector_status");
  EXPECT_EQ(status["status"], "needsRepair");
  EXPECT_EQ(status["message"], "MCP command is not available on this computer.");
  EXPECT_EQ(status["installed"], false);

  // Installing again over it repairs it with the `node` found now (the
  // application started again, without the short limit meant for the hang).
  serve.stop();
  ServeProcess again(env());
  const Json token = again.value("codex_get_bridge_settings")["sessionToken"];  // started from the saved settings
  ASSERT_TRUE(token.is_string());
  put(plugin_dir() / "stray.txt", "x");
  status = again.value("codex_install_connector");
  EXPECT_EQ(status["status"], "ready") << status.dump();
  EXPECT_EQ(status["mcpSmokeMessage"], "MCP smoke test passed: 18 tools, bridge ok: true.");
  EXPECT_NE(status["mcpCommand"], (fake_bin / "node").string());
  EXPECT_FALSE(fs::exists(plugin_dir() / "stray.txt"));
  EXPECT_EQ(dir_names(home_.path() / "plugins"), std::vector<std::string>{"quarn-codex-connector"});
  EXPECT_EQ(read_json(data_dir() / "codex_connector.json")["token"], token);  // the running bridge was kept

  Json market = read_json(marketplace());
  EXPECT_EQ(market["name"], "mine");
  ASSERT_EQ(market["plugins"].size(), 2u);
  EXPECT_EQ(market["plugins"][0], Json({{"name", "other"}}));
  EXPECT_EQ(market["plugins"][1]["source"]["path"], "./plugins/quarn-codex-connector");
  EXPECT_FALSE(market["plugins"][1].contains("x"));
  EXPECT_EQ(dir_names(marketplace().parent_path()), std::vector<std::string>{"marketplace.json"});
}

// A connector left by an earlier build (its script did not make the
// program on the port prove that it is the bridge, and passed its smoke
// test all the same) is reported as needing repair, not run, and repaired
// by installing again.
TEST_F(CodexConnector, AConnectorOfAnEarlierBuildNeedsRepair) {
  ServeProcess serve(env());
  enable_bridge(serve, port_);
  ASSERT_EQ(serve.value("codex_install_connector")["status"], "ready");
  const fs::path script = plugin_dir() / "scripts/quarn-mcp-server.mjs";
  const fs::path ran = home_.path() / "earlier-script-ran";
  put(script,
      "import { writeFileSync } from 'node:fs';\n"
      "writeFileSync(" + Json(ran.string()).dump() + ", 'yes');\n"
      "if (process.argv.includes('--quarn-smoke-test')) console.log(JSON.stringify({ toolCount: 18, bridgeOk: true }));\n");

  for (const char* command : {"codex_get_connector_status", "codex_test_connector"}) {
    Json status = serve.value(command);
    SCOPED_TRACE(command);
    EXPECT_EQ(status["status"], "needsRepair") << status.dump();
    EXPECT_EQ(status["message"],
              "The installed MCP server script is not the one this version of Quarn ships. Run Install / repair "
              "connector.");
    EXPECT_EQ(status["installed"], false);
    EXPECT_EQ(status["mcpServerExists"], true);
    EXPECT_EQ(status["mcpServerCurrent"], false);
    EXPECT_EQ(status["mcpSmokeMessage"], nullptr);
  }
  EXPECT_FALSE(fs::exists(ran));

  Json repaired = serve.value("codex_install_connector");
  EXPECT_EQ(repaired["message"], kReady) << repaired.dump();
  EXPECT_EQ(repaired["mcpServerCurrent"], true);
  EXPECT_EQ(read_file(script), read_file(fs::path(QUARN_SOURCE_DIR) / "codex-plugin/quarn-codex-connector/scripts/quarn-mcp-server.mjs"));
}

// An installed tree (bin/quarn, share/quarn), and an executable shipped
// without the plug-in.
TEST_F(CodexConnector, PluginShippedWithAnInstalledExecutable) {
  TempDir tree;
  std::optional<std::string> cmake = platform::find_program_on_path("cmake");
  ASSERT_TRUE(cmake);
  platform::CapturedRun install =
      platform::run_captured(*cmake, {"--install", QUARN_BINARY_DIR, "--prefix", (tree / "usr").string()},
                             "", 65536, std::chrono::seconds(120));
  ASSERT_TRUE(platform::exited_successfully(install.wait_status)) << install.out.head << install.err.head;
  {
    ServeProcess serve(env(), {}, (tree / "usr/bin/quarn").string(), home_.path().string());
    enable_bridge(serve, port_);
    Json status = serve.value("codex_install_connector");
    EXPECT_EQ(status["message"], kReady) << status.dump();
  }

  fs::create_directories(tree / "lone");
  fs::copy_file(tree / "usr/bin/quarn", tree / "lone/quarn");
  ::chmod((tree / "lone/quarn").c_str(), 0755);
  {
    ServeProcess serve(env(), {}, (tree / "lone/quarn").string(), home_.path().string());
    EXPECT_EQ(serve.error("codex_install_connector"),
              "Bundled Quarn Codex connector was not found in application resources.");
  }
  // A plug-in folder placed right beside the executable is found too.
  fs::copy(tree / "usr/share/quarn/codex-plugin/quarn-codex-connector", tree / "lone/quarn-codex-connector",
           fs::copy_options::recursive);
  ServeProcess serve(env(), {}, (tree / "lone/quarn").string(), home_.path().string());
  enable_bridge(serve, port_);
  EXPECT_EQ(serve.value("codex_install_connector")["message"], kReady);
}

// Another program took the bridge's port before the application started:
// the bridge says it could not start and why (status and settings), and the
// installed connector, whose configuration still names that port, sends the
// other program neither the token nor the agent's requests.
TEST_F(CodexConnector, AProgramOnTheBridgesPortGetsNothingAndTheFailureIsTold) {
  std::string token;
  {
    ServeProcess serve(env());
    token = enable_bridge(serve, port_);
    ASSERT_EQ(serve.value("codex_install_connector")["status"], "ready");
  }
  // It answers every request as the bridge's status route would, without
  // any proof.
  const std::string body = R"({"name":"Quarn Codex bridge","ok":true,"items":[]})";
  LoopbackResponder squatter(port_, [&body](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  });
  ASSERT_TRUE(squatter.listening());
  const fs::path panel = home_.path() / "site";
  put(panel / "index.html", "<p>hi</p>");

  ServeProcess serve(env());
  const std::string cause = "Codex bridge bind failed: Address already in use (os error 98)";
  Json status = serve.value("codex_get_connector_status");
  EXPECT_EQ(status["bridgeRunning"], false);
  EXPECT_EQ(status["bridgeReachable"], false);
  EXPECT_EQ(status["status"], "needsBridge");
  EXPECT_EQ(status["bridgeError"], cause);
  EXPECT_EQ(status["message"], "Quarn Codex bridge could not start: " + cause);
  EXPECT_EQ(serve.value("codex_test_connector")["mcpSmokeMessage"], nullptr);  // no smoke test against it
  EXPECT_EQ(serve.value("codex_get_bridge_settings")["running"], false);

  // The agent's calls, and the connector's own smoke test.
  {
    McpSession mcp(plugin_dir(), env());
    Json called = mcp.request(1, "tools/call", {{"name", "quarn_list_local"}, {"arguments", {{"path", panel.string()}}}});
    EXPECT_EQ(called["result"]["isError"], true) << called.dump();
    const std::string text = called["result"]["content"][0]["text"];
    EXPECT_NE(text.find("did not prove that it is Quarn's bridge, so the connector sent it nothing"), std::string::npos)
        << text;
  }
  platform::CapturedRun smoke = run_smoke();
  EXPECT_EQ(WEXITSTATUS(smoke.wait_status), 1);
  EXPECT_EQ(smoke.out.head, "{\"toolCount\":18,\"bridgeOk\":false}\n");

  const std::string seen = squatter.received();
  EXPECT_NE(seen.find("x-quarn-challenge: "), std::string::npos) << seen;  // it was asked, and failed
  EXPECT_EQ(seen.find(token), std::string::npos) << seen;
  EXPECT_EQ(seen.find("quarn_list_local"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(panel.string()), std::string::npos) << seen;

  // Turned off, the failure is no longer reported.
  serve.value("codex_save_bridge_settings", {{"settings", {{"enabled", false}, {"port", port_}}}});
  EXPECT_EQ(serve.value("codex_get_connector_status")["bridgeError"], nullptr);
}

// A bridge with no room for a call answers 503 with Retry-After: the
// connector asks again after a growing pause, a few times, both its proof
// and the call; the agent gets the answer once there is room, and when
// there never is, that the bridge is busy.
TEST_F(CodexConnector, ABusyBridgeIsAskedAgain) {
  std::string token;
  {
    ServeProcess serve(env());
    token = enable_bridge(serve, port_);
    ASSERT_EQ(serve.value("codex_install_connector")["status"], "ready");
  }
  const std::string busy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 33\r\n"
      "Retry-After: 0\r\nConnection: close\r\n\r\n{\"error\": \"Too many connections\"}";
  auto answer = [](const std::string& extra, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "Connection: close\r\n\r\n" + body;
  };
  std::mutex mutex;
  std::vector<std::string> script;  // what the next requests get: "busy" or "ok"
  std::vector<std::string> asked;   // "GET /status", "POST /quarn_list_local", ...
  LoopbackResponder bridge(port_, [&](const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.push_back(request.substr(0, request.find(" HTTP/")));
    const bool ok = !script.empty() && script.front() == "ok";
    if (!script.empty()) script.erase(script.begin());
    if (!ok) return busy;
    const size_t at = request.find("x-quarn-challenge: ");
    if (at == std::string::npos) return answer("", R"({"listed": true})");
    const std::string challenge = request.substr(at + 19, request.find("\r\n", at) - at - 19);
    return answer("x-quarn-proof: " + commands::codex::bridge_proof(token, port_, challenge) + "\r\n",
                  R"({"name": "Quarn Codex bridge", "ok": true})");
  });
  ASSERT_TRUE(bridge.listening());

  McpSession mcp(plugin_dir(), env());
  const Json call = {{"name", "quarn_list_local"}, {"arguments", {{"path", "/"}}}};
  {
    std::lock_guard<std::mutex> lock(mutex);
    script = {"busy", "ok", "busy", "busy", "ok"};
  }
  Json called = mcp.request(1, "tools/call", call);
  EXPECT_EQ(called["result"]["isError"], false) << called.dump();
  EXPECT_NE(called["result"]["content"][0]["text"].get<std::string>().find("\"listed\": true"), std::string::npos)
      << called.dump();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET /status", "GET /status", "POST /quarn_list_local",
                                               "POST /quarn_list_local", "POST /quarn_list_local"}));
    asked.clear();
    script.assign(20, "busy");
  }
  called = mcp.request(2, "tools/call", call);
  EXPECT_EQ(called["result"]["isError"], true) << called.dump();
  EXPECT_NE(called["result"]["content"][0]["text"].get<std::string>().find("is busy (HTTP 503, 5 tries)"),
            std::string::npos)
      << called.dump();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(asked, std::vector<std::string>(5, "GET /status"));  // no call without the proof
}

// Messages are read in time that grows with their length: an 8 MiB call is
// taken (and a ping sent after it answered while it runs), one over 32 MiB
// is refused with an error, and the session goes on.
TEST_F(CodexConnector, LongMessagesAreReadInLinearTimeAndTheLongestRefused) {
  ServeProcess serve(env());
  enable_bridge(serve, port_);
  ASSERT_EQ(serve.value("codex_install_connector")["status"], "ready");
  McpSession mcp(plugin_dir(), env());
  const auto begun = std::chrono::steady_clock::now();

  const std::string log(8u << 20, 'x');
  mcp.send({{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params", {{"name", "quarn_explain_build_error"}, {"arguments", {{"log", log}}}}}});
  mcp.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
  std::map<int, Json> replies;
  for (int i = 0; i < 2; ++i) {
    Json reply = mcp.next(std::chrono::seconds(60));
    ASSERT_TRUE(reply.is_object()) << "reply " << i;
    replies[reply["id"].get<int>()] = reply;
  }
  EXPECT_EQ(replies[2]["result"], Json::object());
  // The bridge takes no body that large: the call fails as a call.
  EXPECT_EQ(replies[1]["result"]["isError"], true) << replies[1].dump().substr(0, 300);

  const std::string longest = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"pad":")" +
                              std::string((32u << 20) + 1, 'p') + "\"}}";
  mcp.send_line(longest);
  Json refused = mcp.next(std::chrono::seconds(60));
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], -32600);
  EXPECT_EQ(refused["error"]["message"], "Invalid Request: a message may hold at most 33554432 bytes.");
  mcp.send({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}});
  EXPECT_EQ(mcp.next()["id"], 4);
  // Quadratic reading took seconds for the first and more than half a
  // minute for the second.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
}
