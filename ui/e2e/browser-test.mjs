// The page in headless chromium (Debian's /usr/bin/chromium) against
// `quarn --serve`: it loads, calls the back end, takes the detected
// language, and draws the window in both palettes at the largest and the
// smallest window size (kept as screenshots); at 800 × 600, in every
// language, the function-key bar and the file list read whole or cut with an
// ellipsis and their whole text, and the toasts' region has its name in the
// language. A page of another server on
// another port of 127.0.0.1, visited in the same browser, gets nothing of
// the host's token; and the window says why the bridge did not start when
// that server holds the bridge's port.
//
//   node e2e/browser-test.mjs PATH/TO/quarn [ARTIFACT_DIR]
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { goTo } from "./hostings.mjs";
import { keepScreenshot, keepScreenshots, makeTree, openApp, panelList, settled, testArguments, waitForPath } from "./support.mjs";

const { quarn, artifacts } = testArguments("e2e/browser-test.mjs");

let app;

before(async () => {
  app = await openApp({
    quarn,
    prepare: (home) =>
      makeTree(home, {
        "Documents/report.pdf": "x".repeat(5000),
        Pictures: null,
        "notes.txt": "hello",
        "archive.tar.gz": "x",
        "script.sh": "#!/bin/sh\n",
        "photo.jpg": "x",
        "table.csv": "a,b\n",
        ".profile": "x",
        // Texts too wide for the narrow window's columns.
        "narrow/a-file-with-a-rather-long-name-for-a-narrow-panel.txt": "x",
        "narrow/backup.OLD-COPY-OF-2024": "x",
        "narrow/short.txt": "x",
        "narrow/inner": null,
      }),
  });
});

after(async () => {
  await app?.close();
});

test("the page loads from the loopback host and lists the home folder", async () => {
  const { page, home } = app;
  assert.equal(await page.title(), "Quarn");
  await waitForPath(page, "left", home);
  // The token stays in the page's own address (a reload needs it) and in
  // this tab's storage; no cookie carries it.
  const token = new URL(app.url).searchParams.get("token");
  assert.equal(new URL(page.url()).searchParams.get("token"), token);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("quarn-ipc-token")), token);
  assert.deepEqual(await app.context.cookies(), []);
  // The document's "cs" gives way to the detected language once the script runs.
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.equal(await page.evaluate(() => localStorage.getItem("quarn-language")), "en");
  assert.equal(app.errors.length, 0);
});

for (const theme of ["light", "dark"]) {
  test(`the window in the ${theme} palette, at 1200 × 800 and 900 × 600`, async () => {
    const { page, home } = app;
    await page.evaluate((value) => localStorage.setItem("quarn-theme", value), theme);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.reload();
    await waitForPath(page, "left", home);
    assert.equal(await page.locator("html").getAttribute("class"), theme);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, theme === "dark" ? "rgb(24, 29, 37)" : "rgb(229, 234, 240)");
    // Something selected, so the selection colours show too.
    await panelList(page, "left").getByRole("option", { name: "notes.txt", exact: true }).click();
    await keepScreenshot(page, artifacts, `window-${theme}-1200x800.png`);
    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForTimeout(200);
    // At the smallest window nothing spills out of its panel.
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.equal(overflow, 0);
    await keepScreenshot(page, artifacts, `window-${theme}-900x600.png`);
  });
}

test("German texts fit the smallest window", async () => {
  const { page, home } = app;
  await page.evaluate(() => {
    localStorage.setItem("quarn-language", "de");
    localStorage.setItem("quarn-theme", "light");
  });
  await page.setViewportSize({ width: 900, height: 600 });
  await page.reload();
  await waitForPath(page, "left", home);
  assert.equal(await page.getByRole("listbox", { name: "Lokal" }).count(), 2);
  await panelList(page, "left").getByRole("option", { name: "notes.txt", exact: true }).click();
  // Every cell and title of the panels shows its whole text.
  const clipped = await page.evaluate(() =>
    [...document.querySelectorAll("[data-panel] span, [data-panel] button, [role=option] > div")]
      .filter((e) => e.children.length === 0 && e.scrollWidth > e.clientWidth + 1)
      .map((e) => e.textContent),
  );
  assert.deepEqual(clipped, []);
  await keepScreenshot(page, artifacts, "window-de-900x600.png");
  await page.evaluate(() => localStorage.setItem("quarn-language", "en"));
});

