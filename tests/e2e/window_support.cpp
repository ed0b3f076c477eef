/*
 * Implements the window-test helpers: a GTK main loop pumped by hand until a predicate holds or a
 * deadline passes, page scripts run through WebKit and awaited by that pumping, and screenshots
 * cut from the display's root window. run_script underlies page_value, wait_for_page, settle and
 * TestWindow::open, and every wait here pumps the default main context, so all of it must run on
 * the thread that owns that context. TestWindow sets the environment and initialises GTK before it
 * builds the App, command table and context; open then builds the host from them.
 * keep_window_screenshots resizes, switches the palette and settles before each capture.
 */
#include "app/command_table.h"
#include "window_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace quarn::test {

namespace fs = std::filesystem;

fs::path artifacts_dir() {
  fs::path dir = fs::path(QUARN_BINARY_DIR) / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

// Each pass runs at most one non-blocking iteration and sleeps 5 ms when nothing was pending, so
// the wait does not spin; done() is always asked at least once, even with a zero limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  // The extra second keeps pump_until's own deadline from ending the wait before the predicate
  // does.
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

ScriptResult run_script(WebKitWebView* view, const std::string& body) {
  // The answer may come after we gave up waiting: the callback then owns the
  // result alone rather than writing into a frame that is gone.
  auto result = new std::shared_ptr<ScriptResult>(std::make_shared<ScriptResult>());
  // This frame keeps its own reference; the heap-held copy goes to the callback, so the result
  // outlives whichever side finishes first.
  std::shared_ptr<ScriptResult> mine = *result;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Taking ownership here frees the heap shared_ptr on every path; if run_script already
        // returned, this drops the last reference.
        std::unique_ptr<std::shared_ptr<ScriptResult>> owner(static_cast<std::shared_ptr<ScriptResult>*>(data));
        ScriptResult* r = owner->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          r->error = error ? error->message : "unknown failure";
          g_clear_error(&error);
        } else {
          r->ok = true;
          // A body that returns nothing yields undefined, which becomes JSON null rather than a
          // parse of missing text.
          if (jsc_value_is_undefined(value)) {
            r->value = nullptr;
          } else {
            char* json = jsc_value_to_json(value, 0);
            r->value = json ? Json::parse(json) : Json(nullptr);
            g_free(json);
          }
          g_object_unref(value);
        }
        r->done = true;
      },
      result);
  pump_until([&] { return mine->done; }, 20s);
  // After a timeout ok stays false; a late answer still lands in the shared object, never in the
  // copy returned below.
  if (!mine->done) mine->error = "no answer from the page within 20 s";
  ScriptResult answer = *mine;
  if (!answer.ok) {
    // The reason is stored by the web-process-terminated handler that open() connects.
    if (const char* why = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "quarn-test-web-process-lost"))) {
      answer.error += std::string(" (the web process ended: ") + why + ")";
    }
  }
  return answer;
}

Json page_value(WebKitWebView* view, const std::string& body) {
  ScriptResult r = run_script(view, body);
  EXPECT_TRUE(r.ok) << body << "\n-> " << r.error;
  return r.value;
}

bool wait_for_page(WebKitWebView* view, const std::string& body, const Json& expected,
                   std::chrono::milliseconds limit) {
  Json last;
  bool ok = pump_until(
      [&] {
        ScriptResult r = run_script(view, body);
        // A failed call keeps its error text, so the failure message below shows why the page
        // never matched.
        last = r.ok ? r.value : Json(r.error);
        // Json equality: waiting for 320 succeeds only once the script answers exactly 320.
        return r.ok && r.value == expected;
      },
      limit);
  if (!ok) ADD_FAILURE() << body << "\n-> " << last << " (waited for " << expected << ")";
  return ok;
}

std::string path_bar_script(const std::string& side) {
  // The side's panel's second button is taken as the one showing the path.
  return "return document.querySelector('[data-panel=" + side + "]').querySelectorAll('button')[1].textContent;";
}

void settle(WebKitWebView* view) {
  // The second animation frame's callback runs only after a paint has happened since the script
  // began; the pump afterwards lets that paint reach the display.
  page_value(view, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return null;");
  pump_for(700ms);
}

GtkDialog* find_dialog(GType type, std::chrono::milliseconds limit) {
  GtkDialog* found = nullptr;
  pump_until(
      [&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
          // There is no break, so of several visible matches the last in the list wins.
          if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            found = GTK_DIALOG(w->data);
          }
        }
        // Only the list is freed; the toplevels belong to GTK.
        g_list_free(all);
        return found != nullptr;
      },
      limit);
  return found;
}

std::pair<int, int> window_size(GtkWindow* window) {
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  return {width, height};
}

