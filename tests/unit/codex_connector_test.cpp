// The coding agent's connector without the application: finding Node.js,
// installing the plug-in folder, merging the marketplace file, and the status
// the settings screen shows (with smoke tests run by stand-in `node` scripts).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

#include "commands/codex/connector.h"
#include "commands/codex/server.h"
#include "commands/codex/settings.h"
#include "support/loopback_responder.h"
#include "support/ports.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "support/codex_test.h"  // last: the names used unqualified

using namespace quarn;
using namespace quarn::commands::codex;
using namespace quarn::test;
namespace fs = std::filesystem;

namespace {

// Writes a file, making its folder first.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  write_file(p, text);
}

// Prepends a `/bin/sh` shebang and a final newline, then sets the permission bits; the default
// 0755 makes the stub runnable, while 0644 gives a file that exists but cannot be executed.
void write_script(const fs::path& p, const std::string& body, mode_t mode = 0755) {
  put(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), mode);
}

// Masking with 07777 drops the file-type bits and keeps permissions plus setuid, setgid and
// sticky, e.g. a regular 0755 file's 0100755 becomes 0755; if `stat` fails the zeroed struct
// yields 0.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Returns the text of a thrown `Error`, or "(no error)" when `f` returns normally, so a comparison
// against an expected message fails visibly instead of passing silently; other exception types
// pass through.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

// A program on a loopback port that answers every request with a status
// answer: as the bridge holding `token` does (it answers the challenge), or
// as another program would (without the proof).
class StatusPeer {
 public:
  // Port 0 lets the system choose a free port; the handler captures `this` so it can ask for that
  // port when a request arrives, by which time `responder_` has been built.
  explicit StatusPeer(std::optional<std::string> token)
      : responder_(0, [this, token](const std::string& head) {
          std::string proof;
          // The header name is matched exactly and in lower case; a request without it gets no
          // proof even when a token is held.
          size_t at = head.find("x-quarn-challenge: ");
          if (token && at != std::string::npos) {
            // 19 is the length of "x-quarn-challenge: ", and the value runs to the next CRLF, e.g.
            // "x-quarn-challenge: abc\r\n" starting at `at` gives substr(at + 19, 3) = "abc".
            std::string challenge = head.substr(at + 19, head.find("\r\n", at) - at - 19);
            // A peer built without a token never adds this header, which is how it plays a program
            // other than the bridge.
            proof = "x-quarn-proof: " + bridge_proof(*token, port(), challenge) + "\r\n";
          }
          // The body "{}" is exactly the 2 bytes announced by Content-Length, and the optional
          // proof header sits before the blank line that ends the headers.
          return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n" + proof + "\r\n{}";
        }) {}
  uint16_t port() const { return responder_.port(); }

 private:
  LoopbackResponder responder_;
};

// A home with a complete installation whose `node` is a shell script.
class CodexConnectorHome : public ::testing::Test {
 public:
  // Builds a complete, ready installation from scratch: manifest, shipped server script, a `node`
  // stub that exits 0, an `.mcp.json` naming that stub, one marketplace entry and a connector
  // config pointing at `bridge_` with token "tok". StatusRules calls it again before each case,
  // and because every file is rewritten and the stub's mode reset, each case starts from this same
  // state.
  void SetUp() override {
    paths_ = connector_paths();
    plugin_ = paths_.plugin_dir;
    fs::create_directories(plugin_ / ".codex-plugin");
    put(plugin_ / ".codex-plugin/plugin.json", "{}");
    put(script(), shipped_server_script());
    write_script(node(), "exit 0");
    write_mcp(node().string());
    // The entry path must match the one the status check expects; the "entry elsewhere" case shows
    // any other path is reported as unexpected.
    put(paths_.marketplace_file.string(), marketplace_with({"./plugins/quarn-codex-connector"}));
    // The token "tok" must match the one `bridge_` proves with, or the bridge would not count as
    // reachable.
    write_connector_config(bridge_.port(), "tok");
  }