/** The toasts' region's name in each language: its word and the key that reaches it. */
const TOAST_REGIONS = {
  cs: "Oznámení Alt+T",
  en: "Notifications Alt+T",
  de: "Benachrichtigungen Alt+T",
  sk: "Oznámenia Alt+T",
  pl: "Powiadomienia Alt+T",
  es: "Notificaciones Alt+T",
};

test("every language at 800 × 600: the function keys read whole, a cut value ends with an ellipsis and tells its whole text", async () => {
  const { page, home } = app;
  for (const [language, region] of Object.entries(TOAST_REGIONS)) {
    await page.evaluate((code) => {
      localStorage.setItem("quarn-language", code);
      localStorage.setItem("quarn-theme", "light");
    }, language);
    await page.setViewportSize({ width: 800, height: 600 });
    await page.reload();
    await waitForPath(page, "left", home);
    await goTo(page, "left", `${home}/narrow`);
    await panelList(page, "left").getByRole("option", { name: "short.txt", exact: true }).waitFor();
    // The function keys: each label whole in its cell, every cell in the window.
    const keys = await page.getByRole("toolbar", { name: "F3–F8" }).evaluate((bar) => ({
      fits: bar.scrollWidth <= bar.clientWidth && bar.getBoundingClientRect().right <= window.innerWidth,
      cut: [...bar.querySelectorAll("button")]
        .filter((cell) => cell.scrollWidth > cell.clientWidth || [...cell.children].some((part) => part.scrollWidth > part.clientWidth))
        .map((cell) => cell.textContent),
    }));
    assert.deepEqual(keys, { fits: true, cut: [] }, language);
    // The file list: a text cut in its cell ends with an ellipsis, and its
    // whole text is the cell's tooltip and (but for the row's own name) in the
    // row's description; a time drawn as its day is cut the same way.
    const rows = await panelList(page, "left")
      .getByRole("option")
      .evaluateAll((options) =>
        options.map((option) => {
          const [name, ...cells] = [...option.children];
          const nameText = name.querySelector("[data-file-name]");
          const drawn = [nameText, ...cells];
          return {
            row: option.getAttribute("aria-label"),
            description: option.getAttribute("aria-description") ?? "",
            inList: drawn.every((cell) => cell.getBoundingClientRect().right <= option.parentElement.parentElement.getBoundingClientRect().right),
            cut: drawn
              .filter((cell) => cell.scrollWidth > cell.clientWidth + 1 || cell.textContent.endsWith("\u2026"))
              .map((cell) => ({
                text: cell.textContent,
                ellipsis: getComputedStyle(cell).textOverflow === "ellipsis" || cell.textContent.endsWith("\u2026"),
                title: cell.getAttribute("title"),
                own: cell === nameText,
              })),
          };
        }),
      );
    for (const { row, description, inList, cut } of rows) {
      assert.ok(inList, `${language}: a cell of ${row} reaches past the list`);
      for (const { text, ellipsis, title, own } of cut) {
        const what = `${language}: ${row}'s ${JSON.stringify(text)} (${JSON.stringify(title)}; ${JSON.stringify(description)})`;
        assert.ok(ellipsis, `${what} is cut without an ellipsis`);
        assert.ok(title?.startsWith(text.replace(/\u2026$/, "")), `${what}: no whole text on hover`);
        if (!own) assert.ok(description.split(", ").includes(title), `${what}: not told to assistive technology`);
      }
    }
    // What the narrow window cuts: the long name, the long extension and the times.
    const cutRows = rows.filter((r) => r.cut.length > 0).map((r) => r.row);
    for (const name of ["a-file-with-a-rather-long-name-for-a-narrow-panel.txt", "backup.OLD-COPY-OF-2024", "short.txt"]) {
      assert.ok(cutRows.includes(name), `${language}: ${name} drawn whole at 800 × 600?`);
    }
    assert.equal(await page.locator(`section[aria-label="${region}"]`).count(), 1, `${language}: the toasts' region is not named ${region}`);
    await keepScreenshot(page, artifacts, `window-${language}-800x600.png`);
    if (language === "en" || language === "de") {
      for (const theme of ["light", "dark"]) {
        await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
        for (const [width, height] of [[1200, 800], [800, 600]]) {
          await page.setViewportSize({ width, height });
          await page.waitForTimeout(150);
          await keepScreenshot(page, artifacts, `window-narrow-${language}-${theme}-${width}x${height}.png`);
        }
      }
    }
  }
  await page.evaluate(() => localStorage.setItem("quarn-language", "en"));
  await page.setViewportSize({ width: 1200, height: 800 });
});

