// The two file panels in the desktop window under Xvfb: both start in the
// home folder, a folder opens on a double click and closes again with Enter
// on "..", nothing is cut off at the smallest size, and screenshots in both
// palettes at 1200 × 800 and 900 × 600 are kept as artefacts. Names that
// pass for a plain one carry the look-alike mark in the window's rows, and
// ordinary names of other scripts do not.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "window_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::page_value;
using test::wait_for_page;

std::string js(const std::string& text) { return to_json_text(Json(text)); }

// Leaf texts of the panels that do not fit their box.
const char* kClippedTexts = R"(
  return [...document.querySelectorAll('[data-panel] span, [data-panel] button, [role=option] > div')]
    .filter((e) => e.children.length === 0 && e.scrollWidth > e.clientWidth + 1)
    .map((e) => e.textContent);)";

// Reloads the page after `setup` (a script) and waits until the new page lists the home folder.
void reload_page(WebKitWebView* view, const std::string& setup, const std::string& home) {
  // The old document carries a mark, so its panels are never taken for the new ones.
  page_value(view, setup + " window.__quarnOldPage = true; location.reload(); return null;");
  ASSERT_TRUE(wait_for_page(view, "return window.__quarnOldPage === undefined;", true, 60s));
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 60s));
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("right"), home, 60s));
}

void reload_with_theme(WebKitWebView* view, const std::string& theme, const std::string& home) {
  reload_page(view, "localStorage.setItem('quarn-theme', " + js(theme) + ");", home);
  EXPECT_EQ(page_value(view, "return document.documentElement.className;"), theme);
}

TEST(PanelsWindow, StartInTheHomeBrowseAndLookRight) {
  test::TestWindow window("quarn-panels-", [](const fs::path& home) {
    fs::create_directories(home / "Documents");
    test::write_file(home / "Documents/report.txt", "report");
    test::write_file(home / "Documents/Quartalsabschluss-Entwurf.ods", "sheet");
    test::write_file(home / "notes.md", "# notes");
    test::write_file(home / "photo.jpg", "jpg");
    test::write_file(home / "bundle.zip", "zip");
    fs::create_directories(home / "Pictures");
  });
  window.open();
  WebKitWebView* view = window.view();
  std::string home = window.home().string();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 20s));
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("right"), home));
  EXPECT_EQ(page_value(view, "return document.activeElement.getAttribute('role');"), "listbox");

  // A double click opens the folder.
  page_value(view, R"(
    document.querySelector('[data-panel=left] [role=option][aria-label=Documents]')
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    return null;)");
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home + "/Documents"));
  ASSERT_TRUE(wait_for_page(view,
                            "return [...document.querySelectorAll('[data-panel=left] [role=option]')]"
                            ".map((o) => o.getAttribute('aria-label'));",
                            Json::array({"..", "Quartalsabschluss-Entwurf.ods", "report.txt"})));
  page_value(view, R"(
    document.querySelector('[data-panel=left] [role=option][aria-label="report.txt"]')
      .dispatchEvent(new MouseEvent('click', { bubbles: true }));
    return null;)");
  EXPECT_TRUE(wait_for_page(view, "return document.querySelector('[aria-label=\"report.txt\"]').ariaSelected;", "true"));
  test::settle(view);
  test::save_window_screenshot(window.window(), test::artifacts_dir() / "panels-window-light-1200x800.png");

  // Enter on ".." (the cursor's row after a move) goes back up.
  for (const char* key : {"Home", "Enter"}) {
    page_value(view, std::string(R"(
      const list = document.querySelector('[data-panel=left] [role=listbox]');
      list.focus();
      list.dispatchEvent(new KeyboardEvent('keydown', { key: ')") + key + R"(', bubbles: true }));
      return null;)");
  }
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home));

  reload_with_theme(view, "dark", home);
  test::settle(view);
  test::save_window_screenshot(window.window(), test::artifacts_dir() / "panels-window-dark-1200x800.png");

  ASSERT_TRUE(test::resize_window(window.window(), 900, 600));
  test::pump_for(500ms);
  for (const std::string theme : {"dark", "light"}) {
    if (theme == "light") reload_with_theme(view, theme, home);
    test::settle(view);
    EXPECT_EQ(page_value(view, kClippedTexts), Json::array()) << theme;
    EXPECT_EQ(page_value(view, "return document.documentElement.scrollWidth - document.documentElement.clientWidth;"), 0);
    test::save_window_screenshot(window.window(), test::artifacts_dir() / ("panels-window-" + theme + "-900x600.png"));
  }

  // In German too the panels' texts fit the smallest window.
  reload_page(view, "localStorage.setItem('quarn-language', 'de');", home);
  EXPECT_EQ(page_value(view, "return document.querySelector('[role=listbox]').getAttribute('aria-label');"), "Lokal");
  test::settle(view);
  EXPECT_EQ(page_value(view, kClippedTexts), Json::array());
  test::save_window_screenshot(window.window(), test::artifacts_dir() / "panels-window-de-900x600.png");
}

