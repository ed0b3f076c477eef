#pragma once
// Shared by the tests that drive the desktop window under Xvfb: a window
// with its own HOME on the embedded page, the GTK loop pumped until a
// condition holds, scripts run in the page, and screenshots kept under
// build/test-artifacts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/startup.h"
#include "shell/gtk/gtk_host.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace quarn::test {

using namespace std::chrono_literals;

// build/test-artifacts, made when missing.
std::filesystem::path artifacts_dir();

// Runs the GTK loop until `done` answers true (false after `limit`).
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);
void pump_for(std::chrono::milliseconds span);

struct ScriptResult {
  bool done = false;
  bool ok = false;
  Json value;
  std::string error;
};

// Runs an async function body in the page and waits for its promise.
ScriptResult run_script(WebKitWebView* view, const std::string& body);
// The same, failing the test when the script throws.
Json page_value(WebKitWebView* view, const std::string& body);
// Pumps until the script answers `expected` (false after `limit`).
bool wait_for_page(WebKitWebView* view, const std::string& body, const Json& expected,
                   std::chrono::milliseconds limit = 15s);

// A visible native dialog of this type (the last one found), once one shows;
// null after `limit`.
GtkDialog* find_dialog(GType type, std::chrono::milliseconds limit = 5s);

std::pair<int, int> window_size(GtkWindow* window);
// Resizes the window and waits until it has that size.
bool resize_window(GtkWindow* window, int width, int height);

// A page script that answers the path shown in a side's path bar ("left" or "right").
std::string path_bar_script(const std::string& side);

// Waits until the page has drawn its latest changes and the display shows them.
void settle(WebKitWebView* view);

// The whole test display, and just the window.
void save_screenshot(const std::filesystem::path& file);
void save_window_screenshot(GtkWindow* window, const std::filesystem::path& file);

// The application's window on the test display, with a HOME of its own that
// `prepare` may fill before the window opens (or the given `home`, kept
// afterwards). gtk_init happens on the first construction; WebKit's sandbox
// is turned off when running as root.
class TestWindow {
 public:
  explicit TestWindow(const std::string& prefix,
                      const std::function<void(const std::filesystem::path& home)>& prepare = {},
                      const std::filesystem::path& home = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Opens the window and waits until the page shows both file panels.
  void open();
  void close();

  WebKitWebView* view() const { return host_->view(); }
  GtkWindow* window() const { return host_->window(); }
  shell::gtk::GtkHost& host() const { return *host_; }
  App& app() const { return *app_; }
  const shell::AppContext& context() const { return *context_; }
  const std::filesystem::path& home() const { return home_; }

 private:
  std::unique_ptr<TempDir> own_home_;
  std::filesystem::path home_;
  std::unique_ptr<App> app_;
  std::unique_ptr<CommandTable> table_;
  std::unique_ptr<shell::AppContext> context_;
  std::unique_ptr<shell::gtk::GtkHost> host_;
};

// Screenshots of the window in both palettes at 1200 × 800 and 900 × 600, kept as
// NAME-THEME-WxH.png; the window ends at 1200 × 800, light. `whole_display`
// takes the whole test display instead, so that a native box shows too.
void keep_window_screenshots(TestWindow& window, const std::string& name, bool whole_display = false);

}  // namespace quarn::test
