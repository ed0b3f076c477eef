// The desktop window under Xvfb: size limits, the embedded page, the command
// channel both ways, native context menus, the content security policy, the
// facility allow-list, the clipboard, a screenshot kept as an artefact, and
// the application's end (its quit, SIGTERM, SIGINT) during a download.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/command_table.h"
#include "shell/host.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "window_support.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::artifacts_dir;
using test::page_value;
using test::pump_for;
using test::pump_until;
using test::run_script;
using test::save_screenshot;
using test::window_size;

std::string run_capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A loopback listener that counts the connections it receives.
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (stopping_) {
          ::close(c);
          return;
        }
        ++connections_;
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAccess-Control-Allow-Origin: *\r\n\r\nhi";
        (void)!::write(c, reply, sizeof reply - 1);
        ::close(c);
      }
    });
  }
  ~CountingListener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = new test::TestWindow("quarn-shell-");
    window_->open();
  }

  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  static WebKitWebView* view() { return window_->view(); }

  static inline test::TestWindow* window_ = nullptr;
};

TEST_F(ShellWindowTest, OpensAtItsSizeAndRefusesToShrinkBelowTheMinimum) {
  GtkWindow* w = window_->window();
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(gtk_window_get_title(w), "Quarn");
  EXPECT_STREQ(gtk_window_get_role(w), "main");
  ASSERT_NE(gtk_window_get_icon(w), nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(w)), 128);
  // The display answers in its own time on a busy machine.
  ASSERT_TRUE(pump_until([&] { return window_size(w) == std::make_pair(1200, 800); }, 30s))
      << window_size(w).first << "x" << window_size(w).second;
  EXPECT_EQ(page_value(view(), "return [window.innerWidth, window.innerHeight];"), Json::array({1200, 800}));

  gtk_window_resize(w, 640, 400);
  // The window takes its new size once the display has answered: the minimum.
  EXPECT_TRUE(pump_until([&] { return window_size(w) != std::make_pair(1200, 800); }, 30s));
  auto [width, height] = window_size(w);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 600);
  Json inner = page_value(view(), "return [window.innerWidth, window.innerHeight];");
  EXPECT_GE(inner[0].get<int>(), 900);
  EXPECT_GE(inner[1].get<int>(), 600);

  gtk_window_resize(w, 1200, 800);
  EXPECT_TRUE(pump_until([&] { return window_size(w) == std::make_pair(1200, 800); }, 30s));
}

TEST_F(ShellWindowTest, ServesThePageFromTheAssetTableUnderItsPolicy) {
  Json page = page_value(view(), R"(
    const scripts = [...document.querySelectorAll('script[type=module]')].map((s) => s.src);
    const css = await fetch('/index.html').then((r) => r.headers.get('content-security-policy'));
    return { href: location.href, title: document.title, scripts, insideShell: !!window.__QUARN_SHELL__,
             theme: document.documentElement.className, csp: css,
             missing: await fetch('/nothing-here.js').then(() => 'served', () => 'refused') };
  )");
  EXPECT_EQ(page["href"], "quarn://app/index.html");
  EXPECT_EQ(page["title"], "Quarn");
  ASSERT_EQ(page["scripts"].size(), 1u);
  EXPECT_EQ(page["scripts"][0].get<std::string>().rfind("quarn://app/assets/index-", 0), 0u) << page["scripts"];
  EXPECT_EQ(page["insideShell"], true);
  EXPECT_EQ(page["theme"], "light");
  EXPECT_EQ(page["csp"], window_->context().content_security_policy);
  EXPECT_EQ(page["missing"], "refused");

  // The page has called the back end: both panels list the home folder.
  std::string home = window_->home().string();
  EXPECT_TRUE(test::wait_for_page(view(),
                                  "return [...document.querySelectorAll('[data-panel]')].filter((p) => "
                                  "p.textContent.includes(" + to_json_text(Json(home)) + ")).length;",
                                  2));
  pump_for(300ms);
  save_screenshot(artifacts_dir() / "shell-window.png");
}

