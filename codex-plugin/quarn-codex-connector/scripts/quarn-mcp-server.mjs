#!/usr/bin/env node
// Quarn's connector for coding agents: a Model Context Protocol server on
// standard input and output (JSON-RPC 2.0, one message per line) whose tools
// are the routes of the Quarn bridge on 127.0.0.1. Each call reads
// codex_connector.json from Quarn's data folder again, so a bridge restarted
// with a new token or port is followed without restarting this server.
//
// Before it sends the token anywhere, it makes the program on the bridge's
// port prove that it is Quarn's bridge: it sends a fresh random challenge to
// the status route (header x-quarn-challenge, no token), and the bridge
// answers with x-quarn-proof, the hexadecimal HMAC-SHA256 keyed by the token
// of "quarn-bridge-proof:{port}:{challenge}". Another program on the port
// cannot answer it and gets nothing more.
//
// A bridge with no room for a call right now answers 503 with Retry-After:
// the call is made again a few times, after a growing pause.
//
// With --quarn-smoke-test it lists its tools, asks the bridge's status route,
// prints {"toolCount": N, "bridgeOk": true|false} and ends: status 0 when the
// bridge answered, 1 when it did not.
//
// Messages are read as lines of at most 32 MiB; a longer one is answered
// with an error and dropped.
//
// No dependencies beyond Node.js itself.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import process from 'node:process';
import { fileURLToPath } from 'node:url';

const SUPPORTED_PROTOCOL_VERSIONS = ['2025-06-18', '2025-03-26', '2024-11-05'];
const CALL_TIMEOUT_MS = 300_000;
const SMOKE_TIMEOUT_MS = 5_000;
const PROOF_TIMEOUT_MS = 10_000;
const MAX_ANSWER_BYTES = 32 * 1024 * 1024;
const MAX_LINE_BYTES = 32 * 1024 * 1024;
const BUSY_RETRIES = 4;
const BUSY_FIRST_PAUSE_MS = 250;
const BUSY_LONGEST_PAUSE_MS = 4_000;

const here = path.dirname(fileURLToPath(import.meta.url));

function pluginVersion() {
  try {
    const manifest = JSON.parse(readFileSync(path.join(here, '..', '.codex-plugin', 'plugin.json'), 'utf8'));
    if (typeof manifest.version === 'string') return manifest.version;
  } catch {
    // the version is only informative
  }
  return '0.0.0';
}

const text = (description) => ({ type: 'string', description });
const object = (properties, required = []) => ({
  type: 'object',
  properties,
  required,
  additionalProperties: false,
});
const READ_ONLY = { readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false };
const PREPARES = { readOnlyHint: false, destructiveHint: false, idempotentHint: false, openWorldHint: false };

