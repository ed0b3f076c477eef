import { useEffect } from "react";

import { codexUpdateActiveContext } from "@/api";
import type { PanelDescriptor } from "@/features/panels";

/** A side's local folder as the agent sees it: a local folder side with a path; else null. */
const localFolderOf = (side: Pick<PanelDescriptor, "mode" | "isArchiveView" | "path">) =>
  side.mode === "local" && !side.isArchiveView && side.path !== "" ? side.path : null;

export interface CodexActiveContextInput {
  active: PanelDescriptor;
  left: PanelDescriptor;
  right: PanelDescriptor;
  activeHostingId: string | null;
  /** The server panel's folder. */
  remotePath: string;
}

/** The agent's view of the panels, sent again whenever what it reports changes. */
export function useCodexActiveContext({ active, left, right, activeHostingId, remotePath }: CodexActiveContextInput): void {
  const activeLocalPath = localFolderOf(active);
  const localRoots = [left, right]
    .map(localFolderOf)
    .filter((path): path is string => path !== null)
    .join("\n");
  useEffect(() => {
    codexUpdateActiveContext({
      activeLocalPath,
      activeRemotePath: remotePath,
      activeHostingId,
      localRoots: localRoots === "" ? [] : localRoots.split("\n"),
    }).catch(() => undefined);
  }, [activeLocalPath, remotePath, activeHostingId, localRoots]);
}
