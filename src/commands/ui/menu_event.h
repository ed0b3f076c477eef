#pragma once
#include <string>

namespace quarn {
class App;
}

namespace quarn::commands::ui {

inline constexpr const char* kContextMenuIdPrefix = "quarn-context-menu:";

// Reports a click on a native context-menu item ("quarn-context-menu:{menu}:{action}")
// to the interface as `quarn-context-menu-action`; other ids are ignored.
void handle_menu_event(App& app, const std::string& item_id);

}  // namespace quarn::commands::ui