// The bridge routes offered to the agent. The bridge refuses direct changes
// (uploads, deletes, renames ...) outright, so those routes are not offered:
// changes are prepared as plans that the user confirms in Quarn.
const TOOLS = [
  {
    name: 'quarn_get_status',
    description: "Describes the Quarn bridge: where it listens and that it never exposes secrets.",
    inputSchema: object({}),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_get_active_context',
    description:
      'The folders and server open in Quarn right now: the active local folder, the remote folder, the selected hosting and the local roots this connector may read.',
    inputSchema: object({}),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_list_hostings',
    description: 'The saved server profiles (FTP, FTPS, SFTP, Bunny Storage) without any credentials.',
    inputSchema: object({}),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_list_local',
    description: 'Lists a local folder inside the roots open in Quarn.',
    inputSchema: object({ path: text('Absolute local folder path.') }, ['path']),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_list_remote',
    description: 'Lists a remote folder through the connection the user opened in Quarn for that hosting.',
    inputSchema: object(
      { hostingId: text('Id of a saved hosting (see quarn_list_hostings).'), path: text('Remote folder path.') },
      ['hostingId', 'path'],
    ),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_read_text_file_preview',
    description: 'The beginning of a local text file inside the open roots, with secrets masked.',
    inputSchema: object(
      {
        path: text('Absolute local file path.'),
        maxBytes: { type: 'integer', minimum: 0, description: 'Bytes to read (default 80000, at most 131072).' },
      },
      ['path'],
    ),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_compare_paths',
    description: 'Compares the names in a local folder with those in a remote folder: new, remote only and common.',
    inputSchema: object(
      {
        localPath: text('Absolute local folder path.'),
        remotePath: text('Remote folder path.'),
        hostingId: text('Id of a saved hosting.'),
      },
      ['localPath', 'remotePath', 'hostingId'],
    ),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_create_upload_plan',
    description:
      'Prepares (does not run) an upload of a local file or folder to a remote folder. Hand it to the user with quarn_execute_plan.',
    inputSchema: object(
      {
        localPath: text('Absolute local file or folder path.'),
        remotePath: text('Remote destination folder.'),
        hostingId: text('Id of a saved hosting; the hosting selected in Quarn when left out.'),
      },
      ['localPath', 'remotePath'],
    ),
    annotations: PREPARES,
  },
  {
    name: 'quarn_create_sync_plan',
    description:
      'Prepares (does not run) a one-way synchronisation between a local and a remote folder. Hand it to the user with quarn_execute_plan.',
    inputSchema: object(
      {
        localPath: text('Absolute local folder path.'),
        remotePath: text('Remote folder path.'),
        hostingId: text('Id of a saved hosting.'),
        direction: { type: 'string', enum: ['localToRemote', 'remoteToLocal'], description: 'Default localToRemote.' },
        includeDeletes: { type: 'boolean', description: 'Also delete what the source no longer has (default false).' },
      },
      ['localPath', 'remotePath', 'hostingId'],
    ),
    annotations: PREPARES,
  },
  {
    name: 'quarn_execute_plan',
    description:
      'Shows a prepared plan to the user in Quarn. Nothing changes until the user confirms it there.',
    inputSchema: object({ planId: text('Id of a prepared plan.') }, ['planId']),
    annotations: PREPARES,
  },
  {
    name: 'quarn_get_transfer_status',
    description: "Progress of one transfer, or of all recent transfers when no id is given.",
    inputSchema: object({ transferId: text('Id of a transfer.') }),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_cancel_transfer',
    description: 'Asks Quarn to cancel a running transfer.',
    inputSchema: object({ transferId: text('Id of a transfer.') }, ['transferId']),
    annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
  },
  {
    name: 'quarn_get_change_report',
    description: 'A report of what a plan would change, or of what a transfer changed.',
    inputSchema: object({
      plan: { type: 'object', description: 'A plan as returned by a create_*_plan tool.' },
      transferId: text('Id of a transfer.'),
    }),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_analyze_project',
    description: 'Guesses the kind of project in a local folder, its build command, its build output and deploy risks.',
    inputSchema: object({ path: text('Absolute local project folder.') }, ['path']),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_detect_build_output',
    description: 'Finds the usual build output folders (dist, build, .output/public, out, public, target/release) in a local project.',
    inputSchema: object({ path: text('Absolute local project folder.') }, ['path']),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_run_build_command',
    description:
      'Asks the user to run a build command in a local project. Allowed: "npm run build", "pnpm run build", "yarn build", "cargo build --release", "python -m build", "python3 -m build", "composer install --no-dev --optimize-autoloader". It runs only once the user confirms it in Quarn.',
    inputSchema: object(
      { command: text('The build command, for example "npm run build".'), workingDir: text('Absolute local project folder.') },
      ['command', 'workingDir'],
    ),
    annotations: PREPARES,
  },
  {
    name: 'quarn_explain_build_error',
    description: 'Masks secrets in a build log so that it can be shown and discussed.',
    inputSchema: object({ log: text('The build log.') }),
    annotations: READ_ONLY,
  },
  {
    name: 'quarn_scan_for_secrets',
    description: 'Looks for files and lines in a local folder that seem to hold secrets, before anything is uploaded.',
    inputSchema: object({ path: text('Absolute local folder path.') }, ['path']),
    annotations: READ_ONLY,
  },
];
const TOOL_NAMES = new Set(TOOLS.map((tool) => tool.name));

// ---------------------------------------------------------------------------
// The bridge