  fs::path script() const { return plugin_ / "scripts/quarn-mcp-server.mjs"; }
  fs::path node() const { return tmp_ / "bin/node"; }
  // The server entry holds the command and a single argument, the absolute script path; status
  // checks resolve the command and read the script path from here.
  void write_mcp(const std::string& command) {
    put(plugin_ / ".mcp.json",
               Json{{"mcpServers", {{"quarn", {{"command", command}, {"args", {script().string()}}}}}}}.dump());
  }
  // Every entry gets the same name and a local source, so a list of several paths tests which
  // entry is judged when more than one is present.
  static std::string marketplace_with(const std::vector<std::string>& entry_paths) {
    Json plugins = Json::array();
    for (const auto& p : entry_paths) {
      plugins.push_back({{"name", "quarn-codex-connector"}, {"source", {{"source", "local"}, {"path", p}}}});
    }
    return Json{{"plugins", plugins}}.dump();
  }

  // Members are built in declaration order: the temp folder first, then the environment pointing
  // the data home into it, then the bridge; destruction runs the other way, so the folder outlives
  // the rest.
  TempDir tmp_;
  ScopedEnv env_{data_home_in(tmp_)};
  // Holds the same token as the config written in SetUp, so it answers the challenge as the real
  // bridge would.
  StatusPeer bridge_{"tok"};
  ConnectorPaths paths_;
  fs::path plugin_;
};

// The bridge as it runs in the application with token "tok".
BridgeView running_on(uint16_t port) { return BridgeView{true, port, "tok", std::nullopt}; }

// One row of StatusRules: `change` (may be null) edits the complete home, `running` goes into
// BridgeView, `listening` chooses the peer's port over a free one, and `smoke` asks for the MCP
// smoke test.
struct StatusCase {
  const char* what;
  std::function<void(CodexConnectorHome&)> change;
  bool running, listening, smoke;
  std::string status;
  std::string message;  // exact, or the beginning when `prefix`
  bool prefix = false;
  // Checked only when set; it also implies the smoke test reported success.
  std::optional<std::string> smoke_message = std::nullopt;
};

}  // namespace

// --- Finding Node.js -------------------------------------------------------------

TEST(CodexConnectorNode, SearchOrder) {
  TempDir tmp;
  write_script(tmp / "a/node", "exit 0");
  write_script(tmp / "b/node", "exit 0", 0644);  // the executable bit plays no part
  fs::create_directories(tmp / "dir/node");     // a folder is not a program
  write_script(tmp / "fixed/node", "exit 0");
  const std::string a = (tmp / "a").string(), b = (tmp / "b").string(), dir = (tmp / "dir").string();
  // Fixed locations are tried in order after PATH; the first does not exist, so only the second
  // can be the fallback.
  const std::vector<std::string> fixed = {(tmp / "missing/node").string(), (tmp / "fixed/node").string()};
  const fs::path before = fs::current_path();
  // Moving into the temp folder makes "a" and "./b" name real stubs, so finding the fixed path
  // instead proves relative and empty PATH entries are skipped.
  fs::current_path(tmp.path());  // where the relative entries below would point

  // A missing `path` stands for PATH being unset and is passed as a null pointer.
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> found;
  } cases[] = {
      {a + ":" + b, (tmp / "a/node").string()},
      {dir + ":" + b, (tmp / "b/node").string()},
      {"a:./b::" + dir, (tmp / "fixed/node").string()},  // relative entries are not searched
      {std::nullopt, (tmp / "fixed/node").string()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_node_command_in(c.path ? c.path->c_str() : nullptr, fixed), c.found) << c.path.value_or("unset");
  }
  // With no usable PATH entry and no fixed location present, nothing is found.
  EXPECT_EQ(find_node_command_in(dir.c_str(), {(tmp / "missing/node").string()}), std::nullopt);
  // The working directory is restored after the loop; EXPECT failures do not leave the test early.
  fs::current_path(before);
}

// --- Status ----------------------------------------------------------------------

