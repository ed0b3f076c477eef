/** Small helpers that every screen shares. */

export { mergeClassNames } from "@/lib/utils";

/** What `newUuid` needs of the platform's crypto facility. */
export interface RandomSource {
  randomUUID?: () => string;
  getRandomValues<T extends ArrayBufferView>(array: T): T;
}

/**
 * A random UUID version 4, lower-case with hyphens: the platform's own
 * generator when it has one, else built from 16 cryptographically random bytes.
 */
export function newUuid(source: RandomSource = globalThis.crypto): string {
  if (typeof source.randomUUID === "function") return source.randomUUID();
  const bytes = source.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The path of `name` inside `folder` ("/" separated; the root or an empty folder gives "/name"). */
export function joinPath(folder: string, name: string): string {
  const child = name.replace(/^\/+/, "");
  if (folder === "" || folder === "/") return `/${child}`;
  return `${folder.replace(/\/+$/, "")}/${child}`;
}

export const SINGLE_NAME_ERROR = "Name must be a single file or folder name.";

/** The trimmed text when it is one file or folder name; throws otherwise. */
export function requireSingleName(text: string): string {
  const name = text.trim();
  if (name === "" || name === "." || name === ".." || /[/\\\0]/.test(name)) {
    throw new Error(SINGLE_NAME_ERROR);
  }
  return name;
}
