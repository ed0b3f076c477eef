// The settings and About dialogs in the desktop window under Xvfb: the
// dialog opens from the toolbar, the theme chosen there applies and is kept,
// and every tab in English and German fits without clipped texts.
// Screenshots of each tab in both palettes at 1200 × 800 and 900 × 600 are
// kept as artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "window_support.h"

namespace quarn {
namespace {

using namespace std::chrono_literals;
using test::page_value;
using test::wait_for_page;

// Leaf texts of the open dialog that do not fit their box.
const char* kClippedTexts = R"(
  const d = document.querySelector('[role=dialog]');
  return [...d.querySelectorAll('span, button, label, p, h2, h3, legend, code')]
    .filter((e) => e.children.length === 0 && e.scrollWidth > e.clientWidth + 1)
    .map((e) => e.textContent);)";

void click(WebKitWebView* view, const std::string& selector) {
  page_value(view, "document.querySelector(" + to_json_text(Json(selector)) + ").click(); return null;");
}

TEST(SettingsWindow, ThemeAppliesAndEveryTabFitsInEnglishAndGerman) {
  test::TestWindow window("quarn-settings-");
  window.open();
  WebKitWebView* view = window.view();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), window.home().string(), 20s));

  click(view, "button[aria-label=Settings]");
  ASSERT_TRUE(wait_for_page(view, "return !!document.querySelector('[role=dialog] [role=tablist]');", true));
  click(view, "#settings-tab-appearance");
  ASSERT_TRUE(wait_for_page(view, "return !!document.querySelector('[role=dialog] button[aria-pressed]');", true));
  page_value(view, R"(
    [...document.querySelectorAll('[role=dialog] button[aria-pressed]')].find((b) => b.textContent === 'Dark').click();
    return null;)");
  ASSERT_TRUE(wait_for_page(view, "return [document.documentElement.className, localStorage.getItem('quarn-theme')];",
                            Json::array({"dark", "dark"})));

  for (const std::string language : {"en", "de"}) {
    click(view, "#settings-tab-general");
    click(view, language == "de" ? "button[aria-label=Deutsch]" : "button[aria-label=English]");
    ASSERT_TRUE(wait_for_page(view, "return document.documentElement.lang;", language));
    for (const std::string tab : {"general", "appearance", "context", "ai", "codex", "integrations"}) {
      click(view, "#settings-tab-" + tab);
      ASSERT_TRUE(wait_for_page(view, "return document.querySelector('#settings-tab-" + tab + "').ariaSelected;", "true"));
      test::keep_window_screenshots(window, "settings-window-" + language + "-" + tab);
      for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{900, 600}}) {
        ASSERT_TRUE(test::resize_window(window.window(), width, height));
        test::settle(view);
        EXPECT_EQ(page_value(view, kClippedTexts), Json::array()) << language << " " << tab << " " << width;
      }
    }
  }

  // The About dialog from the toolbar, beside the settings.
  click(view, "#settings-tab-general");
  click(view, "button[aria-label=English]");
  page_value(view, R"(
    [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Close').click();
    return null;)");
  ASSERT_TRUE(wait_for_page(view, "return document.querySelector('[role=dialog]') === null;", true));
  click(view, "button[aria-label=About]");
  // This build has no update signing key: it says so, and offers no check.
  ASSERT_TRUE(wait_for_page(view, "return document.querySelector('[data-testid=update-status]')?.textContent ?? null;",
                            "Updates are not configured", 30s));
  EXPECT_EQ(page_value(view, kClippedTexts), Json::array());
  test::keep_window_screenshots(window, "about-window");
}

}  // namespace
}  // namespace quarn
