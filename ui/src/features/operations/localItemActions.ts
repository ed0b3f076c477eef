/**
 * The actions on local items that leave the panels: the application's file
 * clipboard (copy files, paste files) and opening an item with the desktop
 * (the file manager, VS Code, the default application, a chosen one).
 */
import { archiveExtract, desktopFailureText, type FileItem, fsIsDir, type LocalOpenAction, openDialog, uiOpenLocalItem } from "@/api";
import type { ActionTable } from "@/app/actions";
import { toast } from "@/components/ui/toast";
import {
  type ClipboardElement,
  pasteSteps,
  readFileClipboardForPaste,
  writeFileClipboard,
} from "@/features/context-menu";
import { type PanelDescriptor, type Side, targetNames } from "@/features/panels";
import { documentLanguage } from "@/i18n";
import { joinPath } from "@/lib/helpers";

import { copyOneItem } from "./copyItems";

/** Where the "Choose application…" picker starts, and what it offers: the desktop's application entries. */
export const APPLICATION_PICKER = {
  defaultPath: "/usr/share/applications",
  filters: [{ name: "Applications", extensions: ["desktop"] }],
};

/** The clipboard elements for the target names of a local side, in selection order. */
export function clipboardElementsFor(
  side: Pick<PanelDescriptor, "path" | "files" | "isArchiveView" | "archivePath" | "archiveInnerPath">,
  names: readonly string[],
): ClipboardElement[] {
  return names.map((name) => {
    const item = side.files.find((f) => f.name === name);
    if (side.isArchiveView && side.archivePath !== null && item?.entryPath !== undefined) {
      return {
        archivePath: side.archivePath,
        entryPath: item.entryPath,
        name: item.name,
        isDirectory: item.isDirectory,
        stripPrefix: side.archiveInnerPath ?? "",
      };
    }
    return { path: joinPath(side.path, name), isDirectory: item?.isDirectory ?? false };
  });
}

export interface PasteTexts {
  localPanelOnly: string;
  archiveReadOnly: string;
}

/**
 * Pastes the stored clipboard into the side's folder: copies first, then one
 * extraction per archive group, then the side is listed again. The first
 * failure stops the paste (what was done stays) and is thrown.
 */
export async function pasteFiles(side: PanelDescriptor, texts: PasteTexts): Promise<void> {
  if (side.mode !== "local") throw new Error(texts.localPanelOnly);
  if (side.isArchiveView) throw new Error(texts.archiveReadOnly);
  const folder = side.path;
  for (const step of pasteSteps(readFileClipboardForPaste(), folder)) {
    if (step.kind === "copy") {
      const isDirectory = step.isDirectory ?? (await fsIsDir(step.from));
      await copyOneItem(step.from, step.to, isDirectory);
    } else {
      await archiveExtract(step.archivePath, folder, step.files, step.stripPrefix);
    }
  }
  side.refresh();
}

export interface LocalItemContext {
  descriptor: (side: Side) => PanelDescriptor;
  t: (key: string) => string;
}

export function localItemActions({ descriptor, t }: LocalItemContext): ActionTable {
  const failed = (error: unknown) => void toast.error(desktopFailureText(error, documentLanguage()));

  /** Opens an item of a local folder side with the desktop; a failure is an error toast. */
  const openWith = (action: LocalOpenAction) => (side: Side, item: FileItem) => {
    const d = descriptor(side);
    if (d.mode !== "local" || d.isArchiveView) return;
    const path = joinPath(d.path, item.name);
    if (action !== "chooseApplication") {
      uiOpenLocalItem(path, action).catch(failed);
      return;
    }
    openDialog({ multiple: false, ...APPLICATION_PICKER })
      .then((chosen) => {
        const application = Array.isArray(chosen) ? chosen[0] : chosen;
        if (application) return uiOpenLocalItem(path, "chooseApplication", application);
        return undefined;
      })
      .catch(failed);
  };

  return {
    copyFiles: (side, item) => {
      const d = descriptor(side);
      if (d.mode !== "local") return;
      const elements = clipboardElementsFor(d, targetNames(d, item));
      try {
        writeFileClipboard(elements);
      } catch (error) {
        failed(error);
        return;
      }
      toast.success(t("contextMenu.copyFiles"), { description: String(elements.length) });
    },
    pasteFiles: (side) => {
      pasteFiles(descriptor(side), {
        localPanelOnly: t("dialogs.localPanelOnly"),
        archiveReadOnly: t("dialogs.archiveReadOnly"),
      }).catch(failed);
    },
    openInFinder: openWith("reveal"),
    openInVSCode: openWith("vsCode"),
    openNatively: openWith("open"),
    openWith: openWith("chooseApplication"),
  };
}