TEST_F(CodexConnectorHome, StatusRules) {
  const std::string missing = "Connector files or Codex marketplace entry are missing. Run Install / repair connector.";
  const std::string unexpected =
      "Codex marketplace entry points to an unexpected plugin path. Run Install / repair connector.";
  // Each case built this way replaces the `node` stub's body, so what the stub prints and its exit
  // code drive the smoke-test outcome.
  auto smoke_script = [](const std::string& body) {
    return [body](CodexConnectorHome& h) { write_script(h.node(), body); };
  };
  const StatusCase cases[] = {
      {"complete", nullptr, true, true, false, "ready", "Connector is installed, configured, and reachable."},
      {"smoke silent", nullptr, true, true, true, "ready",
       "Connector is installed, configured, reachable, and MCP smoke test passed.", false, "MCP smoke test passed."},
      {"smoke summary", smoke_script(R"(echo '{"toolCount": 3, "bridgeOk": false}')"), true, true, true, "ready",
       "Connector is installed, configured, reachable, and MCP smoke test passed.", false,
       "MCP smoke test passed: 3 tools, bridge ok: false."},
      {"smoke negative count", smoke_script(R"(echo '{"toolCount": -1, "bridgeOk": true}')"), true, true, true,
       "ready", "Connector is installed, configured, reachable, and MCP smoke test passed.", false,
       "MCP smoke test passed."},
      {"smoke fails on stdout", smoke_script("printf '  out text \\n'; exit 1"), true, true, true, "mcpFailed",
       "MCP smoke test failed: out text"},
      {"smoke fails on stderr", smoke_script("echo out; echo ' bad ' >&2; exit 3"), true, true, true, "mcpFailed",
       "MCP smoke test failed: bad"},
      {"smoke cannot start", [](CodexConnectorHome& h) { ::chmod(h.node().c_str(), 0644); }, true, true, true,
       "mcpFailed", "MCP smoke test could not start: Permission denied (os error 13)"},
      {"smoke without marketplace entry",
       [](CodexConnectorHome& h) { put(h.paths_.marketplace_file, R"({"plugins": []})"); }, true, true, true,
       "needsRepair", missing, false, "MCP smoke test passed."},
      {"smoke skipped while stopped", nullptr, false, true, true, "needsBridge",
       "Quarn Codex bridge is not reachable. Enable the bridge or reinstall the connector."},
      {"no marketplace", [](CodexConnectorHome& h) { fs::remove(h.paths_.marketplace_file); }, true, true, false,
       "needsRepair", missing},
      {"never installed",
       [](CodexConnectorHome& h) {
         // Removing both the plugin folder and the marketplace gives notInstalled, whereas
         // removing only one of them gives needsRepair.
         fs::remove_all(h.plugin_);
         fs::remove(h.paths_.marketplace_file);
       },
       true, true, false, "notInstalled", "Connector is not installed. Run Install / repair connector."},
      {"never installed, another plugin in the marketplace",
       [](CodexConnectorHome& h) {
         fs::remove_all(h.plugin_);
         // A marketplace holding only another plugin's entry still counts as nothing installed,
         // since no entry for this connector exists.
         put(h.paths_.marketplace_file, R"({"plugins": [{"name": "other"}]})");
       },
       true, true, false, "notInstalled", "Connector is not installed. Run Install / repair connector."},
      {"plugin folder gone, marketplace entry left",
       [](CodexConnectorHome& h) { fs::remove_all(h.plugin_); }, true, true, false, "needsRepair", missing},
      {"marketplace entry left, plugin folder gone, marketplace broken",
       [](CodexConnectorHome& h) {
         fs::remove_all(h.plugin_);
         // The marketplace parse error outranks the missing folder, and the message is matched as
         // a prefix because the parser's own text follows it.
         put(h.paths_.marketplace_file, "{");
       },
       true, true, false, "needsRepair", "Codex marketplace file is not valid JSON: ", true},
      {"no manifest", [](CodexConnectorHome& h) { fs::remove(h.plugin_ / ".codex-plugin/plugin.json"); }, true, true,
       false, "needsRepair", missing},
      {"entry elsewhere",
       [](CodexConnectorHome& h) { put(h.paths_.marketplace_file, marketplace_with({"./plugins/other"})); }, true,
       true, false, "needsRepair", unexpected},
      {"first entry judged (right)",
       [](CodexConnectorHome& h) {
         // Only the first entry is judged: right first means ready even though a wrong path
         // follows.
         put(h.paths_.marketplace_file,
                    marketplace_with({"./plugins/quarn-codex-connector", "./plugins/other"}));
       },
       true, true, false, "ready", "Connector is installed, configured, and reachable."},
      {"first entry judged (wrong)",
       [](CodexConnectorHome& h) {
         // A wrong first entry means repair is needed even though the right path follows it.
         put(h.paths_.marketplace_file,
                    marketplace_with({"./plugins/other", "./plugins/quarn-codex-connector"}));
       },
       true, true, false, "needsRepair", unexpected},
      {"marketplace array", [](CodexConnectorHome& h) { put(h.paths_.marketplace_file, "[]"); }, true, true, false,
       "needsRepair", "Codex marketplace file must contain a JSON object."},
      {"marketplace plugins object",
       [](CodexConnectorHome& h) { put(h.paths_.marketplace_file, R"({"plugins": {}})"); }, true, true, false,
       "needsRepair", "Codex marketplace file is missing a plugins array."},
      {"marketplace not JSON", [](CodexConnectorHome& h) { put(h.paths_.marketplace_file, "{"); }, true, true, false,
       "needsRepair", "Codex marketplace file is not valid JSON: ", true},
      {"blank token",
       [](CodexConnectorHome& h) {
         // A token of only spaces and a tab counts as missing; the config's bridgeUrl is not what
         // reachability uses, since bridge_reachable is still expected true here from the
         // BridgeView port.
         put(h.paths_.config_file, R"({"bridgeUrl": "http://127.0.0.1:1", "token": " \t "})");
       },
       true, true, false, "needsConfig", "Connector config is missing or incomplete. Run Install / repair connector."},
      {"no connector config", [](CodexConnectorHome& h) { fs::remove(h.paths_.config_file); }, true, true, false,
       "needsConfig", "Connector config is missing or incomplete. Run Install / repair connector."},
      {"script missing", [](CodexConnectorHome& h) { fs::remove(h.script()); }, true, true, false, "needsRepair",
       "MCP server script path does not exist."},
      {"MCP config not JSON", [](CodexConnectorHome& h) { put(h.plugin_ / ".mcp.json", "nope"); }, true, true,
       false, "needsRepair", "MCP config is not valid JSON: ", true},
      {"MCP config without script",
       [](CodexConnectorHome& h) {
         // The first argument is a number rather than a string, so no script path can be read.
         put(h.plugin_ / ".mcp.json", R"({"mcpServers": {"quarn": {"command": "/bin/sh", "args": [1]}}})");
       },
       true, true, false, "needsRepair", "MCP config is missing server script argument."},
      {"command gone", [](CodexConnectorHome& h) { fs::remove(h.node()); }, true, true, false, "needsRepair",
       "MCP command is not available on this computer."},
      {"stopped, port taken by another program", nullptr, false, true, false, "needsBridge",
       "Quarn Codex bridge is not reachable. Enable the bridge or reinstall the connector."},
      {"running, nothing listening", nullptr, true, false, false, "needsBridge",
       "Quarn Codex bridge is not reachable. Enable the bridge or reinstall the connector."},
  };
  for (const auto& c : cases) {
    // Rebuilds the complete home before each case so changes from earlier rows do not leak in.
    SetUp();
    if (c.change) c.change(*this);
    // When not listening, a port from `free_loopback_port` replaces the peer's, so the
    // reachability probe finds no bridge.
    const uint16_t port = c.listening ? bridge_.port() : free_loopback_port();
    CodexConnectorStatus s = connector_status(BridgeView{c.running, port, "tok", std::nullopt}, c.smoke);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.status, c.status);
    if (c.prefix) {
      // `rfind(prefix, 0) == 0` is a starts-with test.
      EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
    } else {
      EXPECT_EQ(s.message, c.message);
    }
    // Only needsRepair and notInstalled clear `installed`; needsConfig, needsBridge and mcpFailed
    // still count as installed.
    EXPECT_EQ(s.installed, c.status != "needsRepair" && c.status != "notInstalled");
    EXPECT_EQ(s.bridge_reachable, c.listening && c.running);
    // Success with a message can coexist with a non-ready status, as in the row without a
    // marketplace entry, and a negative toolCount falls back to the plain message.
    if (c.smoke_message) {
      EXPECT_EQ(s.mcp_smoke_message, c.smoke_message);
      EXPECT_TRUE(s.mcp_smoke_ok);
    }
    // The smoke test produces no message when it was not asked for or the bridge is not running.
    if (!c.smoke || !c.running) {
      EXPECT_EQ(s.mcp_smoke_message, std::nullopt);
    }
  }
}