// Quarn's data folder, as the application itself finds it.
function appDataDir() {
  const home = process.env.HOME || os.homedir();
  if (process.platform === 'darwin') return path.join(home, 'Library', 'Application Support', 'com.quarn.desktop');
  const xdg = process.env.XDG_DATA_HOME;
  const base = xdg && path.isAbsolute(xdg) ? xdg : path.join(home, '.local', 'share');
  return path.join(base, 'com.quarn.desktop');
}

class BridgeError extends Error {}

// Where the bridge listens and its token. The token is only ever sent to the
// loopback address.
function readConnectorConfig() {
  const file = path.join(appDataDir(), 'codex_connector.json');
  let config;
  try {
    config = JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    const reason = error && error.code === 'ENOENT' ? 'it does not exist' : error.message;
    throw new BridgeError(
      `Cannot read the Quarn connector config ${file} (${reason}). Open Quarn, enable the bridge and run Install / repair connector.`,
    );
  }
  const token = config && typeof config.token === 'string' ? config.token.trim() : '';
  let url;
  try {
    url = new URL(config.bridgeUrl);
  } catch {
    url = null;
  }
  if (!url || url.protocol !== 'http:' || !['127.0.0.1', 'localhost'].includes(url.hostname) || !url.port) {
    throw new BridgeError(`The Quarn connector config ${file} does not name a bridge on 127.0.0.1.`);
  }
  if (!token) throw new BridgeError(`The Quarn connector config ${file} holds no token.`);
  return { url: `http://127.0.0.1:${url.port}`, port: Number(url.port), token };
}

// One request to the bridge's port; answers the status, the headers and the
// parsed body.
function bridgeRequest(config, method, route, headers, body, timeoutMs) {
  return new Promise((resolve, reject) => {
    let settled = false;
    const finish = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      fn(value);
    };
    const request = http.request(
      { host: '127.0.0.1', port: config.port, method, path: `/${route}`, agent: false, headers },
      (response) => {
        const chunks = [];
        let size = 0;
        response.on('data', (chunk) => {
          size += chunk.length;
          if (size > MAX_ANSWER_BYTES) {
            request.destroy();
            finish(reject, new BridgeError('The Quarn bridge answered more than the connector accepts.'));
            return;
          }
          chunks.push(chunk);
        });
        response.on('end', () => {
          const raw = Buffer.concat(chunks).toString('utf8');
          let parsed = null;
          try {
            parsed = JSON.parse(raw);
          } catch {
            parsed = null;
          }
          finish(resolve, { status: response.statusCode, headers: response.headers, body: parsed, raw });
        });
        response.on('error', (error) => finish(reject, error));
      },
    );
    const timer = setTimeout(() => {
      request.destroy();
      finish(reject, new BridgeError(`The Quarn bridge did not answer within ${Math.round(timeoutMs / 1000)} seconds.`));
    }, timeoutMs);
    request.on('error', (error) =>
      finish(reject, new BridgeError(`The Quarn bridge at ${config.url} is not reachable (${error.code || error.message}). Is Quarn running with the bridge enabled?`)),
    );
    request.end(body ?? undefined);
  });
}

// bridgeRequest, made again while the bridge answers 503 (busy), at most
// BUSY_RETRIES more times and within the time given: after the pause its
// Retry-After asks for, or a growing one if longer.
async function bridgeRequestRetrying(config, method, route, headers, body, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (let attempt = 0; ; attempt += 1) {
    const answer = await bridgeRequest(config, method, route, headers, body, Math.max(1, deadline - Date.now()));
    if (answer.status !== 503 || attempt >= BUSY_RETRIES) return answer;
    const asked = Number.parseInt(answer.headers['retry-after'] ?? '', 10);
    const backoff = BUSY_FIRST_PAUSE_MS * 2 ** attempt;
    const pause = Math.min(Math.max(Number.isFinite(asked) ? asked * 1000 : 0, backoff), BUSY_LONGEST_PAUSE_MS);
    const jittered = pause + Math.floor(Math.random() * 100);
    if (Date.now() + jittered >= deadline) return answer;
    await new Promise((resolve) => setTimeout(resolve, jittered));
  }
}

