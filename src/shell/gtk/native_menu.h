#pragma once
// Native context menus: a GtkMenu built from the menu the back end prepared
// (ids, labels, shortcuts, separators, submenus).
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "util/json.h"

namespace quarn::shell::gtk {

// Builds the menu; `on_click` receives the native id of a chosen action.
GtkWidget* build_native_menu(const Json& items, const std::function<void(const std::string&)>& on_click);

// Parses a shortcut text ("Ctrl+Shift+A", "F5", "Alt+F7") into an
// accelerator; false when GTK cannot show it as one.
bool parse_shortcut(const std::string& text, guint* key, GdkModifierType* mods);

}  // namespace quarn::shell::gtk