// Only the bridge itself counts as reachable: a program on its port that
// cannot answer the challenge with the bridge's token does not; a bridge
// that could not start says why.
TEST_F(CodexConnectorHome, OnlyABridgeThatProvesItselfIsReachable) {
  const std::string not_reachable =
      "Quarn Codex bridge is not reachable. Enable the bridge or reinstall the connector.";
  // One peer gives no proof at all and the other proves with a different token, so neither can
  // pass for the bridge.
  StatusPeer impostor(std::nullopt);
  StatusPeer other_token("another token");
  for (uint16_t port : {impostor.port(), other_token.port()}) {
    CodexConnectorStatus s = connector_status(running_on(port), true);
    EXPECT_FALSE(s.bridge_reachable);
    EXPECT_EQ(s.status, "needsBridge");
    EXPECT_EQ(s.message, not_reachable);
    EXPECT_EQ(s.mcp_smoke_message, std::nullopt);  // no smoke test against it
  }
  const std::string failure = "Codex bridge bind failed: Address already in use (os error 98)";
  // A bridge that failed to start carries its error, which is put into the message after a fixed
  // lead-in and also reported as bridgeError.
  CodexConnectorStatus s = connector_status(BridgeView{false, impostor.port(), std::nullopt, failure}, false);
  EXPECT_FALSE(s.bridge_reachable);
  EXPECT_EQ(s.status, "needsBridge");
  EXPECT_EQ(s.message, "Quarn Codex bridge could not start: " + failure);
  EXPECT_EQ(to_json(s)["bridgeError"], failure);
}

