// The quick viewer in the desktop window under Xvfb: WebKitGTK shows no PDF
// from a data URL in a frame, so PDFs are drawn with the bundled PDF.js from
// the page's own origin; a PDF's first page and a PNG must really show,
// under the application's content security policy. Screenshots in both
// palettes at 1200 × 800 and 900 × 600 are kept as artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "window_support.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::page_value;
using test::wait_for_page;

const fs::path kFixtures = fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/viewer";

void select_row(WebKitWebView* view, const std::string& name) {
  page_value(view, "document.querySelector('[data-panel=left] [role=option][aria-label=\"" + name +
                       "\"]').dispatchEvent(new MouseEvent('click', { bubbles: true })); return null;");
}

void press(WebKitWebView* view, const std::string& key) {
  page_value(view, "document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: '" + key +
                       "', bubbles: true, cancelable: true })); return null;");
}

TEST(ViewerWindow, ShowsAPdfAndAPngInWebKit) {
  test::TestWindow window("quarn-viewer-", [](const fs::path& home) {
    fs::copy_file(kFixtures / "manual.pdf", home / "manual.pdf");
    fs::copy_file(kFixtures / "tiles.png", home / "tiles.png");
  });
  window.open();
  WebKitWebView* view = window.view();
  std::string home = window.home().string();
  ASSERT_TRUE(wait_for_page(view, test::path_bar_script("left"), home, 20s));
  page_value(view, R"(
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective));
    return null;)");

  select_row(view, "manual.pdf");
  press(view, "F3");
  ASSERT_TRUE(wait_for_page(view,
                            "const c = document.querySelector('[data-testid=quick-viewer] canvas[data-page=\"1\"]');"
                            "return c ? c.dataset.state : null;",
                            "rendered", 90s))
      << page_value(view, "return document.querySelector('[data-testid=quick-viewer]')?.innerText ?? null;");
  // The page's blue box and the dark letters of its heading are on the canvas.
  Json ink = page_value(view, R"(
    const canvas = document.querySelector('canvas[data-page="1"]');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let blue = 0, dark = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 2] > 150 && data[i] < 80) blue += 1;
      if (data[i] < 60 && data[i + 1] < 60 && data[i + 2] < 60) dark += 1;
    }
    return { blue, dark, pixels: data.length / 4,
             pages: document.querySelectorAll('[data-testid=quick-viewer] canvas[data-page]').length,
             title: document.querySelector('[data-testid=quick-viewer] [role=document]').getAttribute('aria-label') };)");
  EXPECT_GT(ink["blue"].get<double>(), ink["pixels"].get<double>() * 0.08) << ink;
  EXPECT_GT(ink["dark"].get<int>(), 50) << ink;
  EXPECT_EQ(ink["pages"], 2);
  EXPECT_EQ(ink["title"], "manual.pdf");
  test::keep_window_screenshots(window, "viewer-window-pdf");

  select_row(view, "tiles.png");
  ASSERT_TRUE(wait_for_page(view, "return document.querySelector('img[alt=\"tiles.png\"]')?.naturalWidth ?? 0;", 320));
  EXPECT_EQ(page_value(view, "return document.querySelector('img[alt=\"tiles.png\"]').src.slice(0, 22);"),
            "data:image/png;base64,");
  test::keep_window_screenshots(window, "viewer-window-png");

  EXPECT_EQ(page_value(view, "return window.__violations;"), Json::array());
}

}  // namespace
}  // namespace quarn
