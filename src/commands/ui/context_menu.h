#pragma once
// The native context menu the interface asks for: reading its description
// and turning it into the menu a window shows.
#include <cstddef>
#include <string>

#include "util/json.h"

namespace quarn::commands::ui {

struct ContextMenuRequest {
  // The menu as the window builds it:
  //   {"id": MENU_ID, "items": [ITEM...]}, ITEM one of
  //   {"kind": "action", "id": NATIVE_ID, "label", "shortcut": TEXT|null, "enabled"}
  //   {"kind": "separator"}
  //   {"kind": "submenu", "label", "items": [ITEM...]}
  // NATIVE_ID is "quarn-context-menu:" + menu id + ":" + action; shortcuts
  // are already in this system's words ("Cmd" shown as "Ctrl").
  Json menu;
  double x = 0;
  double y = 0;
};

// The deepest menu accepted: the menu and 15 submenus inside one another.
// Deeper menus are refused ("menu nested deeper than 16 levels"), so that
// building and showing a menu never recurses without bound.
inline constexpr size_t kMaxContextMenuLevels = 16;

// Reads the `payload` argument (an object, or an array of its fields in
// order); throws Error with the JSON reader's text ("missing field `{}`",
// "unknown variant `{}`, expected one of …").
ContextMenuRequest read_context_menu_payload(const Json& value);

// A shortcut text as this system's menus show it ("Cmd+A" -> "Ctrl+A").
std::string shortcut_label(const std::string& shortcut);

}  // namespace quarn::commands::ui
