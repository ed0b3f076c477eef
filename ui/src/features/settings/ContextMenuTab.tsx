import { Menu } from "lucide-react";
import { useCallback, useState } from "react";

import { Button } from "@/components/ui/button";
import { toast } from "@/components/ui/toast";
import {
  actionLabel,
  CONTEXT_MENU_SETTINGS_GROUPS,
  type ContextMenuSettings,
  loadContextMenuSettings,
  resetContextMenuSettings,
  saveContextMenuSettings,
} from "@/features/context-menu";
import { useI18n } from "@/i18n";

import { CheckRow, SettingsCard } from "./parts";

/** The dialog's copy of the context-menu settings; every change is saved at once. */
export function useContextMenuTab() {
  const [settings, setSettings] = useState<ContextMenuSettings>(() => loadContextMenuSettings());
  const reload = useCallback(() => setSettings(loadContextMenuSettings()), []);
  const change = useCallback((next: ContextMenuSettings) => {
    setSettings(next);
    saveContextMenuSettings(next);
  }, []);
  const reset = useCallback(() => setSettings(resetContextMenuSettings()), []);
  return { settings, reload, change, reset };
}

export type ContextMenuTabState = ReturnType<typeof useContextMenuTab>;

/** Which entries the context menu offers, and whether it shows their shortcuts. */
export function ContextMenuTab({ state }: { state: ContextMenuTabState }) {
  const { t, locale } = useI18n();
  const { settings, change } = state;
  const group = (key: string, title: string, children: React.ReactNode) => (
    <fieldset key={key} className="rounded-md border px-3 pb-3 pt-1">
      <legend className="px-1 text-xs font-semibold text-muted-foreground">{title}</legend>
      <div className="grid gap-x-4 gap-y-1.5 sm:grid-cols-2">{children}</div>
    </fieldset>
  );
  return (
    <SettingsCard icon={Menu} title={t("settings.contextMenu")} className="flex h-full min-h-0 flex-col">
      <div className="-mr-2 grid min-h-0 flex-1 content-start gap-3 overflow-y-auto pr-2" data-testid="context-menu-settings">
        {group(
          "shortcuts",
          t("settings.contextMenuAdvanced"),
          <CheckRow
            checked={settings.showShortcuts}
            onChange={(on) => change({ ...settings, showShortcuts: on })}
            label={t("settings.contextMenuShowShortcuts")}
          />,
        )}
        {CONTEXT_MENU_SETTINGS_GROUPS.map((entry) =>
          group(
            entry.titleKey,
            t(entry.titleKey),
            entry.ids.map((id) => (
              <CheckRow
                key={id}
                checked={settings.actions[id] === true}
                onChange={(on) => change({ ...settings, actions: { ...settings.actions, [id]: on } })}
                label={actionLabel(id, locale, t)}
              />
            )),
          ),
        )}
      </div>
      <div className="mt-3 flex justify-end">
        <Button
          type="button"
          variant="outline"
          size="sm"
          className="h-8"
          onClick={() => {
            state.reset();
            toast.success(t("settings.contextMenuResetAll"));
          }}
        >
          {t("settings.contextMenuResetAll")}
        </Button>
      </div>
    </SettingsCard>
  );
}