TEST_F(CodexConnectorHome, BareNodeCommandIsLookedUpOnPathOnly) {
  // A bare command name, with no folder, must be resolved before the check can pass.
  write_mcp("node");
  {
    // With PATH unset the stub in tmp_/bin is not found, showing a bare name is not looked up in
    // the fixed locations.
    ScopedEnv no_path({{"PATH", std::nullopt}});
    CodexConnectorStatus s = connector_status(running_on(bridge_.port()), false);
    EXPECT_EQ(s.status, "needsRepair");
    EXPECT_EQ(s.message, "MCP command is not available on this computer.");
  }
  ScopedEnv path({{"PATH", std::optional<std::string>((tmp_ / "bin").string())}});
  CodexConnectorStatus s = connector_status(running_on(bridge_.port()), true);
  EXPECT_EQ(s.status, "ready") << s.message;
  EXPECT_EQ(s.mcp_smoke_message, "MCP smoke test passed.");
  // The status reports the resolved absolute path, not the bare name written in `.mcp.json`.
  EXPECT_EQ(s.node_command, node().string());
}

// A server script that is not the one this build ships (an earlier
// connector, which hands its token to whatever holds the port) needs
// repair and is never run; the shipped one is ready again.
TEST_F(CodexConnectorHome, AScriptOfAnotherBuildNeedsRepairAndIsNeverRun) {
  const fs::path ran = tmp_ / "node-ran";
  // The stub touches `ran`, so the file's existence afterwards proves whether `node` was ever
  // executed.
  write_script(node(), "touch '" + ran.string() + "'\necho '{\"toolCount\": 18, \"bridgeOk\": true}'");
  // Both an unrelated script and the shipped text with one line appended are rejected, so any
  // difference from the shipped text counts.
  for (const std::string& earlier : {std::string("// an earlier server"), shipped_server_script() + "\n// edited"}) {
    put(script(), earlier);
    CodexConnectorStatus s = connector_status(running_on(bridge_.port()), true);
    EXPECT_EQ(s.status, "needsRepair");
    EXPECT_EQ(s.message,
              "The installed MCP server script is not the one this version of Quarn ships. Run Install / repair "
              "connector.");
    // The script exists but is not current, and that alone clears `installed`.
    EXPECT_FALSE(s.installed);
    EXPECT_TRUE(s.mcp_server_exists);
    EXPECT_FALSE(s.mcp_server_current);
    EXPECT_EQ(s.mcp_smoke_message, std::nullopt);
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_EQ(to_json(s)["mcpServerCurrent"], false);
  }
  // Putting back the shipped text makes the status ready and lets the smoke test run the stub.
  put(script(), shipped_server_script());
  CodexConnectorStatus s = connector_status(running_on(bridge_.port()), true);
  EXPECT_EQ(s.status, "ready");
  EXPECT_EQ(s.message, "Connector is installed, configured, reachable, and MCP smoke test passed.");
  EXPECT_TRUE(s.mcp_server_current);
  EXPECT_TRUE(fs::exists(ran));
}