TEST(PanelsWindow, NamesThatPassForPlainOnesAreMarkedInTheRows) {
  // Letters of other scripts, Latin letters beyond ASCII and compatibility
  // forms (full-width, mathematical bold and monospace letters, a roman
  // numeral), all drawn like "apple.txt", "google.txt", "example.txt" or
  // "index.html"; a small capital, a one dot leader, and a Cyrillic letter
  // among accented Latin ones ("admin.txt", "main.js", "Müller.docx").
  const std::set<std::string> lookalikes = {
      "\u0430pple.txt", "\u0430\u0440\u0440\u04CF\u0435.txt", "g\u0585\u0585gle.txt", "\u0261oogle.txt",
      "\u0251pple.txt", "examp\u01C0e.txt", "\u2170ndex.html", "\uFF41\uFF50\uFF50\uFF4C\uFF45.txt",
      "\U0001D41A\U0001D429\U0001D429\U0001D425\U0001D41E.txt", "\U0001D68A\U0001D699\U0001D699\U0001D695\U0001D68E.txt",
      "\u1D00" "dmin.txt", "main\u2024js", "M\u00FCll\u0435r.docx",
  };
  // Ordinary names, and names that pass for plain ones only through the
  // ordinary letters of Turkish and French or through typography.
  const std::vector<std::string> ordinary = {"apple.txt",
                                             "caf\u00E9.txt",
                                             "\u0437\u0430\u043C\u0435\u0442\u043A\u0438.md",
                                             "\u0391\u03B8\u03AE\u03BD\u03B1.txt",
                                             "\u5199\u771F.jpg",
                                             "p\u0159\u00EDli\u0161.txt",
                                             "s\u0131cak.txt",
                                             "C\u0153ur.txt",
                                             "1920\u00D71080.png",
                                             "Brand\u2122 \u00BD.txt",
                                             "M\u00FCller.docx",
                                             "K\u00E6rlighed \u2013 2019.txt"};
  test::TestWindow window("quarn-lookalikes-", [&](const fs::path& home) {
    for (const auto& name : lookalikes) test::write_file(home / name, name + "\n");
    for (const auto& name : ordinary) test::write_file(home / name, name + "\n");
  });
  window.open();
  WebKitWebView* view = window.view();
  const std::string home = window.home().string();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 20s));
  const Json rows = page_value(view, R"(
    return [...document.querySelectorAll('[data-panel=left] [role=option]')].map((o) => o.getAttribute('aria-label'));)");
  std::set<std::string> listed;
  for (const auto& row : rows) listed.insert(row.get<std::string>());
  for (const auto& name : lookalikes) ASSERT_TRUE(listed.count(name)) << name << " is not listed: " << rows.dump();
  for (const auto& name : ordinary) ASSERT_TRUE(listed.count(name)) << name << " is not listed: " << rows.dump();
  const Json marked = page_value(view, R"(
    return [...document.querySelectorAll('[data-panel=left] [role=option]')]
      .filter((o) => o.querySelector('[data-mixed-scripts-mark]'))
      .map((o) => o.getAttribute('aria-label'));)");
  std::set<std::string> names;
  for (const auto& name : marked) names.insert(name.get<std::string>());
  EXPECT_EQ(names, lookalikes) << marked.dump();
  // Each mark says what its name holds and what it passes for.
  const Json title = page_value(view, R"(
    return document
      .querySelector('[data-panel=left] [role=option][aria-label="\u0430pple.txt"] [data-mixed-scripts-mark]')
      .getAttribute('title');)");
  EXPECT_EQ(title, "This name is written, wholly or in part, in characters that only look like plain Latin letters "
                   "(Cyrillic: U+0430) and may pass for apple.txt.");
  // A name with accents passes for itself with only the look-alike drawn
  // plain, its accents as written.
  const Json accented = page_value(view, R"(
    return document
      .querySelector('[data-panel=left] [role=option][aria-label="M\u00FCll\u0435r.docx"] [data-mixed-scripts-mark]')
      .getAttribute('title');)");
  EXPECT_EQ(accented, "This name is written, wholly or in part, in characters that only look like plain Latin letters "
                      "(Cyrillic: U+0435) and may pass for M\u00FCller.docx.");
  test::keep_window_screenshots(window, "lookalikes-window-panel");
}

}  // namespace
}  // namespace quarn