TEST_F(ShellWindowTest, InvokesCommandsAndReportsTheirErrors) {
  EXPECT_EQ(page_value(view(), "return await window.__QUARN_SHELL__.invoke('cancel_transfer', {transferId: 'x'});"),
            false);
  Json failure = page_value(view(), R"(
    try { await window.__QUARN_SHELL__.invoke('no_such_command', {}); return 'resolved'; }
    catch (e) { return e; })");
  EXPECT_EQ(failure, "Command no_such_command not found");
  Json bad_args = page_value(view(), R"(
    try { await window.__QUARN_SHELL__.invoke('ui_write_clipboard_text', {}); return 'resolved'; }
    catch (e) { return e; })");
  EXPECT_EQ(bad_args,
            "invalid args `text` for command `ui_write_clipboard_text`: command ui_write_clipboard_text missing "
            "required key text");
}

TEST_F(ShellWindowTest, DeliversEventsInOrderToEveryListener) {
  page_value(view(), R"(
    window.__seen = { a: [], b: [] };
    window.__ids = [
      await window.__QUARN_SHELL__.listen('quarn-test-event', (e) => window.__seen.a.push(e.payload.n)),
      await window.__QUARN_SHELL__.listen('quarn-test-event', (e) => window.__seen.b.push(e.payload.n)),
    ];
    return null;)");
  std::thread emitter([] {
    for (int n = 0; n < 200; ++n) window_->app().emit("quarn-test-event", Json{{"n", n}});
  });
  emitter.join();
  ASSERT_TRUE(pump_until([] { return page_value(view(), "return window.__seen.b.length;") == 200; }));
  Json seen = page_value(view(), "return window.__seen;");
  for (int n = 0; n < 200; ++n) {
    ASSERT_EQ(seen["a"][n], n);
    ASSERT_EQ(seen["b"][n], n);
  }
  // After unlisten the first listener hears nothing more.
  page_value(view(), "await window.__QUARN_SHELL__.unlisten('quarn-test-event', window.__ids[0]); return null;");
  window_->app().emit("quarn-test-event", Json{{"n", 200}});
  ASSERT_TRUE(pump_until([] { return page_value(view(), "return window.__seen.b.length;") == 201; }));
  EXPECT_EQ(page_value(view(), "return window.__seen.a.length;"), 200);
}

TEST_F(ShellWindowTest, NativeContextMenuClickReachesThePage) {
  Json answer = page_value(view(), R"(
    window.__actions = [];
    await window.__QUARN_SHELL__.listen('quarn-context-menu-action', (e) => window.__actions.push(e.payload));
    return await window.__QUARN_SHELL__.invoke('ui_show_context_menu', { payload: {
      id: 'menu:1', x: 40, y: 60, items: [
        { kind: 'action', action: 'copy:path', label: 'Copy path', shortcut: 'Cmd+Shift+C', enabled: true },
        { kind: 'separator' },
        { kind: 'submenu', label: 'More', items: [
          { kind: 'action', action: 'deep', label: 'Deep', shortcut: 'F5', enabled: false }] },
      ] } });)");
  EXPECT_EQ(answer, nullptr);
  GtkMenu* menu = window_->host().last_menu();
  ASSERT_NE(menu, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  ASSERT_EQ(g_list_length(children), 3u);
  auto* first = GTK_MENU_ITEM(g_list_nth_data(children, 0));
  EXPECT_STREQ(gtk_menu_item_get_label(first), "Copy path");
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(first))), &key, &mods);
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_c));
  EXPECT_EQ(mods, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(children, 1)));
  GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(g_list_nth_data(children, 2)));
  ASSERT_NE(sub, nullptr);
  GList* sub_children = gtk_container_get_children(GTK_CONTAINER(sub));
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(sub_children->data)));
  g_list_free(sub_children);

  pump_for(300ms);
  save_screenshot(artifacts_dir() / "shell-context-menu.png");
  gtk_menu_item_activate(first);
  g_list_free(children);
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  ASSERT_TRUE(pump_until([] { return page_value(view(), "return window.__actions.length;") == 1; }));
  // The menu id is cut at its first ":"; the rest leads the action.
  EXPECT_EQ(page_value(view(), "return [window.__actions[0].id, window.__actions[0].action];"),
            Json::array({"menu", "1:copy:path"}));
}

