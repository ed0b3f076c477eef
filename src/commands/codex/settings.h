#pragma once
// The bridge's files in the application data folder: its settings
// (codex_bridge.json) and the connector configuration (codex_connector.json),
// which tells the agent's connector where the bridge listens and which token
// it takes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.h"

namespace quarn::commands::codex {

inline constexpr uint16_t kDefaultBridgePort = 17642;

// Both the content of codex_bridge.json and the answer of the two settings
// commands. In the file `running` is always false and `sessionToken` null.
struct CodexBridgeSettings {
  bool enabled = false;
  uint16_t port = kDefaultBridgePort;
  bool running = false;
  std::optional<std::string> session_token;

  bool operator==(const CodexBridgeSettings&) const = default;
};

// The members in their order: enabled, port, running, sessionToken.
Json to_json(const CodexBridgeSettings& settings);
// Reads the record from a JSON value (an object, or an array of the fields in
// order): `enabled` and `port` required, `running` false and `sessionToken`
// null when missing. Throws Error with the reader's text.
CodexBridgeSettings read_bridge_settings(const Json& value);

// The application data folder, created (owner-only) when missing.
std::filesystem::path app_data_dir();
// codex_bridge.json in it.
std::filesystem::path settings_path();

// The saved settings; the defaults (disabled, port 17642) when the file is
// missing, unreadable, not UTF-8, or not an object with valid `enabled` and
// `port` and no repeated key. A stored port of 0 stays 0.
CodexBridgeSettings load_bridge_settings();

// Rewrites codex_bridge.json in place (pretty, two-space indent, no final
// line break). Throws Error with the file system's text.
void write_bridge_settings(const CodexBridgeSettings& settings);

// The text of codex_connector.json for a port and token.
std::string connector_config_text(uint16_t port, const std::string& token);

// Writes codex_connector.json as a new owner-only file in the data folder,
// renamed over the name (a link found there is replaced, its target left
// untouched); answers its path. Throws "Write Codex connector config failed:
// {}".
std::filesystem::path write_connector_config(uint16_t port, const std::string& token);

// A JSON value as the bridge writes it: objects' members in ascending byte
// order of their keys, pretty with a two-space indent, other characters as
// UTF-8 (an invalid sequence becomes U+FFFD), no final line break.
std::string bridge_json_text(const Json& value);
// The same, compact (no blanks, no line breaks).
std::string bridge_json_compact(const Json& value);

}  // namespace quarn::commands::codex