/** Ends a server at once, whatever connections the browser keeps open to it. */
function closeServer(server) {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
}

/** A server on another port of 127.0.0.1 that keeps every request it gets (and answers with `page`). */
function strangerServer(page) {
  const seen = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      seen.push({ url: request.url, headers: request.headers, body });
      response.writeHead(200, { "content-type": "text/html" });
      response.end(page);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, seen, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

test("a page of another server on this machine gets nothing of the token", async () => {
  const { page, home, context } = app;
  const hostOrigin = new URL(app.url).origin;
  const token = new URL(app.url).searchParams.get("token");
  // What a hostile page would try: call the host, listen to its events, and
  // report what it could read of cookies and storage.
  const hostile = `<script>
    (async () => {
      const tried = [];
      for (const [url, init] of [
        ["${hostOrigin}/ipc/invoke", { method: "POST", credentials: "include", body: '{"cmd":"codex_get_bridge_settings"}' }],
        ["${hostOrigin}/?token=", { credentials: "include" }],
      ]) {
        try {
          const answer = await fetch(url, init);
          tried.push(answer.status + " " + (await answer.text()));
        } catch (error) {
          tried.push("refused: " + error.name);
        }
      }
      const report = { cookie: document.cookie, storage: JSON.stringify({ ...sessionStorage, ...localStorage }), tried };
      await fetch("/report", { method: "POST", body: JSON.stringify(report) });
    })();
  </script>`;
  const stranger = await strangerServer(hostile);
  try {
    // A link followed from the page, and the stranger's page in another tab.
    await page.evaluate((url) => {
      const link = document.createElement("a");
      link.href = url;
      link.target = "_blank";
      link.rel = "opener";
      document.body.append(link);
      link.click();
      link.remove();
    }, `${stranger.origin}/followed`);
    const other = await context.newPage();
    await other.goto(`${stranger.origin}/visited`);
    for (let i = 0; i < 100 && !stranger.seen.some((r) => r.url === "/report"); ++i) await other.waitForTimeout(50);
    const report = stranger.seen.find((r) => r.url === "/report");
    assert.ok(report, "the stranger's page ran");
    for (const request of stranger.seen) {
      assert.ok(!JSON.stringify(request).includes(token), `${request.url} carried the token: ${JSON.stringify(request)}`);
      assert.equal(request.headers.cookie, undefined, `${request.url} carried a cookie`);
    }
    const { cookie, storage, tried } = JSON.parse(report.body);
    assert.equal(cookie, "");
    assert.ok(!storage.includes(token));
    // The host answered the stranger nothing it could read.
    for (const attempt of tried) assert.ok(/^refused: /.test(attempt), attempt);
    assert.deepEqual(await context.cookies(), []);
    await other.close();
    for (const extra of context.pages().filter((p) => p !== page)) await extra.close();

    // The page itself goes on, and comes back on a reload.
    await page.reload();
    await waitForPath(page, "left", home);
    assert.equal(app.errors.length, 0);
  } finally {
    await closeServer(stranger.server);
  }
});

test("a bridge whose port another program holds says so in the window, with the cause", async () => {
  const squatter = await strangerServer("not the bridge");
  const port = Number(new URL(squatter.origin).port);
  const second = await openApp({
    quarn,
    storage: { "quarn-language": "en" },
    prepare: (home) => {
      const data = join(home, ".local/share/com.quarn.desktop");
      mkdirSync(data, { recursive: true });
      writeFileSync(join(data, "codex_bridge.json"), JSON.stringify({ enabled: true, port }));
    },
  });
  try {
    const { page } = second;
    await waitForPath(page, "left", second.home);
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await dialog.getByRole("tab", { name: "Codex" }).click();
    await settled(page, () => dialog.getByTestId("bridge-error").innerText(),
      "Codex bridge bind failed: Address already in use (os error 98)");
    assert.equal(await dialog.getByTestId("bridge-status").innerText(), "Did not start");
    await keepScreenshots(page, artifacts, "settings-codex-port-taken");
    assert.deepEqual(squatter.seen, []);  // nothing was sent its way
  } finally {
    await second.close();
    await closeServer(squatter.server);
  }
});
