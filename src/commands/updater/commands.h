#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "lib/app.h"
#include "services/updater/updater.h"
#include "util/json.h"

namespace quarn::commands::updater {

inline constexpr const char* kCheckFirst = "Nejdřív je potřeba zkontrolovat dostupné aktualizace.";

// The build's own updater configuration.
services::updater::UpdaterConfig build_updater_config();

// True when an updater can be made from the configuration: an https feed
// address, a well-formed signing key and a semantic running version.
bool updates_configured(const services::updater::UpdaterConfig& config);

Json updater_get_status();
Json updater_check(App& app, const services::updater::UpdaterConfig& config);
// Starts the installed executable in place of this process; answers the
// error text when it could not.
using RestartFn = std::function<std::string(const std::filesystem::path&)>;

// Never returns on success (the application restarts).
Json updater_install_pending(App& app, const services::updater::UpdaterConfig& config,
                             const RestartFn& restart = services::updater::restart_process);

}  // namespace quarn::commands::updater
