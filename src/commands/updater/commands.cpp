#include "commands/updater/commands.h"

#include "commands/updater/state.h"
#include "lib/build_info.h"
#include "platform/paths.h"
#include "util/error.h"
#include "util/json.h"

namespace quarn::commands::updater {

namespace su = services::updater;

namespace {

su::Updater make_updater(const su::UpdaterConfig& config) {
  try {
    return su::Updater(config);
  } catch (const su::EndpointError& e) {
    throw Error(std::string("Updater endpoint configuration failed: ") + e.what());
  } catch (const su::BuildError& e) {
    throw Error(std::string("Updater build failed: ") + e.what());
  }
}

}  // namespace

su::UpdaterConfig build_updater_config() {
  su::UpdaterConfig c;
  c.endpoint = build_info::updater_endpoint();
  c.public_key = build_info::updater_public_key();
  c.current_version = build_info::version();
  c.target = su::current_target();
  c.install_path = platform::executable_path().value_or(std::filesystem::path());
  return c;
}

bool updates_configured(const su::UpdaterConfig& config) {
  try {
    su::Updater updater(config);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

Json updater_get_status() {
  Json j = Json::object();
  // A build without a feed or a usable signing key cannot check: say so up
  // front rather than let every check fail.
  j["configured"] = updates_configured(build_updater_config());
  j["currentVersion"] = build_info::version();
  j["endpoint"] = build_info::updater_endpoint();
  return j;
}

Json updater_check(App& app, const su::UpdaterConfig& config) {
  // The feed address must at least be a URL with a scheme and a host.
  auto scheme_end = config.endpoint.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0 || config.endpoint.size() == scheme_end + 3) {
    throw Error("Updater endpoint is invalid: relative URL without a base");
  }
  su::Updater updater = make_updater(config);
  std::optional<su::Update> found;
  try {
    found = updater.check();
  } catch (const Error& e) {
    throw Error("Update check failed: " + e.text());
  }
  auto slot = app.state<PendingUpdateState>().slot.lock();
  if (!found) {
    slot->reset();
    return nullptr;
  }
  Json j = Json::object();
  j["version"] = found->version;
  j["currentVersion"] = config.current_version;
  j["date"] = json_or_null(found->date);
  j["body"] = json_or_null(found->body);
  *slot = std::make_shared<PendingUpdate>(PendingUpdate{*found});
  return j;
}

Json updater_install_pending(App& app, const su::UpdaterConfig& config, const RestartFn& restart) {
  std::shared_ptr<PendingUpdate> pending;
  {
    auto slot = app.state<PendingUpdateState>().slot.lock();
    pending = std::move(*slot);
    slot->reset();
  }
  if (!pending) throw Error(kCheckFirst);
  su::Updater updater = make_updater(config);
  try {
    bool started = false;
    su::PackageFile package = updater.download(
        pending->update,
        [&](uint64_t chunk, std::optional<uint64_t> content_length) {
          try {
            if (!started) {
              started = true;
              app.emit("updater-install-event",
                       Json{{"event", "started"},
                            {"data", Json{{"contentLength", json_or_null(content_length)}}}});
            }
            app.emit("updater-install-event", Json{{"event", "progress"}, {"data", Json{{"chunkLength", chunk}}}});
          } catch (...) {
          }
        },
        [&] {
          try {
            app.emit("updater-install-event", Json{{"event", "finished"}});
          } catch (...) {
          }
        });
    updater.verify(pending->update, package);
    updater.install(pending->update, package);
  } catch (const Error& e) {
    throw Error("Update install failed: " + e.text());
  }
  std::string failure = restart(config.install_path);
  throw Error("Update install failed: " + failure);
}

}  // namespace quarn::commands::updater
