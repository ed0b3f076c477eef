import { documentLanguage, localeMessages } from "@/i18n";
import { confirmDialog, invoke } from "@/shell";

/** The back end's answer for an SSH host key it does not know yet. */
const UNKNOWN_HOST_KEY = /^QUARN_SSH_UNKNOWN (SHA256:[A-Za-z0-9+/]{43})$/;

/** The commands that may meet an unknown SSH host key. */
export type HostTrustCommand = "sftp_connect" | "sftp_test_connection";

export interface HostTrustArgs {
  host: string;
  port: number;
  [key: string]: unknown;
}

/** The text of a failure: a back-end error text as it is, an error object's message. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The fingerprint in an unknown-host answer, or null for any other text. */
export function unknownHostFingerprint(text: string): string | null {
  return UNKNOWN_HOST_KEY.exec(text)?.[1] ?? null;
}

/**
 * Runs an SFTP connect or connection test; when the server's host key is
 * unknown, asks the user to trust it (in the document's language) and, once
 * trusted, repeats the call exactly once with `approvedFingerprint`.
 * A declined prompt rejects with an error whose message is the
 * `transferStatus.trustDeclined` text; any other failure passes unchanged.
 */
export async function invokeWithHostTrust<T = null>(command: HostTrustCommand, args: HostTrustArgs): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    const fingerprint = unknownHostFingerprint(errorText(error));
    if (fingerprint === null) throw error;
    const messages = localeMessages[documentLanguage()];
    const message = `${messages.transferStatus.trustHost}\n\n${args.host}:${args.port}\n${fingerprint}`;
    const trusted = await confirmDialog(message, {
      title: "SFTP",
      kind: "warning",
      okLabel: messages.common.continue,
      cancelLabel: messages.common.cancel,
    });
    if (!trusted) throw new Error(messages.transferStatus.trustDeclined, { cause: error });
    return invoke<T>(command, { ...args, approvedFingerprint: fingerprint });
  }
}
