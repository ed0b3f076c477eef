// The file panel in Debian's chromium against `quarn --serve`: for folders of
// several sizes, the time from committing a folder in the path bar to its
// first rows on screen and to the whole listing in the list, the longest
// main-thread task in between, the frame times while the whole list is
// scrolled to its last row, and the frame times of a scroll that starts as
// soon as the first rows are drawn and goes on until the whole listing is in.
// Prints one line per size, with the `ls -l` reference.
//
//   node bench/panel.mjs PATH/TO/quarn WORK_DIR SIZE...
//
// PROFILE=DIR also writes, per size, a CPU profile of one more load
// (`panel-SIZE.cpuprofile`, for the DevTools performance panel) and prints
// the functions that took the most time in its main-thread tasks, then
// traces TRACES more loads (1 unless given) and prints their main-thread
// tasks of 16 ms or more with what ran in them.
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
const PROFILE = process.env.PROFILE ?? "";
/** Rows scrolled per frame while the listing loads. */
const LOAD_SCROLL_ROWS = 3;

// Every main-thread task over 50 ms, from the page's start.
function watchLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
}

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
  init: watchLongTasks,
  prepare(home) {
    for (const size of sizes) folders[size] = { path: join(home, `entries-${size}`), first: makeFolder(join(home, `entries-${size}`), Number(size)) };
  },
});
const { page, home } = app;
const fmt = (n) => n.toFixed(1).padStart(8);
const summary = [];
try {
  await waitForPath(page, "left", home);
  console.log(
    "entries    ls -l ms  first rows ms  ratio  all rows ms  longest task ms  frames  frame ms: median    p95    max  last row",
  );
  const loadLines = [];
  for (const size of sizes) {
    const { path, first } = folders[size];
    const ls = timeLs(path);
    let firstRows = Infinity;
    let allRows = Infinity;
    let longest = 0;
    let scroll;
    for (let round = 0; round < ROUNDS; round++) {
      const times = await load(path, first, Number(size));
      firstRows = Math.min(firstRows, times.first);
      allRows = Math.min(allRows, times.all);
      longest = Math.max(longest, times.longest);
      if (round === 0) scroll = await scrollToEnd();
    }
    // Once more, scrolling from the first rows on until the whole listing is in.
    const during = await load(path, first, Number(size), { scroll: true });
    if (PROFILE) {
      await profileLoad(path, first, Number(size));
      for (let i = 0; i < Number(process.env.TRACES ?? 1); i++) await traceLoad(path, first, Number(size));
    }
    console.log(
      `${String(size).padStart(7)} ${fmt(ls)} ${fmt(firstRows)}      ${(firstRows / ls).toFixed(2).padStart(5)}     ${fmt(allRows)}         ${fmt(longest)}  ${String(scroll.frames).padStart(6)}           ${fmt(scroll.median)} ${fmt(scroll.p95).slice(2)} ${fmt(scroll.max).slice(2)}  ${scroll.last}`,
    );
    loadLines.push(
      `${String(size).padStart(7)}  ${fmt(during.all)}        ${fmt(during.longest)}  ${String(during.frames.length).padStart(6)}           ${fmt(percentile(during.frames, 50))} ${fmt(percentile(during.frames, 95)).slice(2)} ${fmt(Math.max(...during.frames)).slice(2)}`,
    );
    summary.push(
      `${size} entries: first rows ${firstRows.toFixed(0)} ms, ratio quarn/ls ${(firstRows / ls).toFixed(2)}, all rows ${allRows.toFixed(0)} ms, longest task while loading ${longest.toFixed(0)} ms, longest frame ${scroll.max.toFixed(0)} ms (longest task ${scroll.longest.toFixed(0)} ms); scrolling while loading: longest frame ${Math.max(...during.frames).toFixed(0)} ms, longest task ${during.longest.toFixed(0)} ms`,
    );
  }
  console.log("Scrolling from the first rows on, while the rest of the listing arrives:");
  console.log("entries  all rows ms  longest task ms  frames  frame ms: median    p95    max");
  for (const line of loadLines) console.log(line);
  console.log("(longest task: the longest main-thread task over 50 ms from the commit to all rows; 0 when none)");
  for (const line of summary) console.log(line);
} finally {
  await app.close();
}

/**
 * Goes home, then commits `path` in the path bar; answers the times from the
 * commit to the first rows (the row named `first` drawn) and to all rows
 * (`count` entries and ".."), and the longest task over 50 ms in between.
 * With `scroll`, the list scrolls by a few rows a frame from the first rows
 * on (back to the top at its end) until every row is in; `frames` are then
 * the frame times from the first rows to all rows.
 */