TEST_F(ShellWindowTest, PolicyBlocksOtherOriginsAndNavigationAway) {
  CountingListener other;
  std::string url = "http://127.0.0.1:" + std::to_string(other.port()) + "/probe";
  Json result = page_value(view(), R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const fetched = await fetch(')" + url + R"(').then(() => 'loaded', () => 'blocked');
    const img = await new Promise((resolve) => {
      const i = new Image(); i.onload = () => resolve('loaded'); i.onerror = () => resolve('blocked');
      i.src = ')" + url + R"(.png'; });
    const dataImage = await new Promise((resolve) => {
      const i = new Image(); i.onload = () => resolve(i.naturalWidth); i.onerror = () => resolve(-1);
      i.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='; });
    await new Promise((r) => setTimeout(r, 200));
    return { fetched, img, violations, dataImage };)");
  EXPECT_EQ(result["dataImage"], 1);
  EXPECT_EQ(result["fetched"], "blocked");
  EXPECT_EQ(result["img"], "blocked");
  ASSERT_GE(result["violations"].size(), 2u) << result;
  EXPECT_EQ(result["violations"][0], "connect-src");
  EXPECT_EQ(result["violations"][1], "img-src");

  page_value(view(), "location.href = '" + url + "'; window.open('" + url + "'); return null;");
  pump_for(700ms);
  EXPECT_EQ(page_value(view(), "return location.href;"), "quarn://app/index.html");
  EXPECT_EQ(other.connections(), 0);
  EXPECT_EQ(page_value(view(), "return typeof window.__QUARN_SHELL__;"), "object");
}

TEST_F(ShellWindowTest, OnlyAllowedShellFacilitiesAnswer) {
  auto facility = [](const std::string& name) {
    return page_value(view(), "try { return { ok: await window.__QUARN_SHELL__.plugin('" + name +
                                  "', {}) }; } catch (e) { return { error: e }; }");
  };
  EXPECT_EQ(facility("plugin:app|version"), (Json{{"ok", "1.0.7"}}));
  EXPECT_EQ(facility("plugin:app|name"), (Json{{"ok", "Quarn"}}));
  EXPECT_EQ(facility("plugin:window|start_dragging"), (Json{{"ok", nullptr}}));
  for (const char* refused : {"plugin:dialog|save", "plugin:updater|check", "plugin:shell|execute", "plugin:fs|read"}) {
    EXPECT_EQ(facility(refused),
              (Json{{"error", std::string(refused) +
                                  " not allowed: the application's capability does not include this command"}}));
  }
  // The shell opens web addresses only, never a local program or file.
  Json local = page_value(view(), R"(
    try { await window.__QUARN_SHELL__.plugin('plugin:shell|open', { path: '/usr/bin/xterm' }); return 'opened'; }
    catch (e) { return e; })");
  EXPECT_EQ(local, "Only web and mail addresses can be opened this way.");
}

TEST_F(ShellWindowTest, WritesTheClipboardIncludingEmptyText) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  for (std::string text : {std::string("Příliš žluťoučký kůň\nsecond line"), std::string()}) {
    Json answer = page_value(view(), "return await window.__QUARN_SHELL__.invoke('ui_write_clipboard_text', { text: " +
                                         to_json_text(Json(text)) + " });");
    EXPECT_EQ(answer, nullptr);
    // xclip hands the selection to a child of its own as it ends, which
    // takes it over when it next speaks to the X server: the clipboard is
    // read until it holds the text (or the wait is given up).
    std::string read;
    pump_until([&] { return (read = run_capture("xclip -o -selection clipboard 2>/dev/null")) == text; }, 60s);
    EXPECT_EQ(read, text);
  }
}

// The first dialog among the toplevel windows, once one shows.
GtkDialog* find_dialog(GType type) {
  GtkDialog* found = nullptr;
  pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, type) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_DIALOG(w->data);
      }
    }
    g_list_free(all);
    return found != nullptr;
  }, 60s);
  return found;
}

