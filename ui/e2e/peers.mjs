// The real servers of the integration tests, for the browser tests: started
// by the C++ launcher `quarn_test_peers` (the same fixtures the back-end tests
// use), on loopback, stopped when the test ends.
import { spawn } from "node:child_process";

/**
 * Starts the servers named in `which` ("vsftpd", "ftps", "slowftp", "pacedftp", "burstftp", "fastftp", "sshd",
 * "bunny", "keyring")
 * and answers what the launcher printed: one entry per server (with "error"
 * when it could not start), `env` for the `quarn --serve` child, and `stop()`.
 */
export function startPeers(launcher, which) {
  return new Promise((resolve, reject) => {
    const child = spawn(launcher, which.map((name) => `--${name}`), { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    const timer = setTimeout(() => {
      child.kill("SIGTERM");
      reject(new Error(`the test servers did not start: ${out}`));
    }, 120000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = out.indexOf("\n");
      if (line < 0) return;
      clearTimeout(timer);
      const peers = JSON.parse(out.slice(0, line));
      peers.stop = () =>
        new Promise((done) => {
          if (child.exitCode !== null) return done();
          child.once("exit", () => done());
          // Closing its input stops the launcher, which stops every server.
          child.stdin.end();
          setTimeout(() => child.kill("SIGTERM"), 15000).unref();
        });
      resolve(peers);
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the test servers' launcher ended with ${code}: ${out}`));
    });
  });
}
