// Starting and stopping the bridge's server, and the launch-time start.
#include <cstdio>

#include "commands/codex/server.h"
#include "commands/codex/settings.h"
#include "commands/codex/state.h"
#include "lib/app.h"
#include "util/error.h"
#include "util/random.h"

namespace quarn::commands::codex {

std::string CodexBridgeState::start(App& app, uint16_t port) {
  stop();
  std::string token;
  std::optional<CodexBridgeRuntime> former;
  try {
    BoundSocket bound = bind_bridge_socket(port);
    token = new_uuid_v4();
    write_connector_config(bound.port, token);  // on failure the socket closes with `bound`
    const uint16_t bound_port = bound.port;
    auto signal = run_bridge_server(app, std::move(bound), token);
    // Without the lock the signal is dropped on the way out, which closes the
    // listener just started.
    auto guard = runtime_.lock();
    former = std::move(*guard);
    *guard = CodexBridgeRuntime(std::move(signal), token, bound_port);
  } catch (const Error& e) {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    start_failure_ = e.text();
    throw;
  }
  clear_start_failure();
  return token;  // a runtime stored meanwhile by another start stops with `former`
}

std::optional<std::string> CodexBridgeState::start_failure() {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  return start_failure_;
}

void CodexBridgeState::clear_start_failure() {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  start_failure_.reset();
}

void CodexBridgeState::stop() {
  std::optional<CodexBridgeRuntime> running;
  {
    auto guard = runtime_.try_lock_clean();
    if (!guard) return;
    running = std::move(**guard);
    guard->get().reset();
  }
  // Outside the lock: sending closes the listening socket before it returns.
  if (running && running->shutdown_signal) running->shutdown_signal->send();
}

void codex_start_bridge_from_saved_settings(App& app) {
  CodexBridgeSettings settings = load_bridge_settings();
  if (!settings.enabled) return;
  uint16_t port = settings.port == 0 ? kDefaultBridgePort : settings.port;
  try {
    std::string token = app.state<CodexBridgeState>().start(app, port);
    try {
      write_connector_config(port, token);
    } catch (const Error&) {
    }
  } catch (const Error& e) {
    // The application goes on without the bridge; say why once. The
    // interface reads the failure from the state when it asks.
    Json payload = Json::object();
    payload["error"] = e.text();
    app.emit("quarn-codex-bridge-error", payload);
    std::fprintf(stderr, "quarn: the Codex bridge did not start: %s\n", e.text().c_str());
    std::fflush(stderr);
  }
}

}  // namespace quarn::commands::codex
