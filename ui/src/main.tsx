import "./index.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { MainWindow } from "./app/MainWindow";
import { TooltipProvider } from "./components/ui/tooltip";
import { I18nProvider } from "./i18n";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nProvider>
        <TooltipProvider delayDuration={400}>
          <MainWindow />
        </TooltipProvider>
      </I18nProvider>
    </StrictMode>,
  );
}
