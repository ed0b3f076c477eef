import { ScrollText } from "lucide-react";

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { useI18n } from "@/i18n";

export interface LegalSection {
  heading: string;
  paragraphs: string[];
}

export interface LegalTextDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  sections: LegalSection[];
}

/** A section's number as shown: two digits with a leading zero. */
export function sectionNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}

/** A legal document: titled, numbered sections in a scrolling area. */
export function LegalTextDialog({ open, onClose, title, sections }: LegalTextDialogProps) {
  const { t } = useI18n();
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="flex max-w-[560px] flex-col gap-0 p-0" showCloseButton={false}>
        <div className="flex items-center gap-3 px-6 py-4">
          <ScrollText className="h-5 w-5 shrink-0 text-primary" aria-hidden="true" />
          <DialogTitle className="text-base">{title}</DialogTitle>
          <DialogDescription className="sr-only">{title}</DialogDescription>
        </div>
        <div className="h-px bg-border" aria-hidden="true" />
        <div className="max-h-[55vh] overflow-y-auto px-6 py-4">
          {sections.map((section, index) => (
            <section key={section.heading} className="mb-4 last:mb-0">
              <h3 className="flex items-baseline gap-2 text-sm font-semibold">
                <span className="font-mono-file text-xs text-primary">{sectionNumber(index)}</span>
                <span>{section.heading}</span>
              </h3>
              {section.paragraphs.map((paragraph) => (
                <p key={paragraph} className="mt-1.5 text-xs leading-relaxed text-muted-foreground">
                  {paragraph}
                </p>
              ))}
            </section>
          ))}
        </div>
        <div className="flex justify-center border-t px-6 py-3">
          <Button type="button" variant="outline" size="sm" onClick={onClose}>
            {t("common.close")}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
