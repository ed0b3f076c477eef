// The file panel in Debian's chromium against `quarn --serve`: for folders of
// several sizes, the time from committing a folder in the path bar to its
// first rows on screen and to the whole listing in the list, and the frame
// times while the whole list is scrolled to its last row. Prints one line per size; `bench/panel.sh` adds the `ls -l`
// reference.
//
//   node bench/panel.mjs PATH/TO/quarn WORK_DIR SIZE...
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [quarn, work, ...sizes] = process.argv.slice(2);
if (!quarn || !work || sizes.length === 0) throw new Error("usage: node bench/panel.mjs QUARN WORK_DIR SIZE...");
process.env.TMPDIR = work;

const support = await import(new URL("../ui/e2e/support.mjs", import.meta.url));
const { openApp, panelList, panelOf, waitForPath } = support;

const SCROLL_FRAMES = 300;
const ROUNDS = Number(process.env.ROUNDS ?? 3);

function makeFolder(path, count) {
  mkdirSync(path, { recursive: true });
  const width = String(count).length;
  for (let i = 1; i <= count; i++) writeFileSync(join(path, `file-${String(i).padStart(width, "0")}.txt`), "");
  return `file-${String(1).padStart(width, "0")}.txt`;
}

/** Best of `ROUNDS` runs of `ls -l` on the folder, in milliseconds. */
function timeLs(path) {
  let best = Infinity;
  for (let r = 0; r < ROUNDS; r++) {
    const start = process.hrtime.bigint();
    const run = spawnSync("ls", ["-l", path], { stdio: ["ignore", "ignore", "inherit"], maxBuffer: 1 << 30 });
    if (run.status !== 0) throw new Error(`ls -l ${path} failed`);
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
  }
  return best;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const folders = {};
const app = await openApp({
  quarn,
  prepare(home) {
    for (const size of sizes) folders[size] = { path: join(home, `entries-${size}`), first: makeFolder(join(home, `entries-${size}`), Number(size)) };
  },
});
const { page, home } = app;
const fmt = (n) => n.toFixed(1).padStart(8);
const summary = [];
try {
  await waitForPath(page, "left", home);
  console.log("entries    ls -l ms  first rows ms  ratio  all rows ms  frames  frame ms: median    p95    max  last row");
  for (const size of sizes) {
    const { path, first } = folders[size];
    const ls = timeLs(path);
    let firstRows = Infinity;
    let allRows = Infinity;
    let scroll;
    for (let round = 0; round < ROUNDS; round++) {
      // Back home, then into the folder through the path bar.
      await goTo(home, "..");
      const pathButton = panelOf(page, "left").getByRole("button").nth(1);
      await pathButton.click();
      const field = panelOf(page, "left").getByRole("textbox");
      await field.fill(path);
      // First rows: the folder's first row is drawn; all rows: the list holds
      // every entry (and "..").
      const measured = page.evaluate(
        ({ name, count }) =>
          new Promise((resolve) => {
            let start = 0;
            let first = 0;
            const field = document.activeElement;
            field.addEventListener("keydown", () => (start = performance.now()), { capture: true, once: true });
            const seen = () => document.querySelector(`[role="option"][aria-label="${name}"]`);
            const whole = () => document.querySelector(`[role="option"][aria-setsize="${count}"]`);
            const observer = new MutationObserver(() => {
              if (!start) return;
              if (!first && seen()) {
                first = -1;
                requestAnimationFrame(() => (first = performance.now() - start));
              }
              if (!whole()) return;
              observer.disconnect();
              requestAnimationFrame(() => {
                const all = performance.now() - start;
                resolve({ first: first > 0 ? first : all, all });
              });
            });
            observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-setsize"] });
          }),
        { name: first, count: Number(size) + 1 },
      );
      await page.waitForTimeout(50);
      await field.press("Enter");
      const times = await measured;
      firstRows = Math.min(firstRows, times.first);
      allRows = Math.min(allRows, times.all);
      if (round === 0) scroll = await scrollToEnd();
    }
    console.log(
      `${String(size).padStart(7)} ${fmt(ls)} ${fmt(firstRows)}      ${(firstRows / ls).toFixed(2).padStart(5)}     ${fmt(allRows)}  ${String(scroll.frames).padStart(6)}           ${fmt(scroll.median)} ${fmt(scroll.p95).slice(2)} ${fmt(scroll.max).slice(2)}  ${scroll.last}`,
    );
    summary.push(
      `${size} entries: first rows ${firstRows.toFixed(0)} ms, ratio quarn/ls ${(firstRows / ls).toFixed(2)}, all rows ${allRows.toFixed(0)} ms, longest frame ${scroll.max.toFixed(0)} ms`,
    );
  }
  for (const line of summary) console.log(line);
} finally {
  await app.close();
}

async function goTo(path, expectName) {
  const pathButton = panelOf(page, "left").getByRole("button").nth(1);
  await pathButton.click();
  const field = panelOf(page, "left").getByRole("textbox");
  await field.fill(path);
  await field.press("Enter");
  await waitForPath(page, "left", path);
  await panelList(page, "left").getByRole("option", { name: expectName, exact: true }).first().waitFor();
}

/** Scrolls the left list to its end in even steps, one step a frame; answers the frame times. */
async function scrollToEnd() {
  const result = await panelList(page, "left").evaluate(
    (list, frames) =>
      new Promise((resolve) => {
        const deltas = [];
        const end = list.scrollHeight - list.clientHeight;
        let step = 0;
        let last = performance.now();
        const tick = (now) => {
          deltas.push(now - last);
          last = now;
          if (step > frames) {
            const options = [...list.querySelectorAll('[role="option"]')];
            const lastIndex = Math.max(...options.map((o) => Number(o.dataset.index)));
            resolve({ deltas: deltas.slice(1), last: options.find((o) => Number(o.dataset.index) === lastIndex)?.getAttribute("aria-label") });
            return;
          }
          list.scrollTop = Math.min(end, (end * step) / frames);
          step++;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    SCROLL_FRAMES,
  );
  return {
    frames: result.deltas.length,
    median: percentile(result.deltas, 50),
    p95: percentile(result.deltas, 95),
    max: Math.max(...result.deltas),
    last: result.last,
  };
}