TEST_F(ShellWindowTest, NativeConfirmationBoxAndPickerAnswerThePage) {
  page_value(view(), R"(
    window.__answers = [];
    const shell = window.__QUARN_SHELL__;
    shell.plugin('plugin:dialog|confirm', { message: 'Trust this host?', title: 'SFTP', kind: 'warning',
                                            okLabel: 'Continue', cancelLabel: 'Cancel' })
      .then((v) => window.__answers.push(['confirm', v]));
    return null;)");
  GtkDialog* box = find_dialog(GTK_TYPE_MESSAGE_DIALOG);
  ASSERT_NE(box, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "SFTP");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), window_->window());
  pump_for(200ms);
  save_screenshot(artifacts_dir() / "shell-confirm.png");
  gtk_dialog_response(box, GTK_RESPONSE_OK);
  ASSERT_TRUE(pump_until([] { return page_value(view(), "return window.__answers.length;") == 1; }));
  EXPECT_EQ(page_value(view(), "return window.__answers[0];"), Json::array({"confirm", true}));

  test::TempDir dir;
  test::write_file(dir / "id_ed25519", "key");
  for (bool choose : {true, false}) {
    page_value(view(), "window.__QUARN_SHELL__.plugin('plugin:dialog|open', { options: { title: 'SSH key', "
                       "defaultPath: '" + dir.path().string() + "', filters: [{ name: 'Keys', extensions: ['pem'] }] } })"
                       ".then((v) => window.__answers.push(['open', v])); return null;");
    GtkDialog* picker = find_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(picker, nullptr);
    if (choose) {
      // The picker selects the file once it has read the folder, in its own time;
      // until then it refuses to accept.
      auto* chooser = GTK_FILE_CHOOSER(picker);
      const std::string wanted = (dir / "id_ed25519").string();
      gtk_file_chooser_set_filename(chooser, wanted.c_str());
      ASSERT_TRUE(pump_until([&] {
        gchar* chosen = gtk_file_chooser_get_filename(chooser);
        bool selected = chosen && wanted == chosen;
        g_free(chosen);
        return selected;
      }, 60s));
    }
    gtk_dialog_response(picker, choose ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return page_value(view(), "return window.__answers.length;") == (choose ? 2 : 3); }));
  }
  EXPECT_EQ(page_value(view(), "return window.__answers[1];"),
            Json::array({"open", (dir / "id_ed25519").string()}));
  EXPECT_EQ(page_value(view(), "return window.__answers[2];"), Json::array({"open", nullptr}));
}

// One run of the application's window in a process of its own, on the HOME
// that LocalStorageSurvivesARestart gives it: reports the theme the page
// starts with, then stores the dark theme and ends.
TEST(ShellWindowRestart, Run) {
  const char* home = std::getenv("QUARN_TEST_RESTART_HOME");
  if (!home) GTEST_SKIP() << "started by LocalStorageSurvivesARestart";
  test::TestWindow window("", {}, home);
  window.open();
  Json seen = page_value(window.view(),
                         "return [document.documentElement.className, localStorage.getItem('quarn-theme')];");
  std::printf("theme at start: %s\n", seen.dump().c_str());
  page_value(window.view(), "localStorage.setItem('quarn-theme', 'dark'); return null;");
}

