/**
 * The decisions behind saved servers that need no page: default ports, the
 * hosting dialog's form and the profile it saves or tests, status labels,
 * and the joining of operations that are already running for a hosting.
 */
import { BUNNY_STORAGE_MAIN_ENDPOINT, type HostingProfile, type HostingConfig, type Protocol } from "@/api";
import type { PanelMenuLabels } from "@/i18n";

export type HostingStatus = "connecting" | "connected" | "error" | "disconnected";

/** The dialog's protocol buttons, in the order shown, with their labels. */
export const PROTOCOL_CHOICES: readonly { protocol: Protocol; label: string }[] = [
  { protocol: "ftp", label: "FTP" },
  { protocol: "ftps", label: "FTPS" },
  { protocol: "sftp", label: "SFTP" },
  { protocol: "bunnyStorage", label: "Bunny Storage" },
];

/** The protocol as the drive selector and tabs print it: its id in capitals. */
export function protocolCaption(protocol: Protocol): string {
  return protocol.toUpperCase();
}

export function defaultPort(protocol: Protocol): number {
  switch (protocol) {
    case "sftp":
      return 22;
    case "bunnyStorage":
      return 443;
    default:
      return 21;
  }
}

/**
 * The port a text names: its leading decimal digits, or the protocol's
 * default when it starts with none or they read 0. A value beyond 16 bits is
 * passed on for the back end to refuse.
 */
export function portFromText(text: string, protocol: Protocol): number {
  const digits = /^\s*\+?(\d+)/.exec(text)?.[1];
  const value = digits === undefined ? 0 : Number(digits);
  return value > 0 ? value : defaultPort(protocol);
}

/** What the hosting dialog holds while the user types; every field a text but the switch. */
export interface HostingForm {
  name: string;
  host: string;
  port: string;
  username: string;
  /** Never filled from a saved profile. */
  password: string;
  protocol: Protocol;
  useTls: boolean;
  sshKeyPath: string;
  storageZoneName: string;
  pullZoneUrl: string;
}

/** The form for a new profile, or the saved values of one being edited (never its password). */
export function initialForm(editing: HostingConfig | null): HostingForm {
  if (!editing) {
    return {
      name: "",
      host: "",
      port: "21",
      username: "",
      password: "",
      protocol: "ftp",
      useTls: false,
      sshKeyPath: "",
      storageZoneName: "",
      pullZoneUrl: "",
    };
  }
  return {
    name: editing.name,
    host: editing.host,
    port: String(editing.port),
    username: editing.username,
    password: "",
    protocol: editing.protocol === "ftp" && editing.useTls === true ? "ftps" : editing.protocol,
    useTls: editing.useTls === true,
    sshKeyPath: editing.sshKeyPath ?? "",
    storageZoneName: editing.storageZoneName || editing.username,
    pullZoneUrl: editing.pullZoneUrl ?? "",
  };
}

/**
 * Choosing a protocol button (also the chosen one): the port becomes that
 * protocol's default, and Bunny Storage fills an empty host with its main
 * endpoint. Everything else typed stays for a switch back.
 */
export function chooseProtocol(form: HostingForm, protocol: Protocol): HostingForm {
  return {
    ...form,
    protocol,
    port: String(defaultPort(protocol)),
    host: protocol === "bunnyStorage" && form.host === "" ? BUNNY_STORAGE_MAIN_ENDPOINT : form.host,
  };
}

/** Save needs a name and the fields a login needs; an edited Bunny Storage profile keeps its stored key. */
export function canSave(form: HostingForm, editing: boolean): boolean {
  if (form.protocol === "bunnyStorage") {
    return form.name !== "" && form.storageZoneName !== "" && (editing || form.password !== "");
  }
  return form.name !== "" && form.host !== "" && form.username !== "";
}

/** Test needs what a login needs; the name does not matter. */
export function canTest(form: HostingForm): boolean {
  if (form.protocol === "bunnyStorage") return form.storageZoneName !== "" && form.password !== "";
  return form.host !== "" && form.username !== "";
}

