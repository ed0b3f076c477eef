import { Bot, CheckCircle2, Globe, Menu, Palette, Puzzle, Settings, SlidersHorizontal, Sun, Moon, TerminalSquare, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { nativeNames, useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";
import type { Theme } from "@/lib/theme";

import { AiSettingsTab } from "./AiSettingsTab";
import { CodexSettingsTab } from "./CodexSettingsTab";
import { ContextMenuTab, useContextMenuTab } from "./ContextMenuTab";
import { type SettingsTab, settingsTabs } from "./model";
import { CheckRow, SettingsCard } from "./parts";
import { useAiSettingsForm } from "./useAiSettingsForm";
import { useBridgeSettingsForm } from "./useBridgeSettingsForm";

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  theme: Theme;
  onThemeChange: (theme: Theme) => void;
  showHiddenFiles: boolean;
  onShowHiddenFilesChange: (show: boolean) => void;
}

const tabIcons: Record<SettingsTab, LucideIcon> = {
  general: Globe,
  appearance: Palette,
  context: Menu,
  ai: Bot,
  codex: TerminalSquare,
  integrations: Puzzle,
};

/**
 * The application's settings in six tabs. Kept mounted with the window, so
 * the last tab and unsaved fields outlive a closing; every opening reads the
 * saved settings again. Interface settings apply at once; the AI and bridge
 * settings take effect through their Save buttons.
 */
export function SettingsDialog({ open, onClose, theme, onThemeChange, showHiddenFiles, onShowHiddenFilesChange }: SettingsDialogProps) {
  const { t, locale, setLocale, languages } = useI18n();
  const [tab, setTab] = useState<SettingsTab>("general");
  const ai = useAiSettingsForm();
  const bridge = useBridgeSettingsForm();
  const contextMenu = useContextMenuTab();
  const { load: loadAi } = ai;
  const { load: loadBridge } = bridge;
  const { reload: reloadContextMenu } = contextMenu;

  useEffect(() => {
    if (!open) return;
    reloadContextMenu();
    void loadAi();
    void loadBridge();
  }, [open, loadAi, loadBridge, reloadContextMenu]);

  const current = settingsTabs.find((entry) => entry.id === tab) ?? settingsTabs[0];

  const body = () => {
    switch (tab) {
      case "general":
        return (
          <SettingsCard icon={Globe} title={t("settings.language")}>
            <div className="grid grid-cols-6 gap-2">
              {languages.map((language) => (
                <button
                  key={language.value}
                  type="button"
                  title={nativeNames[language.value]}
                  aria-label={nativeNames[language.value]}
                  aria-pressed={locale === language.value}
                  className={mergeClassNames(
                    "flex flex-col items-center gap-1 rounded-md border px-1 py-2 transition-colors hover:bg-accent",
                    locale === language.value && "border-primary bg-primary/10 ring-1 ring-primary",
                  )}
                  onClick={() => setLocale(language.value)}
                >
                  <span className="text-2xl leading-none" aria-hidden="true">
                    {language.label}
                  </span>
                  <span className="text-[11px] font-medium text-muted-foreground">{language.code}</span>
                </button>
              ))}
            </div>
          </SettingsCard>
        );
      case "appearance":
        return (
          <SettingsCard icon={Palette} title={t("settings.appearance")}>
            <div className="grid grid-cols-2 gap-3">
              {(["light", "dark"] as const).map((value) => {
                const Icon = value === "light" ? Sun : Moon;
                return (
                  <button
                    key={value}
                    type="button"
                    aria-pressed={theme === value}
                    className={mergeClassNames(
                      "flex flex-col items-center gap-2 rounded-lg border px-3 py-4 text-sm transition-colors hover:bg-accent",
                      theme === value && "border-primary bg-primary/10 ring-1 ring-primary",
                    )}
                    onClick={() => onThemeChange(value)}
                  >
                    <Icon className="h-6 w-6" aria-hidden="true" />
                    {t(`common.${value}`)}
                  </button>
                );
              })}
            </div>
            <p className="mt-2 text-xs text-muted-foreground">{t("settings.appearanceLightPanelsHint")}</p>
            <div className="mt-4">
              <CheckRow
                checked={showHiddenFiles}
                onChange={onShowHiddenFilesChange}
                label={t("settings.showHiddenFiles")}
                note={t("settings.showHiddenFilesDesc")}
              />
            </div>
          </SettingsCard>
        );
      case "context":
        return <ContextMenuTab state={contextMenu} />;
      case "ai":
        return <AiSettingsTab ai={ai} />;
      case "codex":
        return <CodexSettingsTab bridge={bridge} />;
      case "integrations":
        return (
          <SettingsCard icon={Puzzle} title={t("settings.integrations")}>
            <ul className="grid gap-2">
              {["contextMenu.openInVsCode", "settings.integrationAiApi", "settings.integrationCodexBridge"].map((key) => (
                <li key={key} className="flex items-center gap-2 text-sm">
                  <CheckCircle2 className="h-4 w-4 shrink-0 text-green-600 dark:text-green-400" aria-hidden="true" />
                  {t(key)}
                </li>
              ))}
            </ul>
          </SettingsCard>
        );
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent
        showCloseButton={false}
        className="flex h-[min(720px,calc(100vh-24px))] w-[calc(100vw-24px)] max-w-[920px] flex-col gap-0 overflow-hidden p-0 md:flex-row"
      >
        <nav className="flex shrink-0 flex-col gap-2 border-b bg-muted/40 p-3 md:w-[230px] md:border-b-0 md:border-r">
          <div className="flex items-center gap-2 px-1 pb-1">
            <Settings className="h-5 w-5 shrink-0 text-primary" aria-hidden="true" />
            <div className="min-w-0">
              <DialogTitle className="text-sm">{t("settings.title")}</DialogTitle>
              <DialogDescription className="text-xs">Quarn</DialogDescription>
            </div>
          </div>
          <div role="tablist" aria-orientation="vertical" aria-label={t("settings.title")} className="flex gap-1 overflow-x-auto p-0.5 md:flex-col md:overflow-visible">
            {settingsTabs.map((entry) => {
              const Icon = tabIcons[entry.id];
              return (
                <button
                  key={entry.id}
                  type="button"
                  role="tab"
                  id={`settings-tab-${entry.id}`}
                  aria-selected={tab === entry.id}
                  aria-controls="settings-tab-panel"
                  className={mergeClassNames(
                    "flex shrink-0 items-center gap-2 rounded-md px-2.5 py-1.5 text-left text-sm outline-none transition-colors hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
                    tab === entry.id && "bg-primary/10 font-medium text-primary",
                  )}
                  onClick={() => setTab(entry.id)}
                >
                  <Icon className="h-4 w-4 shrink-0" aria-hidden="true" />
                  <span className="min-w-0">{t(entry.labelKey)}</span>
                </button>
              );
            })}
          </div>
        </nav>
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          <header className="flex shrink-0 items-center gap-2 border-b px-5 py-3">
            <SlidersHorizontal className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
            <h2 className="text-base font-semibold">{t(current.labelKey)}</h2>
          </header>
          <div
            id="settings-tab-panel"
            role="tabpanel"
            aria-labelledby={`settings-tab-${tab}`}
            className="min-h-0 flex-1 overflow-y-auto px-5 py-4"
          >
            {body()}
          </div>
          <footer className="flex shrink-0 justify-end border-t px-5 py-3">
            <Button type="button" variant="outline" size="sm" onClick={onClose}>
              {t("common.close")}
            </Button>
          </footer>
        </div>
      </DialogContent>
    </Dialog>
  );
}
