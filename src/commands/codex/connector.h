#pragma once
// The coding agent's connector: the plug-in folder shipped with the
// application (a manifest and an MCP server script run by the user's
// Node.js), its installation into the user's home beside the agent's
// marketplace file, and the status the settings screen shows.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace quarn {
class App;
}

namespace quarn::commands::codex {

class CodexBridgeState;

inline constexpr const char* kConnectorName = "quarn-codex-connector";

// Places in the home folder (and the data folder) for one home.
struct ConnectorPaths {
  std::filesystem::path plugin_dir;        // ~/plugins/quarn-codex-connector
  std::filesystem::path marketplace_file;  // ~/.agents/plugins/marketplace.json
  std::filesystem::path config_file;       // codex_connector.json in the data folder
};
// For the user's home ("." when it is unknown).
ConnectorPaths connector_paths();

// The first regular file named `node` in the absolute folders of `path_env`
// (split at ':', in order), else in the fixed folders; the executable bit
// plays no part.
std::optional<std::string> find_node_command_in(const char* path_env, const std::vector<std::string>& fixed);
// The same for this process's PATH and /opt/homebrew/bin, /usr/local/bin,
// /usr/bin.
std::optional<std::string> find_node_command();

// The shipped plug-in folder: the first candidate (under the resource
// folder, then under the current folder) holding .codex-plugin/plugin.json.
std::optional<std::filesystem::path> find_connector_source();

// Copies folders and regular files (with their permission bits), skipping
// links and everything else. Throws Error with the system's text; what was
// copied stays.
void copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

// Writes .mcp.json: the `node` path and the installed server script.
void write_installed_mcp_config(const std::filesystem::path& plugin_dir, const std::string& node);
// Throws the reading's error unless the written configuration is valid and
// its script lies inside the folder.
void validate_installed_mcp_config(const std::filesystem::path& plugin_dir);

// Copies an unusable marketplace file to marketplace.json.bak-{stamp} beside
// it and answers the copy's path; throws "Backup Codex marketplace failed: {}".
std::filesystem::path backup_invalid_marketplace(const std::filesystem::path& marketplace);

// Copies the source to a staging folder and swaps it in for `destination`
// by renames, keeping the former installation until the new one (with its
// .mcp.json) is in place, and putting it back on any failure.
void install_connector_plugin_atomically(const std::filesystem::path& source, const std::filesystem::path& destination,
                                         const std::string& node);

// Adds or replaces the connector's entry in the marketplace file, written
// whole to a temporary file and renamed over it. An unusable file is backed
// up and left as it is (Error names the copy).
void register_in_marketplace(const std::filesystem::path& marketplace);

struct McpConfigState {
  std::vector<std::string> mcp_args;
  std::optional<std::string> mcp_command;
  std::optional<std::filesystem::path> server_script_path;
  std::optional<std::string> config_error;
  bool config_exists = false;
  bool config_valid = false;
};
McpConfigState read_mcp_config_state(const std::filesystem::path& plugin_dir);

struct MarketplaceConnectorState {
  bool valid = true;
  bool entry_exists = false;
  bool source_valid = false;
  std::optional<std::string> problem;
};
MarketplaceConnectorState read_marketplace_connector_state(const std::filesystem::path& marketplace);

// codex_connector.json can be read and holds a bridge URL and a token that
// are not blank.
bool connector_config_valid(const std::filesystem::path& config_file);

struct SmokeResult {
  bool passed = false;
  std::string message;
};
// How long the MCP server may take over its smoke test (20 s;
// QUARN_CONNECTOR_SMOKE_TIMEOUT_MS for tests).
std::chrono::milliseconds smoke_test_time_limit();
// Runs `command args... --quarn-smoke-test` and judges its exit status and
// output; a run that outlasts `limit` is killed and fails.
SmokeResult run_smoke_test(const std::string& command, const std::vector<std::string>& args,
                           std::chrono::milliseconds limit);

// What the status knows of the bridge: whether it runs in this process, on
// which port, its token, and why its last start failed.
struct BridgeView {
  bool running = false;
  uint16_t port = 0;
  std::optional<std::string> token;
  std::optional<std::string> start_failure;
};

// Whether the program listening on the loopback port proves that it is the
// bridge holding `token`: it answers a fresh challenge (server.h). 250 ms to
// connect, a second for the answer.
bool bridge_answers_challenge(uint16_t port, const std::string& token);

struct CodexConnectorStatus {
  bool installed = false;
  bool configured = false;
  bool bridge_running = false;
  bool bridge_reachable = false;
  std::string bridge_url;
  std::string plugin_path;
  std::string marketplace_path;
  std::string config_path;
  std::string status;
  std::string message;
  bool plugin_manifest_exists = false;
  bool mcp_config_exists = false;
  bool mcp_server_exists = false;
  bool marketplace_valid = false;
  bool marketplace_entry_exists = false;
  bool marketplace_source_valid = false;
  bool mcp_config_valid = false;
  std::optional<std::string> mcp_command;
  std::optional<std::string> mcp_server_script_path;
  bool mcp_smoke_ok = false;
  std::optional<std::string> mcp_smoke_message;
  bool connector_config_valid = false;
  bool node_available = false;
  std::optional<std::string> node_command;
  std::optional<std::string> bridge_error;  // why the bridge did not start
  bool mcp_server_current = false;          // the script is the one this build ships
};
// The members in the interface's order.
Json to_json(const CodexConnectorStatus& status);

// The SHA-256 (lower-case hexadecimal) of the MCP server script this build
// ships, taken from the script when the program was built.
const char* shipped_server_script_sha256();

// Everything the settings screen shows about the connector; never fails.
// The bridge counts as reachable only when it runs and proves itself on its
// port (another program there does not). A server script that is not the
// one this build ships (by its SHA-256: one installed by an earlier build,
// say, which may hand the token to whatever holds the port) makes the
// status "needsRepair" and is never run. With nothing of the connector
// present (no plugin files, no marketplace entry) it is "notInstalled". The
// smoke test runs only when asked and the rest is in order.
CodexConnectorStatus connector_status(const BridgeView& bridge, bool smoke);

// The bridge as the status commands report it: the running server's port
// and token, else the saved port (0 meaning 17642) and the start failure.
BridgeView connector_bridge_view(CodexBridgeState& state);

// Installs or repairs the connector in one step and answers its status,
// smoke test included. Throws Error.
CodexConnectorStatus codex_install_connector(App& app, CodexBridgeState& state);

}  // namespace quarn::commands::codex
