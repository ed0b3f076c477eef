/** What the drive selector shows: its label, the current volume and free-space texts. */
import type { HostingConfig, VolumeInfo } from "@/api";

export type PanelMode = "local" | "remote";

/**
 * A path as volumes are matched: a path inside an archive ("…/a.zip!/docs")
 * counts as the archive itself, trailing "/" go, and nothing left is "/".
 */
export function normalizeVolumePath(path: string): string {
  const cut = path.indexOf("!/");
  const outer = cut < 0 ? path : path.slice(0, cut);
  const trimmed = outer.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

function contains(volumePath: string, path: string): boolean {
  if (volumePath === "/") return path.startsWith("/");
  return path === volumePath || path.startsWith(`${volumePath}/`);
}

/** The volume that holds the path: of those that contain it, the one with the longest path. */
export function currentVolume<V extends Pick<VolumeInfo, "path">>(volumes: readonly V[], path: string): V | null {
  const target = normalizeVolumePath(path);
  let best: V | null = null;
  let bestLength = -1;
  for (const volume of volumes) {
    const own = normalizeVolumePath(volume.path);
    if (contains(own, target) && own.length > bestLength) {
      best = volume;
      bestLength = own.length;
    }
  }
  return best;
}

/** "1.5 GB" from a GiB up, else whole "MB"; 0 gives the empty text. */
export function formatFreeSize(bytes: number): string {
  if (bytes === 0) return "";
  const gib = bytes / 1024 ** 3;
  if (gib >= 1) return `${gib.toFixed(1)} GB`;
  return `${Math.round(bytes / 1024 ** 2)} MB`;
}

/** The selector button's label: the hosting and its protocol, else the last folder name of the path. */
export function selectorLabel(mode: PanelMode, activeHost: HostingConfig | null, path: string): string {
  if (mode === "remote" && activeHost) return `${activeHost.name} (${activeHost.protocol.toUpperCase()})`;
  const parts = path.split("/").filter((part) => part !== "");
  return parts.at(-1) ?? "/";
}

/** A cloud folder is marked for every path that begins with its own, as plain text. */
export function cloudFolderIsCurrent(folderPath: string, path: string): boolean {
  return path.startsWith(folderPath);
}

/** The quick-access folders below the home folder; none while the home folder is unknown. */
export function quickAccessPaths(home: string): { key: "home" | "desktop" | "downloads"; path: string }[] {
  if (home === "") return [];
  return [
    { key: "home", path: home },
    { key: "desktop", path: `${home}/Desktop` },
    { key: "downloads", path: `${home}/Downloads` },
  ];
}
