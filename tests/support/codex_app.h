#pragma once
// An application set up the way the coding agent's bridge tools expect it:
// the session and transfer states they read, a bridge state whose local
// panel shows the given folders, and saved hosting profiles on loopback.
#include <memory>
#include <string>
#include <vector>

#include "commands/codex/state.h"
#include "lib/app.h"
#include "models/transfer.h"
#include "services/config_store.h"
#include "services/sessions/bunny_storage_state.h"
#include "services/sessions/ftp_state.h"
#include "services/sessions/sftp_state.h"

namespace quarn::test {

inline void manage_codex_states(App& app, const std::vector<std::string>& local_roots) {
  app.states().manage(std::make_shared<services::sessions::FtpState>());
  app.states().manage(std::make_shared<services::sessions::BunnyStorageState>());
  app.states().manage(commands::codex::CodexBridgeState::create());
  app.states().manage(std::make_shared<services::sessions::SftpState>());
  app.states().manage(std::make_shared<models::CancellationState>());
  app.states().manage(std::make_shared<models::TransferRegistry>());
  if (local_roots.empty()) return;
  commands::codex::CodexActiveContext context;
  context.local_roots = local_roots;
  app.state<commands::codex::CodexBridgeState>().replace_active_context(context);
}

// A profile for 127.0.0.1 named `name` (the id when empty), user "u".
inline void save_loopback_profile(const std::string& id, models::Protocol protocol, uint16_t port,
                                  const std::string& name = "") {
  models::HostingConfig config;
  config.id = id;
  config.name = name.empty() ? id : name;
  config.host = "127.0.0.1";
  config.port = port;
  config.username = "u";
  config.protocol = protocol;
  services::config_store::save_hosting(config);
}

}  // namespace quarn::test
