import "./index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { MainWindow } from "./app/MainWindow";
import { ErrorBoundary, WindowFailure } from "./components/ErrorBoundary";
import { TooltipProvider } from "./components/ui/tooltip";
import { I18nProvider } from "./i18n";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nProvider>
        <ErrorBoundary fallback={(error) => <WindowFailure error={error} />}>
          <TooltipProvider delayDuration={400}>
            <MainWindow />
          </TooltipProvider>
        </ErrorBoundary>
      </I18nProvider>
    </StrictMode>,
  );
}