bool resize_window(GtkWindow* window, int width, int height) {
  gtk_window_resize(window, width, height);
  return pump_until([&] { return window_size(window) == std::make_pair(width, height); }, 30s);
}

namespace {
void save_pixbuf(GdkPixbuf* shot, const fs::path& file) {
  // A null capture ends only this helper, and leaves nothing to unref.
  ASSERT_NE(shot, nullptr);
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
  g_clear_error(&error);
  // The capture is released here whether or not saving succeeded.
  g_object_unref(shot);
}
}  // namespace

void save_screenshot(const fs::path& file) {
  GdkWindow* root = gdk_get_default_root_window();
  save_pixbuf(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)), file);
}

// The window's area of the display (the web view draws in a child of its
// own, which a capture of the window itself leaves out).
void save_window_screenshot(GtkWindow* window, const fs::path& file) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_NE(gdk, nullptr);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  GdkWindow* root = gdk_get_default_root_window();
  // Clamped to the display: a frame at x = -5 and 1210 wide on a 1200-wide display gives x = 0 and
  // width min(1210, 1200) = 1200.
  int x = std::max(frame.x, 0), y = std::max(frame.y, 0);
  int width = std::min(frame.width, gdk_window_get_width(root) - x);
  int height = std::min(frame.height, gdk_window_get_height(root) - y);
  save_pixbuf(gdk_pixbuf_get_from_window(root, x, y, width, height), file);
}

// own_home_ is declared before home_, so it exists when home_ reads its path; with a given home no
// TempDir is made and the folder stays afterwards.
TestWindow::TestWindow(const std::string& prefix, const std::function<void(const fs::path& home)>& prepare,
                       const fs::path& home)
    : own_home_(home.empty() ? std::make_unique<TempDir>(prefix) : nullptr),
      home_(home.empty() ? own_home_->path() : home) {
  // These variables are set before GTK starts and before the App is built, so both see them.
  if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);  // the picker keeps its settings in memory only
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("no display: run under xvfb-run");
  // prepare runs after HOME is in place but before the App exists.
  if (prepare) prepare(home_);
  app_ = std::make_unique<App>();
  register_shared_states(*app_);
  table_ = std::make_unique<CommandTable>(build_command_table());
  context_ = std::make_unique<shell::AppContext>(shell::build_context());
}

TestWindow::~TestWindow() { close(); }

void TestWindow::open() {
  shell::gtk::GtkHostOptions options;
  // WebKit's data lives under this window's home, so tests do not share it.
  options.data_dir = home_ / "webview";
  host_ = std::make_unique<shell::gtk::GtkHost>(*app_, *table_, *context_, options, host_hooks());
  host_->open();
  // A page that stops answering is easier to read about when the log says the
  // web process ended, and why.
  g_signal_connect(host_->view(), "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                                       : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                                            : "terminated by the application";
                     // The reason points at a string literal, which stays valid for as long as the
                     // view holds it.
                     g_object_set_data(G_OBJECT(view), "quarn-test-web-process-lost", const_cast<char*>(why));
                     ADD_FAILURE() << "the window's web process " << why;
                   }),
                   nullptr);
  // Each probe is a full run_script, which itself may wait up to 20 s.
  bool loaded = pump_until(
      [&] {
        ScriptResult r = run_script(host_->view(),
                                    "return document.readyState === 'complete' && "
                                    "document.querySelectorAll('[role=listbox]').length === 2;");
        return r.ok && r.value == true;
      },
      // A machine busy with builds can take long to start the web process.
      90s);
  ASSERT_TRUE(loaded) << "the page did not load";
}

void TestWindow::close() {
  // A second close, including the one in the destructor, does nothing.
  if (!host_) return;
  host_.reset();
  // Pumping after the host is gone lets the teardown's pending events run while the App still
  // exists.
  pump_for(300ms);
}

void keep_window_screenshots(TestWindow& window, const std::string& name, bool whole_display) {
  // Two sizes by two palettes give four files, such as viewer-window-pdf-dark-900x600.png.
  for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{900, 600}}) {
    ASSERT_TRUE(resize_window(window.window(), width, height));
    for (const std::string theme : {"light", "dark"}) {
      page_value(window.view(), "document.documentElement.className = '" + theme + "'; return null;");
      settle(window.view());
      auto file = artifacts_dir() / (name + "-" + theme + "-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
      if (whole_display) save_screenshot(file);
      else save_window_screenshot(window.window(), file);
    }
  }
  // Returns the window to light at 1200 × 800 so later steps of the test see it as before.
  page_value(window.view(), "document.documentElement.className = 'light'; return null;");
  ASSERT_TRUE(resize_window(window.window(), 1200, 800));
}

}  // namespace quarn::test
