import { useEffect, useRef } from "react";

import { listen, type UnlistenFn } from "@/shell";

import type {
  CodexBuildPending,
  CodexPlanPending,
  ContextMenuActionPayload,
  DeleteProgress,
  InstallEvent,
  MoveRemovalProgress,
  TransferProgress,
} from "./types";

/** The back-end events the interface subscribes to, with their payloads. */
export interface BackendEventPayloads {
  "transfer-progress": TransferProgress;
  "delete-progress": DeleteProgress;
  "move-removal-progress": MoveRemovalProgress;
  "updater-install-event": InstallEvent;
  "quarn-context-menu-action": ContextMenuActionPayload;
  "quarn-codex-plan-pending": CodexPlanPending;
  "quarn-codex-build-pending": CodexBuildPending;
}

export type BackendEvent = keyof BackendEventPayloads;

export const backendEvents: readonly BackendEvent[] = [
  "transfer-progress",
  "delete-progress",
  "move-removal-progress",
  "updater-install-event",
  "quarn-context-menu-action",
  "quarn-codex-plan-pending",
  "quarn-codex-build-pending",
];

/** Subscribes to a back-end event; the handler gets the payload. Resolves with the unsubscribe function. */
export function subscribe<E extends BackendEvent>(
  event: E,
  handler: (payload: BackendEventPayloads[E]) => void,
): Promise<UnlistenFn> {
  return listen<BackendEventPayloads[E]>(event, ({ payload }) => handler(payload));
}

export const onTransferProgress = (handler: (payload: TransferProgress) => void) =>
  subscribe("transfer-progress", handler);

export const onDeleteProgress = (handler: (payload: DeleteProgress) => void) => subscribe("delete-progress", handler);

export const onUpdaterInstallEvent = (handler: (payload: InstallEvent) => void) =>
  subscribe("updater-install-event", handler);

export const onContextMenuAction = (handler: (payload: ContextMenuActionPayload) => void) =>
  subscribe("quarn-context-menu-action", handler);

export const onCodexPlanPending = (handler: (payload: CodexPlanPending) => void) =>
  subscribe("quarn-codex-plan-pending", handler);

export const onCodexBuildPending = (handler: (payload: CodexBuildPending) => void) =>
  subscribe("quarn-codex-build-pending", handler);

/**
 * Keeps a subscription while the calling component is shown (and `enabled`):
 * made when it appears, ended when it goes away; a subscription confirmed
 * after the component went away is ended at once. The latest handler is
 * always the one called.
 */
export function useBackendEvent<E extends BackendEvent>(
  event: E,
  handler: (payload: BackendEventPayloads[E]) => void,
  enabled = true,
): void {
  const latest = useRef(handler);
  latest.current = handler;

  useEffect(() => {
    if (!enabled) return undefined;
    let live = true;
    let stop: UnlistenFn | undefined;
    subscribe(event, (payload) => {
      if (live) latest.current(payload);
    }).then(
      (unlisten) => {
        if (live) stop = unlisten;
        else unlisten();
      },
      (error: unknown) => console.error(`Could not subscribe to ${event}:`, error),
    );
    return () => {
      live = false;
      stop?.();
    };
  }, [event, enabled]);
}
