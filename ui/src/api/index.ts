/**
 * The one module through which screens reach the back end and the shell:
 * command bindings, host-key trust, event subscriptions, the default
 * transfer options, the temporary transfer folder and the shell facilities.
 */
export * from "./commands";
export * from "./events";
export { isPlainAscii, useLookalikes } from "./lookalikes";
export { desktopFailureText } from "./desktopErrors";
export { errorText, type HostTrustArgs, type HostTrustCommand, invokeWithHostTrust, unknownHostFingerprint } from "./hostTrust";
export * from "./transfer";
export type * from "./types";
export {
  type ConfirmOptions,
  confirmDialog,
  type DialogFilter,
  isInsideShell,
  type OpenDialogOptions,
  type OpenDialogResult,
  openDialog,
  type UnlistenFn,
} from "@/shell";
