// The panels' context menu in the desktop window under Xvfb: a right click
// with the pointer on a row pops up a GTK menu built from the page's tree
// (submenus, separators, key equivalents, the Linux wording), and the entry
// chosen in it runs in the page on that row. A screenshot of the open menu
// is kept as an artefact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "window_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::page_value;
using test::wait_for_page;

// A press and release of the right button at a point of the page, as the
// window's event loop delivers them from the pointer.
void right_click(WebKitWebView* view, double x, double y) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GtkAllocation alloc;
  gtk_widget_get_allocation(widget, &alloc);
  if (!gtk_widget_get_has_window(widget)) {
    x += alloc.x;
    y += alloc.y;
  }
  gint origin_x = 0;
  gint origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  GdkDisplay* display = gtk_widget_get_display(widget);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = FALSE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = origin_x + x;
    event->button.y_root = origin_y + y;
    event->button.button = 3;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON3_MASK : 0;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    test::pump_for(30ms);
  }
}

// The entry of a menu (or of one of its submenus) with this label.
GtkMenuItem* find_item(GtkWidget* menu, const std::string& label) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it && !found; it = it->next) {
    if (!GTK_IS_MENU_ITEM(it->data) || GTK_IS_SEPARATOR_MENU_ITEM(it->data)) continue;
    GtkMenuItem* item = GTK_MENU_ITEM(it->data);
    const char* text = gtk_menu_item_get_label(item);
    if (text && label == text) found = item;
    else if (GtkWidget* sub = gtk_menu_item_get_submenu(item)) found = find_item(sub, label);
  }
  g_list_free(children);
  return found;
}

TEST(ContextMenuWindow, ARightClickPopsUpTheNativeMenuAndTheChosenEntryRuns) {
  test::TestWindow window("quarn-contextmenu-", [](const fs::path& home) {
    test::write_file(home / "note.txt", "note");
    test::write_file(home / "other.txt", "other");
  });
  window.open();
  WebKitWebView* view = window.view();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), window.home().string(), 90s));

  // Where the row is, in the page's coordinates.
  Json box = page_value(view, R"(
    const row = document.querySelector('[data-panel=left] [role=option][aria-label="note.txt"]');
    if (!row) return null;
    const r = row.getBoundingClientRect();
    return [r.left + 30, r.top + r.height / 2];)");
  ASSERT_TRUE(box.is_array()) << box.dump();

  // The page answers a right click by asking for the menu; under load that takes a moment.
  GtkMenu* menu = nullptr;
  for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
    right_click(view, box[0].get<double>(), box[1].get<double>());
    test::pump_until([&] { return (menu = window.host().last_menu()) != nullptr; }, 60s);
  }
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(page_value(view, R"(
    return [...document.querySelectorAll('[data-panel=left] [role=option][aria-selected=true]')]
      .map((o) => o.getAttribute('aria-label'));)"),
            Json::array({"note.txt"}));

  // Built from the page's tree: nested submenus, the file manager's wording, F8 as the key equivalent.
  GtkMenuItem* reveal = find_item(GTK_WIDGET(menu), "Show in file manager");
  ASSERT_NE(reveal, nullptr);
  EXPECT_NE(gtk_widget_get_parent(GTK_WIDGET(reveal)), GTK_WIDGET(menu));
  GtkMenuItem* trash = find_item(GTK_WIDGET(menu), "Move to Trash…");
  ASSERT_NE(trash, nullptr);
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(trash))), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_F8));
  test::pump_for(300ms);
  test::save_screenshot(test::artifacts_dir() / "contextmenu-window-menu.png");

  GtkMenuItem* properties = find_item(GTK_WIDGET(menu), "Properties");
  ASSERT_NE(properties, nullptr);
  gtk_menu_item_activate(properties);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));

  // The answer runs on the row the menu was for: its properties open.
  ASSERT_TRUE(wait_for_page(view, R"(
    const d = document.querySelector('[role=dialog]:not([data-state=closed])');
    return d ? d.textContent.includes('note.txt') : false;)",
                            true, 60s));
}

}  // namespace
}  // namespace quarn