TEST_F(CodexConnectorHome, StatusJson) {
  Json j = to_json(connector_status(running_on(bridge_.port()), false));
  std::vector<std::string> keys;
  // Collects the keys in the order the object yields them; the expected list is not alphabetical,
  // so reordering the fields in `to_json` fails this test.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "installed", "configured", "bridgeRunning", "bridgeReachable", "bridgeUrl", "pluginPath",
                      "marketplacePath", "configPath", "status", "message", "pluginManifestExists", "mcpConfigExists",
                      "mcpServerExists", "marketplaceValid", "marketplaceEntryExists", "marketplaceSourceValid",
                      "mcpConfigValid", "mcpCommand", "mcpServerScriptPath", "mcpSmokeOk", "mcpSmokeMessage",
                      "connectorConfigValid", "nodeAvailable", "nodeCommand", "bridgeError", "mcpServerCurrent"}));
  EXPECT_EQ(j["bridgeUrl"], "http://127.0.0.1:" + std::to_string(bridge_.port()));
  EXPECT_EQ(j["mcpServerScriptPath"], script().string());
  // No smoke test was asked for, so the message is JSON null rather than an empty string.
  EXPECT_EQ(j["mcpSmokeMessage"], nullptr);
  // The asserted path lies under tmp_/data/com.quarn.desktop, where the scoped environment from
  // the fixture leads.
  EXPECT_EQ(j["configPath"], (tmp_ / "data/com.quarn.desktop/codex_connector.json").string());
}

// A smoke test that never ends is stopped at its time limit, with whatever
// it started, and the caller gets its answer.
TEST_F(CodexConnectorHome, HangingSmokeTestIsStopped) {
  const fs::path pid_file = tmp_ / "sleeper.pid";
  // The stub starts a long sleep in the background, records its pid and waits for it, so `node`
  // never ends by itself and has a child that must be stopped too.
  write_script(node(), "sleep 300 &\necho $! > '" + pid_file.string() + "'\nwait");
  // 1500 ms appears in the message as "1.5 seconds".
  ScopedEnv limit({{"QUARN_CONNECTOR_SMOKE_TIMEOUT_MS", std::optional<std::string>("1500")}});
  const auto started = std::chrono::steady_clock::now();
  CodexConnectorStatus s = connector_status(running_on(bridge_.port()), true);
  // The 60-second bound is far below the sleep's 300 s, so passing shows the test did not wait for
  // the child.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(s.status, "mcpFailed");
  EXPECT_EQ(s.message, "MCP smoke test did not finish within 1.5 seconds.");
  EXPECT_FALSE(s.mcp_smoke_ok);

  const std::string sleeper = read_file(pid_file);
  // The pid is the file's first line; /proc/<pid>/stat exists while the process or its zombie
  // does.
  const fs::path stat_file = "/proc/" + sleeper.substr(0, sleeper.find('\n')) + "/stat";
  // Gone, or a zombie waiting for its new parent.
  for (int i = 0; i < 100 && fs::exists(stat_file); ++i) {
    const std::string stat = read_file(stat_file);
    // The state letter follows the last ')' and a space; searching from the end copes with a
    // process name that itself contains parentheses.
    if (stat.substr(stat.rfind(')') + 2, 1) == "Z") break;
    ::usleep(50000);
  }
  // Still present after polling is acceptable only as a zombie, meaning it was killed but not yet
  // reaped.
  if (fs::exists(stat_file)) {
    const std::string stat = read_file(stat_file);
    EXPECT_EQ(stat.substr(stat.rfind(')') + 2, 1), "Z") << stat;
  }
}

