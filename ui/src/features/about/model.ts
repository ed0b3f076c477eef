import type { AvailableUpdate, InstallEvent, UpdaterStatus } from "@/api";

/** The interface's own version, shown until the back end has said its own. */
export const BUILT_IN_VERSION = "1.0.7";

export type UpdaterState = "idle" | "checking" | "available" | "no-update" | "installing" | "error";

/** What `useUpdater` keeps. */
export interface UpdaterSnapshot {
  status: UpdaterStatus | null;
  availableUpdate: AvailableUpdate | null;
  state: UpdaterState;
  error: string | null;
  downloadedBytes: number;
  contentLength: number | null;
}

export const initialUpdater: UpdaterSnapshot = {
  status: null,
  availableUpdate: null,
  state: "idle",
  error: null,
  downloadedBytes: 0,
  contentLength: null,
};

/** The updater after one install event. */
export function applyInstallEvent(current: UpdaterSnapshot, event: InstallEvent): UpdaterSnapshot {
  switch (event.event) {
    case "started": {
      const total = event.data?.contentLength;
      return {
        ...current,
        downloadedBytes: 0,
        contentLength: typeof total === "number" ? total : null,
        state: "installing",
      };
    }
    case "progress": {
      const chunk = event.data?.chunkLength;
      return typeof chunk === "number" && chunk > 0 ? { ...current, downloadedBytes: current.downloadedBytes + chunk } : current;
    }
    case "finished":
      return { ...current, state: "installing" };
    default:
      return current;
  }
}

/** The download's share in whole percent, never above 100. */
export function installPercent(downloadedBytes: number, contentLength: number): number {
  return Math.min(100, Math.round((downloadedBytes / contentLength) * 100));
}

export type StatusTone = "success" | "primary" | "destructive" | "muted";

export interface UpdateStatusText {
  key: string;
  values?: Record<string, string | number>;
  icon: "spinner" | "check" | null;
  tone: StatusTone;
}

/** The updates box's status text, its icon and its colour; the first rule that holds decides. */
export function updateStatusText(u: UpdaterSnapshot): UpdateStatusText {
  const tone: StatusTone =
    u.state === "no-update" ? "success" : u.state === "available" ? "primary" : u.error !== null ? "destructive" : "muted";
  const text = (key: string, values?: Record<string, string | number>, icon: UpdateStatusText["icon"] = null) => ({
    key,
    values,
    icon,
    tone,
  });
  if (!u.status) return text("common.loading");
  if (!u.status.configured) return text("about.updatesNotConfigured");
  if (u.state === "checking") return text("about.checking", undefined, "spinner");
  if (u.state === "no-update") return text("about.latest", undefined, "check");
  if (u.state === "available" && u.availableUpdate) return text("about.updateAvailable", { version: u.availableUpdate.version });
  if (u.state === "installing") {
    return u.contentLength !== null && u.contentLength > 0
      ? text("about.installing", { percent: installPercent(u.downloadedBytes, u.contentLength) })
      : text("common.loading");
  }
  return text(u.error !== null ? "about.updateError" : "about.notChecked");
}

/** The version in the header: the back end's, else the built-in one. */
export function shownVersion(u: UpdaterSnapshot): string {
  return u.status?.currentVersion ?? BUILT_IN_VERSION;
}

/** Check is off while a check or an install runs, and in a build that has no update feed or key. */
export const canCheck = (u: UpdaterSnapshot) =>
  u.state !== "checking" && u.state !== "installing" && u.status?.configured !== false;

/** The failure's own words, shown under "Update error" so the user learns why. */
export function updateErrorReason(u: UpdaterSnapshot): string | null {
  return u.state === "error" && u.error ? u.error : null;
}
export const canInstall = (u: UpdaterSnapshot) => u.state === "available" && u.availableUpdate !== null;
