#pragma once
// The desktop window: one GTK 3 window whose WebKitGTK view shows the
// embedded page from the asset table on the application's own scheme
// ("quarn://app/"), with the command channel, back-end events, the allowed
// shell facilities and native context menus.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/dispatcher.h"
#include "shell/context.h"
#include "shell/hooks.h"
#include "util/error.h"

namespace quarn::shell::gtk {

inline constexpr const char* kScheme = "quarn";
inline constexpr const char* kOrigin = "quarn://app";

struct GtkHostOptions {
  // Website data (local storage and the like); none: kept in memory only.
  std::optional<std::filesystem::path> data_dir;
  // Lets a developer open the web inspector (QUARN_DEVTOOLS=1).
  bool developer_tools = false;
};

// What keeps the window from opening (its data folder cannot be made or
// written), in words for the user: the path and the cause.
class StartupFailure : public Error {
 public:
  using Error::Error;
};

class GtkHost {
 public:
  // gtk_init must have succeeded before.
  GtkHost(App& app, const CommandTable& table, const AppContext& context, GtkHostOptions options,
          HostHooks hooks = {});
  ~GtkHost();
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Creates the window described by the context, shows it, starts loading
  // the page, and queues the setup hook for when the loop runs. Throws
  // StartupFailure when the window cannot be made. A web process that ends
  // before the page has loaded is said in a message box, and run() then
  // answers 1.
  void open();
  // Runs the GTK main loop until the window closes, an exit request, SIGTERM
  // or SIGINT; then running commands are cancelled and waited for a short
  // while (the process ends at once when one does not end in that time).
  // Answers the exit status.
  int run();

  GtkWindow* window() const;
  WebKitWebView* view() const;
  // The context menu shown last (tests activate its items), or nullptr.
  GtkMenu* last_menu() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The options of the application: website data under the application data
// folder, the inspector only when QUARN_DEVTOOLS=1.
GtkHostOptions default_host_options();

// Says why the application cannot start in a native message box ("Quarn
// cannot start" and `text`) and on standard error, and waits until it is
// closed; answers the exit status, 1.
int show_startup_failure(const std::string& text, GtkWindow* parent = nullptr);

}  // namespace quarn::shell::gtk
