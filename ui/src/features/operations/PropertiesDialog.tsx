import type { ReactNode } from "react";

import type { FileItem } from "@/api";
import { FileName, FilePath, MixedScriptsNote } from "@/components/FileName";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { FileGlyph, fileKind } from "@/features/panels";
import { useI18n } from "@/i18n";

import { formatPermissions, formatPropertySize, propertyType } from "./model";

export interface PropertiesDialogProps {
  open: boolean;
  onClose: () => void;
  file: FileItem | null;
  fullPath: string;
}

/** What the listing knows of one item. It only shows; changes go through the prompts. */
export function PropertiesDialog({ open, onClose, file, fullPath }: PropertiesDialogProps) {
  const { t } = useI18n();
  if (!file) return null;
  const rows: [string, ReactNode][] = [
    [t("properties.name"), <FileName name={file.name} className="whitespace-pre-wrap" markMixedScripts />],
    [t("properties.path"), <FilePath path={fullPath} wrap markMixedScripts />],
    [t("properties.type"), propertyType(file, { folder: t("properties.folder"), file: t("properties.file") })],
  ];
  if (!file.isDirectory) {
    rows.push([t("properties.size"), `${formatPropertySize(file.size)} (${file.size.toLocaleString()} B)`]);
  }
  rows.push([t("properties.modified"), file.modified !== "" ? file.modified : "\u2014"]);
  if (file.permissions !== undefined) rows.push([t("properties.permissions"), formatPermissions(file.permissions)]);
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-w-md gap-3">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2 text-base">
            <FileGlyph kind={fileKind(file)} isSymlink={file.isSymlink ?? false} />
            {t("properties.title")}
          </DialogTitle>
          <DialogDescription className="sr-only">{file.name}</DialogDescription>
        </DialogHeader>
        <dl className="grid grid-cols-[100px_minmax(0,1fr)] gap-x-3 gap-y-1.5 text-sm">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted-foreground">{label}</dt>
              <dd className="font-mono-file break-all text-xs leading-5" aria-label={label}>
                {value}
              </dd>
            </div>
          ))}
        </dl>
        <MixedScriptsNote paths={[fullPath]} className="grid gap-1 text-muted-foreground" />
      </DialogContent>
    </Dialog>
  );
}
