#include "commands/ui/menu_event.h"

#include <cstring>

#include "lib/app.h"

namespace quarn::commands::ui {

void handle_menu_event(App& app, const std::string& item_id) {
  const size_t prefix_len = std::strlen(kContextMenuIdPrefix);
  if (item_id.size() < prefix_len || item_id.compare(0, prefix_len, kContextMenuIdPrefix) != 0) return;
  std::string rest = item_id.substr(prefix_len);
  size_t colon = rest.find(':');
  if (colon == std::string::npos) return;
  Json payload = Json::object();
  payload["id"] = rest.substr(0, colon);
  payload["action"] = rest.substr(colon + 1);
  try {
    app.emit("quarn-context-menu-action", payload);
  } catch (...) {
  }
}

}  // namespace quarn::commands::ui