// The program on the bridge's port must prove that it knows the token
// before the token is sent to it. Answers the status route's answer.
async function proveBridge(config, timeoutMs) {
  const challenge = randomBytes(24).toString('hex');
  const answer = await bridgeRequestRetrying(
    config,
    'GET',
    'status',
    { 'x-quarn-challenge': challenge },
    null,
    timeoutMs,
  );
  if (answer.status === 503) {
    throw new BridgeError(`The Quarn bridge at ${config.url} is busy (HTTP 503, ${BUSY_RETRIES + 1} tries). Try again shortly.`);
  }
  const expected = createHmac('sha256', config.token)
    .update(`quarn-bridge-proof:${config.port}:${challenge}`)
    .digest();
  const given = answer.headers['x-quarn-proof'];
  const proof = typeof given === 'string' && /^[0-9a-f]{64}$/.test(given) ? Buffer.from(given, 'hex') : null;
  if (!proof || !timingSafeEqual(proof, expected)) {
    throw new BridgeError(
      `The program listening on 127.0.0.1:${config.port} did not prove that it is Quarn's bridge, so the connector sent it nothing. ` +
        'Another program may hold the port: see the Codex bridge in Quarn\'s settings, or run Install / repair connector.',
    );
  }
  return answer;
}

// POSTs the arguments to a route once the bridge has proved itself; answers
// the status and the parsed body.
async function callBridge(config, route, args, timeoutMs) {
  await proveBridge(config, Math.min(timeoutMs, PROOF_TIMEOUT_MS));
  const body = Buffer.from(JSON.stringify(args ?? {}), 'utf8');
  const headers = { 'content-type': 'application/json', 'content-length': body.length, 'x-quarn-token': config.token };
  return bridgeRequestRetrying(config, 'POST', route, headers, body, timeoutMs);
}

async function callTool(params) {
  const name = params && params.name;
  if (typeof name !== 'string' || !TOOL_NAMES.has(name)) {
    throw new RpcError(-32602, `Unknown tool: ${typeof name === 'string' ? name : String(name)}`);
  }
  const args = params.arguments ?? {};
  if (typeof args !== 'object' || Array.isArray(args)) {
    throw new RpcError(-32602, 'Tool arguments must be an object.');
  }
  let answer;
  try {
    answer = await callBridge(readConnectorConfig(), name, args, CALL_TIMEOUT_MS);
  } catch (error) {
    return { content: [{ type: 'text', text: error.message }], isError: true };
  }
  if (answer.status === 200) {
    const shown = answer.body === null ? answer.raw : JSON.stringify(answer.body, null, 2);
    return { content: [{ type: 'text', text: shown }], isError: false };
  }
  const reason =
    answer.body && typeof answer.body.error === 'string' ? answer.body.error : answer.raw || `HTTP ${answer.status}`;
  const hint = answer.status === 401 ? ' The bridge token changed: run Install / repair connector in Quarn.' : '';
  return { content: [{ type: 'text', text: `${reason}${hint}` }], isError: true };
}

// ---------------------------------------------------------------------------
// JSON-RPC

class RpcError extends Error {
  constructor(code, message) {
    super(message);
    this.code = code;
  }
}

const INSTRUCTIONS =
  'Quarn is a file manager with FTP, SFTP and Bunny Storage connections. These tools inspect what is open in Quarn ' +
  'and prepare uploads, syncs and builds; nothing changes a file until the user confirms it in Quarn.';

function initialize(params) {
  const wanted = params && params.protocolVersion;
  return {
    protocolVersion: SUPPORTED_PROTOCOL_VERSIONS.includes(wanted) ? wanted : SUPPORTED_PROTOCOL_VERSIONS[0],
    capabilities: { tools: { listChanged: false } },
    serverInfo: { name: 'quarn', title: 'Quarn', version: pluginVersion() },
    instructions: INSTRUCTIONS,
  };
}

async function runMethod(method, params) {
  switch (method) {
    case 'initialize':
      return initialize(params);
    case 'ping':
      return {};
    case 'tools/list':
      return { tools: TOOLS };
    case 'tools/call':
      return callTool(params);
    default:
      throw new RpcError(-32601, `Method not found: ${method}`);
  }
}

const validId = (id) => typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id));

