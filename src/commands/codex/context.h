#pragma once
// What the bridge knows of the interface: the active context it reports, and
// the saved hosting profiles without any credential.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/codex/state.h"
#include "models/hosting.h"
#include "util/json.h"

namespace quarn::commands::codex {

// Reads the `context` argument: every key may be missing (a missing or null
// text is absent, a missing `localRoots` empty); `localRoots`, when given,
// must be an array of texts. Throws Error with the reader's text.
CodexActiveContext read_active_context(const Json& value);

// All four members (activeLocalPath, activeRemotePath, activeHostingId,
// localRoots), absent texts as null.
Json to_json(const CodexActiveContext& context);

// The hosting to act on: the one given, else the one selected in the
// interface (which may be none).
std::optional<std::string> hosting_fallback(CodexBridgeState& state, const std::optional<std::string>& hosting_id);

// A saved profile without its credentials.
struct CodexHostingSummary {
  std::string id;
  std::string name;
  std::string host;
  uint16_t port = 0;
  models::Protocol protocol = models::Protocol::Ftp;
  std::string username;
  std::optional<std::string> storage_zone_name;
  std::optional<std::string> pull_zone_url;
};

CodexHostingSummary summarize_hosting(const models::HostingConfig& config);
// Members in the order id, name, host, port, protocol, username, then
// storageZoneName and pullZoneUrl only when present.
Json to_json(const CodexHostingSummary& summary);

// The saved profiles in their stored order, summarized; the profile store's
// error passes through.
std::vector<CodexHostingSummary> codex_list_hostings();

// The protocol of the saved profile whose id is exactly the one given; throws
// "Hosting profile not found" or the profile store's error.
models::Protocol load_hosting_protocol(const std::string& hosting_id);

}  // namespace quarn::commands::codex