async function load(path, first, count, { scroll = false, beforeCommit } = {}) {
  await goTo(home, "..");
  const pathButton = panelOf(page, "left").getByRole("button").nth(1);
  await pathButton.click();
  const field = panelOf(page, "left").getByRole("textbox");
  await field.fill(path);
  const measured = page.evaluate(
    ({ name, count, scroll, rowsPerFrame }) =>
      new Promise((resolve) => {
        let start = 0;
        let first = 0;
        let scrolling = false;
        const frames = [];
        const field = document.activeElement;
        field.addEventListener("keydown", () => (start = performance.now()), { capture: true, once: true });
        const seen = () => document.querySelector(`[role="option"][aria-label="${name}"]`);
        const whole = () => document.querySelector(`[role="option"][aria-setsize="${count}"]`);
        const scrollFrom = (last) => {
          scrolling = true;
          const tick = (now) => {
            if (!scrolling) return;
            frames.push(now - last);
            last = now;
            const list = document.querySelector('[role="listbox"]');
            if (list) {
              const end = list.scrollHeight - list.clientHeight;
              const next = list.scrollTop + rowsPerFrame * 22;
              list.scrollTop = next > end ? 0 : next;
            }
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        };
        const observer = new MutationObserver(() => {
          if (!start) return;
          if (!first && seen()) {
            first = -1;
            requestAnimationFrame((now) => {
              first = performance.now() - start;
              if (scroll) scrollFrom(now);
            });
          }
          if (!whole()) return;
          observer.disconnect();
          requestAnimationFrame(() => {
            const end = performance.now();
            scrolling = false;
            const longest = window.__longTasks
              .filter((task) => task.start + task.duration > start && task.start < end)
              .reduce((most, task) => Math.max(most, task.duration), 0);
            resolve({ first: first > 0 ? first : end - start, all: end - start, longest, frames });
          });
        });
        observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-setsize"] });
      }),
    { name: first, count: count + 1, scroll, rowsPerFrame: LOAD_SCROLL_ROWS },
  );
  await page.waitForTimeout(50);
  await beforeCommit?.();
  await field.press("Enter");
  return measured;
}

/**
 * One more load of `path` under the CPU profiler: writes the profile to
 * PROFILE and prints the functions with the most self time.
 */
async function profileLoad(path, first, count) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  await load(path, first, count);
  const { profile } = await cdp.send("Profiler.stop");
  await cdp.detach();
  mkdirSync(PROFILE, { recursive: true });
  const file = join(PROFILE, `panel-${count}.cpuprofile`);
  writeFileSync(file, JSON.stringify(profile));
  const self = new Map();
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const deltas = profile.timeDeltas;
  for (let i = 0; i < profile.samples.length; i++) {
    const node = byId.get(profile.samples[i]);
    const { functionName, url, lineNumber } = node.callFrame;
    if (functionName === "(idle)" || functionName === "(program)") continue;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i] ?? 0) / 1000);
  }
  console.log(`profile of ${count} entries: ${file}; most self time:`);
  for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${ms.toFixed(1).padStart(8)} ms  ${key}`);
}

/** One more load of `path` traced: prints its main-thread tasks of 16 ms or more. */
async function traceLoad(path, first, count) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const finished = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  const start = () =>
    cdp.send("Tracing.start", {
      categories: "toplevel,devtools.timeline,disabled-by-default-devtools.timeline,v8.execute,blink",
      transferMode: "ReportEvents",
    });
  const times = await load(path, first, count, { beforeCommit: start });
  await cdp.send("Tracing.end");
  await finished;
  await cdp.detach();
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const onMain = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  // The outermost task events only (a task may be recorded under two names).
  const tasks = onMain
    .filter((e) => e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask")
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur)
    .filter((e, i, all) => i === 0 || e.ts >= all[i - 1].ts + all[i - 1].dur);
  const long = tasks.filter((t) => t.dur >= 16000).sort((a, b) => a.ts - b.ts);
  console.log(`trace of ${count} entries (all rows ${times.all.toFixed(0)} ms): ${long.length} main-thread tasks of 16 ms or more`);
  const origin = tasks[0]?.ts ?? 0;
  for (const task of long) {
    const inside = new Map();
    for (const e of onMain) {
      if (e.ts < task.ts || e.ts + (e.dur ?? 0) > task.ts + task.dur || /RunTask|OnHandleReady|MessagePort::Accept/.test(e.name)) continue;
      const name = e.name === "FunctionCall" ? `FunctionCall ${e.args?.data?.functionName ?? ""}` : e.name;
      inside.set(name, Math.max(inside.get(name) ?? 0, (e.dur ?? 0) / 1000));
    }
    const top = [...inside].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, ms]) => `${n} ${ms.toFixed(1)}`);
    console.log(`  +${((task.ts - origin) / 1000).toFixed(0).padStart(5)} ms  ${(task.dur / 1000).toFixed(1).padStart(6)} ms  ${top.join("; ")}`);
  }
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
        const begin = performance.now();
        let last = begin;
        const tick = (now) => {
          deltas.push(now - last);
          last = now;
          if (step > frames) {
            const options = [...list.querySelectorAll('[role="option"]')];
            const lastIndex = Math.max(...options.map((o) => Number(o.dataset.index)));
            const longest = window.__longTasks
              .filter((task) => task.start + task.duration > begin)
              .reduce((most, task) => Math.max(most, task.duration), 0);
            resolve({
              deltas: deltas.slice(1),
              last: options.find((o) => Number(o.dataset.index) === lastIndex)?.getAttribute("aria-label"),
              longest,
            });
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
    longest: result.longest,
  };
}