// --- Installing the plug-in folder ----------------------------------------------

class CodexConnectorInstall : public ::testing::Test {
 protected:
  // The source tree holds a manifest, an executable script, a nested document and a symlink; the
  // symlink does not appear in the expected destination listing, so it is not carried over.
  void SetUp() override {
    put(source_ / ".codex-plugin/plugin.json", R"({"name": "quarn-codex-connector"})");
    write_script(source_ / "scripts/quarn-mcp-server.mjs", "// server");
    put(source_ / "docs/nested/readme.txt", "hi");
    fs::create_symlink("/etc/hostname", source_ / "link");
  }
  fs::path plugins() const { return tmp_ / "home/plugins"; }
  fs::path destination() const { return plugins() / "quarn-codex-connector"; }

  TempDir tmp_;
  fs::path source_ = tmp_ / "source";
};

TEST_F(CodexConnectorInstall, ReplacesTheFormerInstallation) {
  // A file only in the former installation must not survive the replacement.
  put(destination() / "stale.txt", "old");
  install_connector_plugin_atomically(source_, destination(), "/usr/bin/node");

  EXPECT_EQ(dir_names(plugins()), std::vector<std::string>{"quarn-codex-connector"});  // no staging, no backup
  // `.mcp.json` is generated even though the source tree has none.
  EXPECT_EQ(dir_names(destination()), (std::vector<std::string>{".codex-plugin", ".mcp.json", "docs", "scripts"}));
  EXPECT_EQ(read_file(destination() / "docs/nested/readme.txt"), "hi");
  // The script's executable mode is carried over from the source.
  EXPECT_EQ(mode_of(destination() / "scripts/quarn-mcp-server.mjs"), 0755u);
  // Written with two-space indentation, keys in alphabetical order and no trailing newline; the
  // argument is the script's path inside the destination and the command is exactly what was
  // passed.
  EXPECT_EQ(read_file(destination() / ".mcp.json"), "{\n  \"mcpServers\": {\n    \"quarn\": {\n      \"args\": [\n        \"" +
                                                        (destination() / "scripts/quarn-mcp-server.mjs").string() +
                                                        "\"\n      ],\n      \"command\": \"/usr/bin/node\"\n    }\n  }\n}");
}

TEST_F(CodexConnectorInstall, FailureKeepsTheFormerInstallation) {
  put(destination() / "marker.txt", "old");
  // Without the script the install must fail before touching the existing folder.
  fs::remove(source_ / "scripts/quarn-mcp-server.mjs");
  EXPECT_EQ(error_of([&] { install_connector_plugin_atomically(source_, destination(), "/usr/bin/node"); }),
            "MCP server script path does not exist.");
  EXPECT_EQ(dir_names(plugins()), std::vector<std::string>{"quarn-codex-connector"});
  EXPECT_EQ(dir_names(destination()), std::vector<std::string>{"marker.txt"});

  // A missing `node` is caught the same way, the first time too.
  fs::remove_all(destination());
  write_script(source_ / "scripts/quarn-mcp-server.mjs", "// server");
  EXPECT_EQ(error_of([&] { install_connector_plugin_atomically(source_, destination(), "/nonexistent/node"); }),
            "MCP command is not available on this computer.");
  // On a first install that fails, nothing is left under the plugins folder.
  EXPECT_TRUE(dir_names(plugins()).empty());
}

// --- The marketplace file -------------------------------------------------------