function ftpTls(form: HostingForm): boolean {
  return form.protocol === "ftps" || (form.protocol === "ftp" && form.useTls);
}

/**
 * The profile that Save stores: nothing trimmed or checked here (the back end
 * refuses what it cannot keep). `useTls` is always a boolean: false for the
 * protocols that do not use it. The password travels as typed; an empty one
 * keeps the stored secret.
 */
export function buildHostingConfig(form: HostingForm, id: string): HostingConfig {
  if (form.protocol === "bunnyStorage") {
    return {
      id,
      name: form.name,
      host: form.host === "" ? BUNNY_STORAGE_MAIN_ENDPOINT : form.host,
      port: 443,
      username: form.storageZoneName,
      password: form.password,
      protocol: "bunnyStorage",
      useTls: false,
      sshKeyPath: null,
      storageZoneName: form.storageZoneName,
      pullZoneUrl: form.pullZoneUrl === "" ? null : form.pullZoneUrl,
    };
  }
  return {
    id,
    name: form.name,
    host: form.host,
    port: portFromText(form.port, form.protocol),
    username: form.username,
    password: form.password,
    protocol: form.protocol,
    useTls: ftpTls(form),
    sshKeyPath: form.protocol === "sftp" && form.sshKeyPath !== "" ? form.sshKeyPath : null,
    storageZoneName: null,
    pullZoneUrl: null,
  };
}

/** What a connection test sends: exactly what is typed, the password included. */
export function testProfile(form: HostingForm): HostingProfile {
  return {
    host: form.host,
    port: portFromText(form.port, form.protocol),
    username: form.username,
    password: form.password,
    protocol: form.protocol,
    useTls: ftpTls(form),
    sshKeyPath: form.sshKeyPath === "" ? null : form.sshKeyPath,
    storageZoneName: form.storageZoneName,
  };
}

/** The side-dictionary entry that names a status. */
export function statusLabelKey(
  status: HostingStatus | undefined,
): keyof Pick<PanelMenuLabels, "connected" | "connecting" | "connectionError" | "disconnected"> {
  switch (status) {
    case "connected":
      return "connected";
    case "connecting":
      return "connecting";
    case "error":
      return "connectionError";
    default:
      return "disconnected";
  }
}

/**
 * Whether a failure says that the connection itself is gone (closed, reset,
 * silent past its time-out, no session), not that the server refused one
 * request: FTP's socket and time-out texts and its closing reply 421, SSH's
 * session failures, the HTTP client's connection failures, and a session
 * the back end no longer holds.
 */
export function connectionLost(text: string): boolean {
  return (
    /\bNot connected$/.test(text) ||
    text.includes("Connection error: ") ||
    / did not answer within \d+ seconds/.test(text) ||
    text.includes("Invalid response: [421]") ||
    /\[Session\(-\d+\)\]/.test(text) ||
    /Couldn't connect to server|Failure when receiving data|Failed sending data|Send failure|Timeout was reached|Connection reset by peer/.test(text)
  );
}

/** How the interface shows a failure: a back-end text as it is, its own errors as "Error: …". */
export function failureText(error: unknown): string {
  return String(error);
}

/**
 * At most one operation per key at a time: asking while one runs joins it
 * (the same promise); the entry leaves when the operation settles, however
 * it ends.
 */
export class InFlight<T> {
  private readonly running = new Map<string, Promise<T>>();

  get(key: string): Promise<T> | undefined {
    return this.running.get(key);
  }

  run(key: string, start: () => Promise<T>): Promise<T> {
    const existing = this.running.get(key);
    if (existing) return existing;
    let started: Promise<T>;
    try {
      started = start();
    } catch (error) {
      started = Promise.reject(error);
    }
    const tracked = started.finally(() => {
      if (this.running.get(key) === tracked) this.running.delete(key);
    });
    this.running.set(key, tracked);
    return tracked;
  }
}

/** Waits for a promise and ignores how it ended. */
export async function settled(promise: Promise<unknown> | undefined): Promise<void> {
  if (!promise) return;
  try {
    await promise;
  } catch {
    // The outcome belongs to whoever started it.
  }
}
