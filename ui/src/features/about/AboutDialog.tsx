import { CheckCircle2, Download, Loader2 } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import { type LegalDocument, legalDocuments } from "./legal";
import { LegalTextDialog } from "./LegalTextDialog";
import { canCheck, canInstall, shownVersion, type StatusTone, updateErrorReason, updateStatusText } from "./model";
import { useUpdater } from "./useUpdater";

export interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
}

const toneClasses: Record<StatusTone, string> = {
  success: "text-green-600 dark:text-green-400",
  primary: "text-primary",
  destructive: "text-destructive",
  muted: "text-muted-foreground",
};

const legalLinks: { id: LegalDocument; key: string }[] = [
  { id: "eula", key: "about.eula" },
  { id: "terms", key: "about.terms" },
  { id: "privacy", key: "about.privacy" },
];

/**
 * The product, its version and description, the legal documents, and the
 * self-update. Stays mounted with the window, so the updater follows a
 * download also while the dialog is closed.
 */
export function AboutDialog({ open, onClose }: AboutDialogProps) {
  const { t } = useI18n();
  const updater = useUpdater();
  const [legal, setLegal] = useState<LegalDocument | null>(null);
  const status = updateStatusText(updater);
  const reason = updateErrorReason(updater);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-w-md gap-5" showCloseButton={false}>
        <div className="flex flex-col items-center gap-2 text-center">
          <img src="app-icon.png" alt="" width={72} height={72} className="h-[72px] w-[72px] rounded-2xl" />
          <DialogTitle className="text-xl">Quarn</DialogTitle>
          <p className="text-xs text-muted-foreground" data-testid="about-version">
            {t("about.version", { version: shownVersion(updater) })}
          </p>
          <DialogDescription className="text-sm">{t("about.description")}</DialogDescription>
        </div>
        <div className="flex flex-wrap justify-center gap-x-4 gap-y-1">
          {legalLinks.map((link) => (
            <Button
              key={link.id}
              type="button"
              variant="link"
              size="sm"
              className="h-auto p-0 text-xs"
              onClick={() => setLegal(link.id)}
            >
              {t(link.key)}
            </Button>
          ))}
        </div>
        <section className="rounded-lg border p-3" aria-labelledby="about-updates">
          <div className="flex items-center justify-between gap-3">
            <h3 id="about-updates" className="text-sm font-semibold">
              {t("about.updates")}
            </h3>
            <span
              role="status"
              data-testid="update-status"
              data-tone={status.tone}
              className={mergeClassNames("flex min-w-0 items-center gap-1.5 text-right text-xs", toneClasses[status.tone])}
            >
              {status.icon === "spinner" ? <Loader2 className="h-3.5 w-3.5 shrink-0 animate-spin" aria-hidden="true" /> : null}
              {status.icon === "check" ? <CheckCircle2 className="h-3.5 w-3.5 shrink-0" aria-hidden="true" /> : null}
              <span>{t(status.key, status.values)}</span>
            </span>
          </div>
          {reason ? (
            <p data-testid="update-error" className="mt-2 break-words text-xs text-destructive">
              {reason}
            </p>
          ) : null}
          <div className="mt-3 flex justify-end gap-2">
            <Button
              type="button"
              variant="outline"
              size="sm"
              className="h-8"
              disabled={!canCheck(updater)}
              onClick={() => void updater.checkForUpdates()}
            >
              {t("about.check")}
            </Button>
            <Button
              type="button"
              size="sm"
              className="h-8"
              disabled={!canInstall(updater)}
              onClick={() => void updater.installUpdate()}
            >
              <Download aria-hidden="true" />
              {t("common.install")}
            </Button>
          </div>
        </section>
        <div className="flex justify-end">
          <Button type="button" variant="outline" size="sm" onClick={onClose}>
            {t("common.close")}
          </Button>
        </div>
        {/* Inside the About dialog's content, so each viewer is a layer above it. */}
        {legalLinks.map((link) => (
          <LegalTextDialog
            key={link.id}
            open={legal === link.id}
            onClose={() => setLegal(null)}
            title={t(link.key)}
            sections={legalDocuments[link.id]}
          />
        ))}
      </DialogContent>
    </Dialog>
  );
}
