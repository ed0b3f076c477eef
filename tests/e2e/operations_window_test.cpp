// The window's keys in the desktop window under Xvfb: real key presses
// through GTK reach the page, which claims those WebKit would otherwise act
// on (F7 turns on caret browsing, F5 and Ctrl+R reload). F7 asks for a new
// folder, F8 asks before moving to the Trash, Ctrl+R lists the folder again.
// F5 and a drop between the panels open the transfer dialog, whose
// confirmation copies. A name that turns around when drawn as it is shows
// escaped in the editor's title and in its native unsaved-changes box. Screenshots of the prompt, the confirmation and the
// transfer dialog in both palettes at 1200 × 800 and 900 × 600 are kept as
// artefacts.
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

// A key press and release as the window's event loop delivers them from the
// keyboard: events of the display's keyboard, handed to GTK's main dispatch.
void send_key_event(GtkWidget* widget, GdkEventType type, guint keyval, GdkModifierType modifiers) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count));
  GdkEvent* event = gdk_event_new(type);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(widget))));
  event->key.send_event = FALSE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = modifiers;
  event->key.keyval = keyval;
  event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  event->key.group = static_cast<guint8>(keys[0].group);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void press(WebKitWebView* view, guint keyval, GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_grab_focus(widget);
  send_key_event(widget, GDK_KEY_PRESS, keyval, modifiers);
  send_key_event(widget, GDK_KEY_RELEASE, keyval, modifiers);
  test::pump_for(50ms);
}

// The title of the open dialog, or null.
const char* kDialogTitle = R"(
  const d = document.querySelector('[role=dialog]:not([data-state=closed]), [role=alertdialog]:not([data-state=closed])');
  return d ? d.querySelector('h2')?.textContent ?? '' : null;)";

TEST(OperationsWindow, FunctionKeysAndAShortcutReachThePage) {
  test::TestWindow window("quarn-operations-", [](const fs::path& home) {
    test::write_file(home / "draft.txt", "draft");
  });
  window.open();
  WebKitWebView* view = window.view();
  std::string home = window.home().string();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 20s));
  page_value(view, R"(
    window.__samePage = true;

    document.querySelector('[data-panel=left] [role=listbox]').focus();
    return null;)");

  // F7: the new-folder prompt, not caret browsing; the typed name becomes a folder.
  press(view, GDK_KEY_F7);
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, "New folder"));
  EXPECT_FALSE(webkit_settings_get_enable_caret_browsing(webkit_web_view_get_settings(view)));
  ASSERT_TRUE(wait_for_page(view, "return document.activeElement?.tagName ?? null;", "INPUT"));
  for (guint key : {GDK_KEY_n, GDK_KEY_e, GDK_KEY_w}) press(view, key);
  test::keep_window_screenshots(window, "operations-window-prompt");
  press(view, GDK_KEY_Return);
  ASSERT_TRUE(test::pump_until([&] { return fs::is_directory(window.home() / "new"); }));
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, nullptr));

  // F8 on the selected file asks first; Escape keeps it.
  page_value(view, R"(
    document.querySelector('[data-panel=left] [role=option][aria-label="draft.txt"]')
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    return null;)");
  press(view, GDK_KEY_F8);
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, "Move to Trash"));
  test::keep_window_screenshots(window, "operations-window-delete");
  press(view, GDK_KEY_Escape);
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, nullptr));
  EXPECT_TRUE(fs::exists(window.home() / "draft.txt"));

  // Ctrl+R and F5 never reload the page; Ctrl+R lists the folder again.
  test::write_file(window.home() / "arrived.txt", "new");
  press(view, GDK_KEY_F5);
  press(view, GDK_KEY_r, GDK_CONTROL_MASK);
  ASSERT_TRUE(wait_for_page(
      view, "return !!document.querySelector('[data-panel=left] [role=option][aria-label=\"arrived.txt\"]');", true));
  EXPECT_EQ(page_value(view, "return window.__samePage === true;"), true);
}

// Keys sent one after another without a pause, as a fast typist's arrive.
void type_at_once(WebKitWebView* view, std::initializer_list<guint> keys) {
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_grab_focus(widget);
  for (guint key : keys) {
    send_key_event(widget, GDK_KEY_PRESS, key, static_cast<GdkModifierType>(0));
    send_key_event(widget, GDK_KEY_RELEASE, key, static_cast<GdkModifierType>(0));
  }
}

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

TEST(OperationsWindow, TheEditorTakesTheKeysTypedAtOnceAndTheWindowFollowsTheDarkPage) {
  test::TestWindow window("quarn-editor-keys-", [](const fs::path& home) {
    test::write_file(home / "a.txt", "alpha\n");
    fs::create_directories(home / "sub");
  });
  window.open();
  WebKitWebView* view = window.view();
  const std::string home = window.home().string();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 20s));
  page_value(view, R"(
    document.querySelector('[data-panel=left] [role=option][aria-label="a.txt"]')
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    document.querySelector('[data-panel=left] [role=listbox]').focus();
    return null;)");

  // F4 and at once "sub" and Enter: on the panel they would jump to "sub" and open it.
  type_at_once(view, {GDK_KEY_F4, GDK_KEY_s, GDK_KEY_u, GDK_KEY_b, GDK_KEY_Return});
  const char* area = "return document.querySelector('[role=dialog] textarea')?.value ?? null;";
  ASSERT_TRUE(wait_for_page(view, area, "sub\nalpha\n"));
  EXPECT_EQ(page_value(view, "return document.activeElement?.tagName ?? null;"), "TEXTAREA");
  EXPECT_EQ(page_value(view, test::path_bar_script("left")), home);
  EXPECT_EQ(page_value(view, R"(
    return [...document.querySelectorAll('[data-panel=left] [role=option][aria-selected=true]')]
      .map((o) => o.getAttribute('aria-label')).join(',');)"),
            "a.txt");

  // Closing without saving: asked, then the panel's list has the focus again.
  press(view, GDK_KEY_Escape);
  // The window asks with a native box.
  GtkDialog* ask = test::find_dialog(GTK_TYPE_MESSAGE_DIALOG, 20s);
  ASSERT_NE(ask, nullptr);
  gtk_dialog_response(ask, GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, nullptr));
  ASSERT_TRUE(wait_for_page(view, "return document.activeElement?.getAttribute('role') ?? null;", "listbox"));
  EXPECT_EQ(test::read_file(window.home() / "a.txt"), "alpha\n");

  // The page's dark palette asks GTK for its dark variant, and the light one gives it back.
  page_value(view, "document.documentElement.classList.add('dark'); return null;");
  EXPECT_TRUE(test::pump_until([] { return prefers_dark(); }));
  page_value(view, "document.documentElement.classList.remove('dark'); return null;");
  EXPECT_TRUE(test::pump_until([] { return !prefers_dark(); }));
}