TEST(CodexConnectorMarketplace, EntryMergedIntoExistingFile) {
  TempDir tmp;
  const fs::path file = tmp / "m/marketplace.json";
  // The input holds a stale entry for this connector, a duplicate, a non-object item and unrelated
  // top-level fields, including a non-string name.
  put(file, R"({"zeta": [2, 1], "name": 5, "interface": "mine", "plugins": [
      {"name": "other", "b": 1, "a": 2},
      {"name": "quarn-codex-connector", "old": true},
      "text",
      {"name": "quarn-codex-connector"}]})");
  register_in_marketplace(file);
  // Both old entries for this connector are dropped and one fresh entry is appended at the end;
  // other items keep their order, unrelated values are kept as they were, and keys come out in
  // alphabetical order.
  EXPECT_EQ(read_file(file), R"({
  "interface": "mine",
  "name": 5,
  "plugins": [
    {
      "a": 2,
      "b": 1,
      "name": "other"
    },
    "text",
    {
      "category": "Developer Tools",
      "name": "quarn-codex-connector",
      "policy": {
        "authentication": "ON_INSTALL",
        "installation": "AVAILABLE"
      },
      "source": {
        "path": "./plugins/quarn-codex-connector",
        "source": "local"
      }
    }
  ],
  "zeta": [
    2,
    1
  ]
})");
  // No backup or temporary file is left beside the merged file.
  EXPECT_EQ(dir_names(file.parent_path()), std::vector<std::string>{"marketplace.json"});

  // An empty object receives default name and interface values besides the single entry.
  put(file, "{}");
  register_in_marketplace(file);
  Json written = parse_json_strict(read_file(file));
  EXPECT_EQ(written["name"], "personal");
  EXPECT_EQ(written["interface"], Json({{"displayName", "Personal"}}));
  EXPECT_EQ(written["plugins"].size(), 1u);
}

TEST(CodexConnectorMarketplace, UnusableFileIsBackedUpAndLeftAlone) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"[1]", "Codex marketplace must be a JSON object. Existing file was left unchanged and backed up at "},
      {R"({"plugins": {}})",
       "Codex marketplace plugins field must be an array. Existing file was left unchanged and backed up at "},
      {"{\"plugins\": [", "Codex marketplace is not valid JSON: "},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path file = tmp / "marketplace.json";
    put(file, c.text);
    const std::string error = error_of([&] { register_in_marketplace(file); });
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    std::vector<std::string> names = dir_names(tmp.path());
    // ASSERT stops the case before `names[1]` is read from a listing that is too short.
    ASSERT_EQ(names.size(), 2u) << c.text;
    EXPECT_EQ(names[1].rfind("marketplace.json.bak-", 0), 0u);
    // The message ends with the backup's name and a period, e.g. a 30-character name in a
    // 120-character message gives substr(89) = name + ".".
    EXPECT_EQ(error.substr(error.size() - names[1].size() - 1), names[1] + ".");
    EXPECT_EQ(read_file(tmp / names[1]), c.text);
    // Both the backup and the original hold the unusable text unchanged.
    EXPECT_EQ(read_file(file), c.text);
  }
}

// A write that fails half-way leaves the marketplace file as it was and no
// temporary file beside it.
TEST(CodexConnectorMarketplace, FailedWriteLeavesNoTemporaryFile) {
  TempDir tmp;
  const fs::path file = tmp / "marketplace.json";
  put(file, "{}");
  // out[0] is the read end, out[1] the write end; the child reports the error text through it.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits of 16 bytes let the existing 2-byte "{}" stand but make the full JSON
    // the merge writes too large.
    rlimit small{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // `_exit` afterwards ends the child without running the test framework's exit handlers a
    // second time.
    std::string error = error_of([&] { register_in_marketplace(file); });
    (void)!::write(out[1], error.data(), error.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string error;
  char buf[512];
  // Reads until end of file, which comes once the child exits, because the parent closed its own
  // copy of the write end first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(error, "Write temporary file failed: File too large (os error 27)");
  // The failed write leaves no temporary file and the original content untouched.
  EXPECT_EQ(dir_names(tmp.path()), std::vector<std::string>{"marketplace.json"});
  EXPECT_EQ(read_file(file), "{}");
}
