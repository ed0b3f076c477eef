import { useCallback, useEffect, useRef, useState } from "react";

import { errorText, updaterCheck, updaterGetStatus, updaterInstallPending, useBackendEvent } from "@/api";

import { applyInstallEvent, initialUpdater, type UpdaterSnapshot } from "./model";

export interface Updater extends UpdaterSnapshot {
  checkForUpdates: () => Promise<void>;
  installUpdate: () => Promise<void>;
}

/**
 * The application's self-update: the back end's updater status read once, a
 * check, the install of what the check found, and the download followed
 * through the install events for as long as the caller lives.
 */
export function useUpdater(): Updater {
  const [snapshot, setSnapshot] = useState<UpdaterSnapshot>(initialUpdater);
  // Events reach the page on another channel than command answers, so those
  // of a failed install can come after its failure; they must not turn the
  // error back into a download that never ends.
  const installFailed = useRef(false);

  useEffect(() => {
    let live = true;
    updaterGetStatus().then(
      (status) => live && setSnapshot((s) => ({ ...s, status })),
      (failure: unknown) => live && setSnapshot((s) => ({ ...s, error: errorText(failure), state: "error" })),
    );
    return () => {
      live = false;
    };
  }, []);

  useBackendEvent("updater-install-event", (event) => {
    if (!installFailed.current) setSnapshot((s) => applyInstallEvent(s, event));
  });

  const checkForUpdates = useCallback(async () => {
    installFailed.current = false;
    setSnapshot((s) => ({ ...s, error: null, state: "checking", downloadedBytes: 0, contentLength: null }));
    try {
      const found = await updaterCheck();
      setSnapshot((s) => ({ ...s, availableUpdate: found ?? null, state: found ? "available" : "no-update" }));
    } catch (failure) {
      setSnapshot((s) => ({ ...s, availableUpdate: null, error: errorText(failure), state: "error" }));
    }
  }, []);

  const installUpdate = useCallback(async () => {
    installFailed.current = false;
    setSnapshot((s) => ({ ...s, error: null, state: "installing" }));
    try {
      await updaterInstallPending();
    } catch (failure) {
      installFailed.current = true;
      setSnapshot((s) => ({ ...s, error: errorText(failure), state: "error" }));
    }
  }, []);

  return { ...snapshot, checkForUpdates, installUpdate };
}
