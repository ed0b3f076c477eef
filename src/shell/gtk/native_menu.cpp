/*
 * Turns a JSON menu description into GTK menu widgets: build walks the items recursively, making
 * action items, separators and submenus, and each action item keeps its id as object data and
 * calls one shared click handler when activated. build_native_menu puts that handler on the heap
 * and ties its deletion to the top menu, so submenus use the same pointer for as long as the top
 * menu exists. parse_shortcut turns shortcut text into GTK's accelerator syntax so an item can
 * show it as an accelerator.
 */
#include "shell/gtk/native_menu.h"

#include <memory>

namespace quarn::shell::gtk {

namespace {

using ClickHandler = std::function<void(const std::string&)>;

// The id is read back from the item's data; an item without a handler or an id does nothing.
void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* handler = static_cast<const ClickHandler*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarn-id"));
  if (handler && id) (*handler)(id);
}

GtkWidget* action_item(const Json& item, const ClickHandler* handler) {
  std::string label = item.value("label", "");
  GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
  // A missing or non-string shortcut leaves the item with its plain label.
  const Json& shortcut = item["shortcut"];
  if (shortcut.is_string()) {
    std::string text = shortcut.get<std::string>();
    guint key = 0;
    GdkModifierType mods{};
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (parse_shortcut(text, &key, &mods) && GTK_IS_ACCEL_LABEL(child)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
    } else {
      // Not an accelerator GTK knows: show the text at the right as it is.
      gtk_container_remove(GTK_CONTAINER(widget), child);
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
      GtkWidget* name = gtk_label_new(label.c_str());
      gtk_label_set_xalign(GTK_LABEL(name), 0);
      GtkWidget* keys = gtk_label_new(text.c_str());
      gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
      gtk_box_pack_start(GTK_BOX(box), name, TRUE, TRUE, 0);
      gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(widget), box);
    }
  }
  gtk_widget_set_sensitive(widget, item.value("enabled", true));
  // The id is copied into the item and freed with it.
  g_object_set_data_full(G_OBJECT(widget), "quarn-id", g_strdup(item.value("id", "").c_str()), g_free);
  // The handler pointer belongs to the top menu and stays valid while the item exists.
  g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), const_cast<ClickHandler*>(handler));
  return widget;
}

GtkWidget* build(const Json& items, const ClickHandler* handler) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    // Items of any other kind, or with no kind, are skipped.
    std::string kind = item.value("kind", "");
    GtkWidget* widget = nullptr;
    if (kind == "action") {
      widget = action_item(item, handler);
    } else if (kind == "separator") {
      widget = gtk_separator_menu_item_new();
    } else if (kind == "submenu") {
      widget = gtk_menu_item_new_with_label(item.value("label", "").c_str());
      // The submenu shares this menu's handler.
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build(item["items"], handler));
    }
    if (widget) gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

GtkWidget* build_native_menu(const Json& items, const ClickHandler& on_click) {
  // The handler lives as long as the top menu.
  auto* handler = new ClickHandler(on_click);
  GtkWidget* menu = build(items, handler);
  // The top menu deletes the handler when it is destroyed.
  g_object_set_data_full(G_OBJECT(menu), "quarn-click-handler", handler,
                         [](gpointer p) { delete static_cast<ClickHandler*>(p); });
  return menu;
}

bool parse_shortcut(const std::string& text, guint* key, GdkModifierType* mods) {
  std::string accel;
  size_t start = 0;
  for (;;) {
    // The search starts one past the part's start, so a "+" key is read as a key: "Ctrl++" splits
    // into "Ctrl" and "+".
    size_t plus = text.find('+', start + 1);
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      // A single letter is lowercased: "Ctrl+Shift+A" becomes "<Control><Shift>a".
      if (part.size() == 1) part = std::string(1, static_cast<char>(g_ascii_tolower(part[0])));
      if (part == "Enter") part = "Return";
      if (part == "Esc") part = "Escape";
      if (part == "Del") part = "Delete";
      if (part == "Backspace") part = "BackSpace";
      if (part == "Space") part = "space";
      accel += part;
      break;
    }
    if (part == "Ctrl" || part == "Control") {
      accel += "<Control>";
    } else if (part == "Shift") {
      accel += "<Shift>";
    } else if (part == "Alt") {
      accel += "<Alt>";
    } else if (part == "Super" || part == "Meta") {
      accel += "<Super>";
    } else {
      // An unknown modifier, such as "Hyper+X", rejects the whole shortcut.
      return false;
    }
    start = plus + 1;
  }
  // GTK leaves the key at zero for text it cannot parse; empty text gives an empty accelerator and
  // false.
  gtk_accelerator_parse(accel.c_str(), key, mods);
  return *key != 0;
}

}  // namespace quarn::shell::gtk
