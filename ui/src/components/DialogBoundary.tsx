import { type ReactNode, useState } from "react";

import { DialogFailure, ErrorBoundary } from "@/components/ErrorBoundary";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";

/**
 * Around one of the window's dialogs: when it fails to draw, a dialog in its
 * place says so; Reload draws it anew from a fresh start, closing it calls
 * the dialog's own close.
 */
export function DialogBoundary({ onClose, children }: { onClose: () => void; children?: ReactNode }) {
  const [generation, setGeneration] = useState(0);
  const again = () => setGeneration((g) => g + 1);
  return (
    <ErrorBoundary
      key={generation}
      fallback={(error) => (
        <Dialog
          open
          onOpenChange={(next) => {
            if (next) return;
            onClose();
            again();
          }}
        >
          <DialogContent className="max-w-md">
            <DialogFailure error={error} reset={again} title={(text) => <DialogTitle>{text}</DialogTitle>} />
          </DialogContent>
        </Dialog>
      )}
    >
      {children}
    </ErrorBoundary>
  );
}