// The page's local storage survives a restart of the application: the
// second run starts with the theme the first one stored.
TEST(ShellWindowRestart, LocalStorageSurvivesARestart) {
  test::TempDir home("quarn-restart-");
  std::string command = "QUARN_TEST_RESTART_HOME='" + home.path().string() + "' '" +
                        fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=ShellWindowRestart.Run 2>&1";
  std::string first = run_capture(command);
  ASSERT_NE(first.find("[  PASSED  ] 1 test."), std::string::npos) << first;
  EXPECT_NE(first.find("theme at start: [\"light\",\"light\"]"), std::string::npos) << first;
  std::string second = run_capture(command);
  ASSERT_NE(second.find("[  PASSED  ] 1 test."), std::string::npos) << second;
  EXPECT_NE(second.find("theme at start: [\"dark\",\"dark\"]"), std::string::npos) << second;
}

// One run of the application's window in a process of its own, started by
// QuitOrSignalEndsARunningDownload: downloads from the scripted FTP server
// that stalls half-way, and once the staging file holds bytes runs the
// window's loop, saying "moving" from inside it. With `how` "quit" it then
// closes the window as its Close button does; otherwise the starter sends a
// signal.
TEST(ShellWindowQuit, Run) {
  const char* how = std::getenv("QUARN_TEST_QUIT_HOW");
  if (!how) GTEST_SKIP() << "started by QuitOrSignalEndsARunningDownload";
  const fs::path local = std::getenv("QUARN_TEST_QUIT_DIR");
  test::TestWindow window("", {}, std::getenv("QUARN_TEST_QUIT_HOME"));
  window.open();
  page_value(window.view(), std::string(R"(
    const shell = window.__QUARN_SHELL__;
    await shell.invoke('ftp_connect', { hostingId: 'h', host: '127.0.0.1', port: )") +
                                std::getenv("QUARN_TEST_QUIT_PORT") + R"(, username: 'u', password: 'p' });
    shell.invoke('ftp_download', { hostingId: 'h', transferId: 'quit-test', remotePath: '/big',
                                   localPath: )" + to_json_text(Json((local / "big").string())) + R"( })
      .catch(() => {});
    return null;)");
  // The download's staging file (which may have no name) holds bytes: one
  // of this process's open files in that folder.
  const std::string inside = local.string() + "/";
  ASSERT_TRUE(pump_until([&] {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path(), ec).string();
      struct stat st {};
      if (!ec && target.rfind(inside, 0) == 0 && ::stat(e.path().c_str(), &st) == 0 && st.st_size > 0) return true;
    }
    return false;
  }, 60s));
  static bool quit = std::string(how) == "quit";
  static GtkWindow* shown = window.window();
  g_idle_add(+[](gpointer) -> gboolean {
    std::printf("moving\n");
    std::fflush(stdout);
    if (quit) gtk_window_close(shown);
    return G_SOURCE_REMOVE;
  }, nullptr);
  window.host().run();
}

// The window's quit, SIGTERM and SIGINT while a download stalls half-way:
// the download is cancelled, its staging file removed, nothing is published,
// and the process ends within three seconds although the server would hold
// the download for a minute.
TEST(ShellWindowQuit, QuitOrSignalEndsARunningDownload) {
  test::ChildProcess server(
      {"/usr/bin/python3", QUARN_SOURCE_DIR "/tests/fixtures/hostile_ftp_server.py", "stall-file"}, {});
  const std::string port = server.line();
  ASSERT_FALSE(port.empty());
  struct Case {
    const char* how;
    int signal;
  } cases[] = {{"quit", 0}, {"signal", SIGTERM}, {"signal", SIGINT}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.signal == SIGTERM ? "SIGTERM" : k.signal == SIGINT ? "SIGINT" : k.how);
    test::TempDir home("quarn-quit-"), local;
    test::ChildProcess app({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ShellWindowQuit.Run"},
                           {{"QUARN_TEST_QUIT_HOW", k.how},
                            {"QUARN_TEST_QUIT_PORT", port},
                            {"QUARN_TEST_QUIT_HOME", home.path().string()},
                            {"QUARN_TEST_QUIT_DIR", local.path().string()},
                            {"QUARN_IO_TIMEOUT_MS", "60000"}});
    std::string line;
    do line = app.line(180000);
    while (!line.empty() && line != "moving");
    ASSERT_EQ(line, "moving");
    const auto t = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(); };
    if (k.signal) ASSERT_EQ(::kill(app.pid(), k.signal), 0);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(app.pid(), &status, WNOHANG)) == 0 && seconds() < 10) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done, app.pid());
    EXPECT_LT(seconds(), 3.0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_TRUE(fs::is_empty(local.path()));
  }
}