TEST(OperationsWindow, ANameThatTurnsAroundIsDrawnApartInTheEditorAndItsNativeBox) {
  // "invoice_" U+202E "fdp.exe" reads "invoice_exe.pdf" when drawn as it is.
  const std::string name = "invoice_\u202Efdp.exe";
  const std::string drawn = "invoice_\u2039U+202E\u203Afdp.exe";
  test::TestWindow window("quarn-editor-names-", [&](const fs::path& home) { test::write_file(home / name, "invoice\n"); });
  window.open();
  WebKitWebView* view = window.view();
  const std::string home = window.home().string();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 20s));
  const std::string row = "document.querySelector('[data-panel=left] [role=option][aria-label=\"invoice_\\u202Efdp.exe\"]')";
  EXPECT_EQ(page_value(view, "return " + row + ".querySelector('[data-file-name]').textContent;"), drawn);
  page_value(view, row + ".dispatchEvent(new MouseEvent('click', { bubbles: true }));"
                         "document.querySelector('[data-panel=left] [role=listbox]').focus(); return null;");

  // The editor's title in WebKit, then its unsaved-changes question in a native box titled by the name.
  type_at_once(view, {GDK_KEY_F4, GDK_KEY_x});
  ASSERT_TRUE(wait_for_page(view, "return document.querySelector('[role=dialog] textarea')?.value ?? null;", "xinvoice\n"));
  EXPECT_EQ(page_value(view, kDialogTitle), drawn + " *");
  press(view, GDK_KEY_Escape);
  GtkDialog* ask = test::find_dialog(GTK_TYPE_MESSAGE_DIALOG, 20s);
  ASSERT_NE(ask, nullptr);
  gchar* text = nullptr;
  g_object_get(ask, "text", &text, nullptr);
  EXPECT_EQ(std::string(text ? text : ""), drawn);
  g_free(text);
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(ask))), drawn);
  test::keep_window_screenshots(window, "names-window-editor", true);
  gtk_dialog_response(ask, GTK_RESPONSE_OK);
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, nullptr));
  EXPECT_EQ(test::read_file(window.home() / name), "invoice\n");
}

// Clicks the dialog's button whose text is `label`.
std::string click_dialog_button(const std::string& label) {
  return "const b = [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === '" + label +
         "'); b?.click(); return !!b;";
}

TEST(OperationsWindow, F5AndADropCopyThroughTheTransferDialog) {
  test::TestWindow window("quarn-transfers-", [](const fs::path& home) {
    test::write_file(home / "report.txt", "report");
    test::write_file(home / "notes.txt", "notes");
    fs::create_directories(home / "dst");
  });
  window.open();
  WebKitWebView* view = window.view();
  const fs::path home = window.home();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("right"), home.string(), 20s));
  page_value(view, R"(
    document.querySelector('[data-panel=right] [role=option][aria-label="dst"]')
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    return null;)");
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("right"), (home / "dst").string(), 20s));

  // F5 on the selected file: the dialog, then its Copy button copies and closes it.
  page_value(view, R"(
    document.querySelector('[data-panel=left] [role=option][aria-label="report.txt"]')
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    return null;)");
  press(view, GDK_KEY_F5);
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, "Copy"));
  test::keep_window_screenshots(window, "transfers-window-copy");
  EXPECT_EQ(page_value(view, click_dialog_button("Copy")), true);
  ASSERT_TRUE(test::pump_until([&] { return fs::exists(home / "dst" / "report.txt"); }));
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, nullptr));
  EXPECT_EQ(test::read_file(home / "dst" / "report.txt"), "report");

  // A row dragged onto the other panel opens the same dialog for that row.
  page_value(view, R"(
    const data = new DataTransfer();
    const at = (side) => document.querySelector(`[data-panel=${side}] [role=listbox]`);
    const row = at('left').querySelector('[role=option][aria-label="notes.txt"]');
    row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, cancelable: true, dataTransfer: data }));
    for (const type of ['dragenter', 'dragover', 'drop']) {
      at('right').dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    }
    row.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));
    return null;)");
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, "Copy"));
  EXPECT_EQ(page_value(view, "return document.querySelector('[data-testid=transfer-names]')?.textContent ?? null;"),
            "notes.txt");
  EXPECT_EQ(page_value(view, click_dialog_button("Copy")), true);
  ASSERT_TRUE(test::pump_until([&] { return fs::exists(home / "dst" / "notes.txt"); }));
  ASSERT_TRUE(wait_for_page(view, kDialogTitle, nullptr));
}

}  // namespace
}  // namespace quarn
