// The agent's side of the browser tests: the page host's commands called
// directly, and the bridge's tools called as the coding agent does.
import assert from "node:assert/strict";
import { createServer } from "node:net";

/** A loopback port nothing listens on now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** A command of the page's host at `url` (its printed address, with the token); its value, or the error thrown. */
export async function invokeHost(url, cmd, args) {
  const { origin, searchParams } = new URL(url);
  const reply = await fetch(`${origin}/ipc/invoke`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-quarn-ipc-token": searchParams.get("token") },
    body: JSON.stringify({ cmd, args }),
  });
  const answer = await reply.json();
  if (!answer.ok) throw new Error(answer.error);
  return answer.value;
}

/** A tool of the bridge listening on `port` with `token`, as the agent calls it; its answer, which must be 200. */
export async function askBridge({ port, token }, tool, body) {
  const reply = await fetch(`http://127.0.0.1:${port}/${tool}`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-quarn-token": token },
    body: JSON.stringify(body),
  });
  const text = await reply.text();
  assert.equal(reply.status, 200, text);
  return JSON.parse(text);
}