// The built application itself opens its window at 1200 × 800.
TEST(ShellApplication, ShowsItsWindowOnTheDisplay) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  test::TempDir home("quarn-app-");
  pid_t pid = ::fork();
  if (pid == 0) {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    if (::geteuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::execl(QUARN_BINARY, QUARN_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The X window holds the 1200 × 800 content plus the client-side frame.
  std::string info;
  int width = 0, height = 0;
  // A machine busy with builds can take long to start the application.
  auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    info = run_capture("xwininfo -root -tree 2>/dev/null | grep '\"Quarn\": (\"quarn\"'");
    size_t paren = info.find(")");
    if (paren != std::string::npos && std::sscanf(info.c_str() + paren + 1, " %dx%d", &width, &height) == 2 &&
        width >= 1200) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_GE(width, 1200) << info;
  EXPECT_LE(width, 1200 + 60) << info;
  EXPECT_GE(height, 800) << info;
  EXPECT_LE(height, 800 + 60) << info;
}

// A window that cannot keep its data (the folder cannot be made: a file has
// its name here; for a user, a folder another user left behind) does not
// open: a message box names the folder and the cause, and the application
// answers 1.
TEST(ShellApplication, AStartUpFailureIsSaidInAMessageBox) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  test::TempDir home("quarn-start-");
  const fs::path blocked = home.path() / "data" / "com.quarn.desktop" / "webview";
  fs::create_directories(blocked.parent_path());
  { std::ofstream(blocked) << "not a folder"; }
  test::ScopedEnv env({{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}});
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  App app;
  register_shared_states(app);
  CommandTable table = build_command_table();
  shell::AppContext context = shell::build_context();

  struct Seen {
    std::string title, primary, secondary;
    int ticks = 0;  // since it showed: it is drawn by the time it is answered
    bool answered = false;
  } seen;
  const guint watch = g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        auto* seen = static_cast<Seen*>(data);
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
          if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
          gchar* primary = nullptr;
          gchar* secondary = nullptr;
          g_object_get(w->data, "text", &primary, "secondary-text", &secondary, nullptr);
          seen->title = gtk_window_get_title(GTK_WINDOW(w->data)) ?: "";
          seen->primary = primary ? primary : "";
          seen->secondary = secondary ? secondary : "";
          g_free(primary);
          g_free(secondary);
          if (++seen->ticks < 5) continue;
          save_screenshot(artifacts_dir() / "startup-failure-dialog.png");
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CLOSE);
          seen->answered = true;
        }
        g_list_free(all);
        return seen->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      &seen);
  const int code = shell::run_window_host(app, table, context, host_hooks());
  if (!seen.answered) g_source_remove(watch);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(seen.answered);
  EXPECT_EQ(seen.title, "Quarn");
  EXPECT_EQ(seen.primary, "Quarn cannot start");
  EXPECT_EQ(seen.secondary.rfind("The folder for the window's data cannot be created: " + blocked.string() + ": ", 0), 0u)
      << seen.secondary;
}

}  // namespace
}  // namespace quarn
