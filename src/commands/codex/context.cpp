/*
 * Converts the interface's active context between JSON and CodexActiveContext, and turns saved
 * hosting profiles into summaries for the bridge. The context reader accepts missing or null keys,
 * and the writer always emits every key. hosting_fallback prefers an explicit hosting id over the
 * one in the bridge state. Listing and protocol lookup each reload the profile store on every
 * call.
 */
#include "commands/codex/context.h"

#include "services/config_store.h"
#include "util/error.h"
#include "util/json_fields.h"

namespace quarn::commands::codex {

namespace {

// A missing or null field becomes nullopt; any other value goes to read_string, whose error passes
// up unchanged.
std::optional<std::string> optional_text(const Json* field) {
  if (!field || field->is_null()) return std::nullopt;
  return read_string(*field);
}

// Writes null rather than leaving the key out, so to_json always carries all four keys.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

CodexActiveContext read_active_context(const Json& value) {
  auto f = read_fields<4>(value, {"activeLocalPath", "activeRemotePath", "activeHostingId", "localRoots"},
                          "struct CodexActiveContext");
  CodexActiveContext context;
  context.active_local_path = optional_text(f[0]);
  context.active_remote_path = optional_text(f[1]);
  context.active_hosting_id = optional_text(f[2]);
  // When localRoots is missing, the default empty vector stays.
  if (f[3]) context.local_roots = read_string_array(*f[3]);
  return context;
}

Json to_json(const CodexActiveContext& context) {
  Json out = Json::object();
  out["activeLocalPath"] = text_or_null(context.active_local_path);
  out["activeRemotePath"] = text_or_null(context.active_remote_path);
  out["activeHostingId"] = text_or_null(context.active_hosting_id);
  out["localRoots"] = context.local_roots;
  return out;
}

std::optional<std::string> hosting_fallback(CodexBridgeState& state, const std::optional<std::string>& hosting_id) {
  // A given id wins even if no saved profile has it; only an absent one falls back to the state,
  // which may also hold none.
  if (hosting_id) return hosting_id;
  return state.active_context().active_hosting_id;
}

CodexHostingSummary summarize_hosting(const models::HostingConfig& c) {
  // Brace order must follow CodexHostingSummary's member order, or values land in the wrong
  // fields.
  return {c.id, c.name, c.host, c.port, c.protocol, c.username, c.storage_zone_name, c.pull_zone_url};
}

Json to_json(const CodexHostingSummary& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["name"] = s.name;
  out["host"] = s.host;
  out["port"] = s.port;
  out["protocol"] = models::protocol_text(s.protocol);
  out["username"] = s.username;
  if (s.storage_zone_name) out["storageZoneName"] = *s.storage_zone_name;
  if (s.pull_zone_url) out["pullZoneUrl"] = *s.pull_zone_url;
  return out;
}

std::vector<CodexHostingSummary> codex_list_hostings() {
  std::vector<CodexHostingSummary> out;
  // The store's order is kept.
  for (const auto& config : services::config_store::load_hostings()) out.push_back(summarize_hosting(config));
  return out;
}

models::Protocol load_hosting_protocol(const std::string& hosting_id) {
  // The first profile with the id wins, so a duplicate id after it is never reached.
  for (const auto& config : services::config_store::load_hostings()) {
    if (config.id == hosting_id) return config.protocol;
  }
  throw Error("Hosting profile not found");
}

}  // namespace quarn::commands::codex
