// Shared by the browser tests: a `quarn --serve` child and headless chromium.
import { spawn } from "node:child_process";

import { chromium } from "playwright-core";

/** Starts `quarn --serve` with `env` added; answers the child and the address it prints. */
export function startServer(quarn, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(quarn, ["--serve"], {
      env: { ...process.env, ...env },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address from quarn --serve: ${out}`)), 15000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /QUARN_SERVE (\S+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[1] });
      }
    });
    child.on("exit", (code) => reject(new Error(`quarn --serve ended with ${code}: ${out}`)));
  });
}

/** Debian's chromium, headless, with a profile folder of its own. */
export function launchBrowser(profileDir) {
  return chromium.launchPersistentContext(profileDir, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
}
