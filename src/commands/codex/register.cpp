#include "commands/codex/register.h"

#include <mutex>

#include "commands/codex/connector.h"
#include "commands/codex/context.h"
#include "commands/codex/execute.h"
#include "commands/codex/project.h"
#include "commands/codex/settings.h"
#include "commands/codex/state.h"
#include "lib/dispatcher.h"

namespace quarn::commands::codex {

namespace {

// The settings as the interface sees them: `enabled` from the file, the
// running server's port and token while it runs, else the stored port.
Json bridge_settings_answer(CodexBridgeState& state) {
  CodexBridgeSettings file = load_bridge_settings();
  BridgeSnapshot running = state.snapshot();
  CodexBridgeSettings out;
  out.enabled = file.enabled;
  out.port = running.running && running.port ? *running.port : file.port;
  out.running = running.running;
  out.session_token = running.token;
  return to_json(out);
}

// Stores the settings, then starts (always with a new token) or stops the
// server to match.
Json save_bridge_settings(App& app, CodexBridgeState& state, const CodexBridgeSettings& wanted) {
  uint16_t port = wanted.port == 0 ? kDefaultBridgePort : wanted.port;
  write_bridge_settings(CodexBridgeSettings{wanted.enabled, port, false, std::nullopt});
  if (!wanted.enabled) {
    state.stop();
    state.clear_start_failure();
    return to_json(CodexBridgeSettings{false, port, false, std::nullopt});
  }
  std::string token = state.start(app, port);
  write_connector_config(port, token);
  return to_json(CodexBridgeSettings{true, port, true, token});
}

}  // namespace

void install_commands(CommandTable& table) {
  table.add("codex_get_bridge_settings", RunKind::Main, [](Args&, CommandContext& ctx) -> Json {
    return bridge_settings_answer(ctx.app.state<CodexBridgeState>());
  });

  table.add("codex_save_bridge_settings", RunKind::Main, [](Args& a, CommandContext& ctx) -> Json {
    CodexBridgeSettings wanted = a.record("settings", read_bridge_settings);
    return save_bridge_settings(ctx.app, ctx.app.state<CodexBridgeState>(), wanted);
  });

  table.add("codex_get_connector_status", RunKind::Task, [](Args&, CommandContext& ctx) -> Json {
    return to_json(connector_status(connector_bridge_view(ctx.app.state<CodexBridgeState>()), false));
  });

  // The installation and the smoke test start programs and wait for them
  // (bounded): they run on a worker, so that no other command waits behind
  // them. One installation at a time.
  table.add("codex_install_connector", RunKind::Task, [](Args&, CommandContext& ctx) -> Json {
    static std::mutex installing;
    std::lock_guard<std::mutex> lock(installing);
    return to_json(codex_install_connector(ctx.app, ctx.app.state<CodexBridgeState>()));
  });

  table.add("codex_test_connector", RunKind::Task, [](Args&, CommandContext& ctx) -> Json {
    return to_json(connector_status(connector_bridge_view(ctx.app.state<CodexBridgeState>()), true));
  });

  table.add("codex_list_hostings", RunKind::Main, [](Args&, CommandContext&) -> Json {
    Json out = Json::array();
    for (const auto& summary : codex_list_hostings()) out.push_back(to_json(summary));
    return out;
  });

  table.add("codex_update_active_context", RunKind::Main, [](Args& a, CommandContext& ctx) -> Json {
    CodexActiveContext context = a.record("context", read_active_context);
    ctx.app.state<CodexBridgeState>().replace_active_context(std::move(context));
    return nullptr;
  });

  table.add("codex_execute_pending_plan", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    std::string plan_id = a.text("planId");
    bool dismiss = a.opt_bool("dismiss").value_or(false);
    return codex_execute_pending_plan(ctx.app, plan_id, dismiss);
  });

  table.add("codex_execute_pending_build", RunKind::Task, [](Args& a, CommandContext& ctx) -> Json {
    std::string request_id = a.text("requestId");
    return codex_execute_pending_build(ctx.app, request_id);
  });
}

}  // namespace quarn::commands::codex
