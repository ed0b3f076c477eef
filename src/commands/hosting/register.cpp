#include "commands/hosting/register.h"

#include "lib/dispatcher.h"
#include "models/hosting.h"
#include "services/config_store.h"

namespace quarn::commands::hosting {

namespace config_store = services::config_store;

void install_commands(CommandTable& table) {
  table.add("hosting_list", RunKind::Main, [](Args&, CommandContext&) -> Json {
    Json out = Json::array();
    for (const auto& c : config_store::load_hostings()) out.push_back(models::to_json(c));
    return out;
  });

  // Saving and deleting a profile wait on the keyring, which may take
  // seconds: they run as tasks, so that no other command waits.
  table.add("hosting_save", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    models::HostingConfig config = a.record("config", models::read_hosting_config);
    config_store::save_hosting(config);
    return nullptr;
  });

  table.add("hosting_delete", RunKind::Task, [](Args& a, CommandContext&) -> Json {
    std::string id = a.text("id");
    config_store::delete_hosting(id);
    return nullptr;
  });
}

}  // namespace quarn::commands::hosting
