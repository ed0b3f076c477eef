// The desktop window under Xvfb with a real OpenSSH server and a private
// keyring: a profile made in the hosting dialog, its unknown host key
// trusted in the native confirmation box, and the server's folder listed in
// the right panel. Screenshots of the dialog, the trust prompt and the
// listing in both themes at 1200 × 800 and 900 × 600.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "../integration/sshd_fixture.h"
#include "support/secret_service.h"
#include "window_support.h"

namespace quarn::test {
namespace {

namespace fs = std::filesystem;

// Small helpers the test installs in the page: find a control by its
// accessible name or label, click it, type into it as a user would.
constexpr const char* kPageHelpers = R"(
  const named = (selector, name) => [...document.querySelectorAll(selector)].find(
      (e) => (e.getAttribute('aria-label') ?? e.textContent.trim()) === name);
  const field = (label) => {
    const l = [...document.querySelectorAll('label')].find((e) => e.textContent.trim() === label);
    return l ? document.getElementById(l.htmlFor) : null;
  };
  window.__ui = {
    click(name) {
      const b = named('button, [role=menuitem]', name);
      if (!b) return false;
      b.click();
      return true;
    },
    type(label, value) {
      const input = field(label);
      if (!input) return false;
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      setter.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    rows(list) {
      const box = [...document.querySelectorAll('[role=listbox]')].find((e) => e.getAttribute('aria-label') === list);
      return box ? [...box.querySelectorAll('[role=option]')].map((o) => o.getAttribute('aria-label')) : null;
    },
  };
  return true;)";

std::string js_text(const std::string& text) { return to_json_text(Json(text)); }

TEST(ServersWindow, ConnectsToSshdThroughTheDialogAndTheTrustPrompt) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  if (const std::string why = password_login_unavailable(); !why.empty()) GTEST_SKIP() << why;
  SecretServiceSession::shared();  // this process's keyring, where the window's back end keeps the password
  SshdServer sshd;
  const auto& account = sftp_test_user();
  write_file(sshd.remote_root() / "README.md", "# box\n");
  fs::create_directory(sshd.remote_root() / "project");
  for (const char* name : {"README.md", "project"}) {
    ASSERT_EQ(::chown((sshd.remote_root() / name).c_str(), account.uid, account.gid), 0);
  }

  TestWindow w("quarn-servers-window-");
  w.open();
  ASSERT_EQ(page_value(w.view(), kPageHelpers), true);
  WebKitWebView* view = w.view();

  ASSERT_EQ(page_value(view, "return window.__ui.click('New connection');"), true);
  ASSERT_TRUE(wait_for_page(view, "return !!document.querySelector('[role=dialog]');", true));
  ASSERT_EQ(page_value(view, "return window.__ui.click('SFTP');"), true);
  for (auto [label, value] : {std::pair<std::string, std::string>{"Name", "Box"},
                              {"Host", "127.0.0.1"},
                              {"Port", std::to_string(sshd.port())},
                              {"User", account.name},
                              {"Password", account.password}}) {
    ASSERT_EQ(page_value(view, "return window.__ui.type(" + js_text(label) + ", " + js_text(value) + ");"), true) << label;
  }
  keep_window_screenshots(w, "servers-window-dialog");
  ASSERT_EQ(page_value(view, "return window.__ui.click('Save');"), true);
  ASSERT_TRUE(wait_for_page(view, "return !!document.querySelector('[role=dialog]');", false));

  // Choosing the tab connects; the unknown host key asks in the native box.
  ASSERT_EQ(page_value(view, "return window.__ui.click('Box · Disconnected');"), true);
  GtkDialog* prompt = find_dialog(GTK_TYPE_MESSAGE_DIALOG, 20s);
  ASSERT_NE(prompt, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(prompt)), "SFTP");
  gchar* text = nullptr;
  g_object_get(prompt, "text", &text, nullptr);
  gchar* secondary = nullptr;
  g_object_get(prompt, "secondary-text", &secondary, nullptr);
  std::string shown = std::string(text ? text : "") + "\n" + (secondary ? secondary : "");
  g_free(text);
  g_free(secondary);
  EXPECT_NE(shown.find(sshd.fingerprint()), std::string::npos) << shown;
  EXPECT_NE(shown.find("127.0.0.1:" + std::to_string(sshd.port())), std::string::npos) << shown;
  keep_window_screenshots(w, "servers-window-trust-prompt", true);
  gtk_dialog_response(prompt, GTK_RESPONSE_OK);

  ASSERT_TRUE(wait_for_page(view, "return !!document.querySelector('[aria-label=\"Box · Connected\"]');", true, 30s));
  ASSERT_TRUE(wait_for_page(view, "return (window.__ui.rows('Server') ?? []).includes('tmp');", true, 30s));
  // The path bar takes the folder the account owns.
  const std::string root = sshd.remote_root().string();
  page_value(view, R"(
    const panel = document.querySelector('[data-panel=right]');
    [...panel.querySelectorAll('button')].find((b) => b.textContent === '/').click();
    let input = null;
    for (const deadline = Date.now() + 15000; !(input = panel.querySelector('input')); ) {
      if (Date.now() > deadline) throw new Error('the path bar gave no field');
      await new Promise((r) => requestAnimationFrame(r));
    }
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, )" + js_text(root) + R"();
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return null;)");
  ASSERT_TRUE(wait_for_page(view, "return window.__ui.rows('Server');", Json::array({"..", "project", "README.md"}), 30s));
  keep_window_screenshots(w, "servers-window-remote-listing");

  ASSERT_EQ(page_value(view, "return window.__ui.click('Disconnect');"), true);
  ASSERT_TRUE(wait_for_page(view, "return !!document.querySelector('[aria-label=\"Box · Disconnected\"]');", true));
}

}  // namespace
}  // namespace quarn::test