// One request, notification or response object; answers the reply or null.
async function handleOne(message) {
  if (!message || typeof message !== 'object' || Array.isArray(message)) {
    return { jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Invalid Request' } };
  }
  const hasId = Object.prototype.hasOwnProperty.call(message, 'id');
  if (typeof message.method !== 'string') {
    // A client's answer to a request of ours: this server sends none.
    if (hasId && ('result' in message || 'error' in message)) return null;
    return { jsonrpc: '2.0', id: hasId && validId(message.id) ? message.id : null, error: { code: -32600, message: 'Invalid Request' } };
  }
  if (!hasId) return null; // notifications need no answer
  if (message.jsonrpc !== '2.0' || !validId(message.id)) {
    return { jsonrpc: '2.0', id: validId(message.id) ? message.id : null, error: { code: -32600, message: 'Invalid Request' } };
  }
  try {
    return { jsonrpc: '2.0', id: message.id, result: await runMethod(message.method, message.params) };
  } catch (error) {
    const code = error instanceof RpcError ? error.code : -32603;
    return { jsonrpc: '2.0', id: message.id, error: { code, message: error.message } };
  }
}

async function handleLine(line, send) {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    send({ jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } });
    return;
  }
  if (Array.isArray(message)) {
    if (message.length === 0) {
      send({ jsonrpc: '2.0', id: null, error: { code: -32600, message: 'Invalid Request' } });
      return;
    }
    const replies = (await Promise.all(message.map(handleOne))).filter((reply) => reply !== null);
    if (replies.length > 0) send(replies);
    return;
  }
  const reply = await handleOne(message);
  if (reply !== null) send(reply);
}

// Splits standard input into lines without ever looking at a byte twice; a
// line longer than MAX_LINE_BYTES is dropped as it arrives and answered with
// an error once it ends.
function serve() {
  const send = (reply) => {
    process.stdout.write(`${JSON.stringify(reply)}\n`);
  };
  process.stdout.on('error', () => process.exit(0)); // the client went away
  let parts = [];
  let size = 0;
  let tooLong = false;
  const take = (part) => {
    if (tooLong || part.length === 0) return;
    if (size + part.length > MAX_LINE_BYTES) {
      tooLong = true;
      parts = [];
      size = 0;
      return;
    }
    parts.push(part);
    size += part.length;
  };
  const endLine = () => {
    if (tooLong) {
      tooLong = false;
      send({
        jsonrpc: '2.0',
        id: null,
        error: { code: -32600, message: `Invalid Request: a message may hold at most ${MAX_LINE_BYTES} bytes.` },
      });
      return;
    }
    const line = Buffer.concat(parts, size).toString('utf8').replace(/\r$/, '');
    parts = [];
    size = 0;
    if (line.trim() !== '') handleLine(line, send);
  };
  process.stdin.on('data', (chunk) => {
    let start = 0;
    for (let end = chunk.indexOf(10, start); end >= 0; end = chunk.indexOf(10, start)) {
      take(chunk.subarray(start, end));
      endLine();
      start = end + 1;
    }
    take(chunk.subarray(start));
  });
  process.stdin.on('end', () => {
    if (size > 0 || tooLong) endLine();
  });
}

// ---------------------------------------------------------------------------
// Smoke test

async function smokeTest() {
  const listed = await handleOne({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
  const toolCount = listed.result.tools.length;
  let answered = false;
  let bridgeOk = false;
  let problem = '';
  try {
    const config = readConnectorConfig();
    const status = await proveBridge(config, SMOKE_TIMEOUT_MS);
    answered = true;
    if (status.status !== 200 || !status.body || status.body.ok !== true) {
      problem = `The Quarn bridge's status route answered HTTP ${status.status}.`;
    } else {
      // The status route takes no token; check it on one that does.
      const context = await callBridge(config, 'quarn_get_active_context', {}, SMOKE_TIMEOUT_MS);
      bridgeOk = context.status === 200;
      if (!bridgeOk) problem = `The Quarn bridge refused the connector's token (HTTP ${context.status}).`;
    }
  } catch (error) {
    problem = error.message;
  }
  process.stdout.write(`${JSON.stringify({ toolCount, bridgeOk })}\n`);
  if (problem) process.stderr.write(`${problem}\n`);
  process.exitCode = answered ? 0 : 1;
}

if (process.argv.slice(2).includes('--quarn-smoke-test')) {
  smokeTest();
} else {
  serve();
}
