import { HardDrive, Loader2, PlugZap, ServerOff } from "lucide-react";

import { Button } from "@/components/ui/button";
import { fillPlaceholders, panelNoticeTexts, useI18n } from "@/i18n";

/** Why a server panel has no rows to show; "lost": the connection went while the server was being browsed. */
export type PanelNoticeKind = "noServer" | "disconnected" | "connecting" | "failed" | "lost";

export interface PanelNoticeProps {
  kind: PanelNoticeKind;
  /** The hosting's name, when one is chosen. */
  name: string | null;
  /** The failure's own text, for a failed connect or a lost connection. */
  error?: string | null;
  /** Connects the chosen hosting again ("Reconnect" after a lost connection); absent without one. */
  onConnect?: () => void;
  onBackToLocal: () => void;
}

/**
 * Said in the body of a server panel that cannot list: not connected, still
 * connecting, or failed with the server's words, with the way forward.
 */
export function PanelNotice({ kind, name, error, onConnect, onBackToLocal }: PanelNoticeProps) {
  const { locale } = useI18n();
  const texts = panelNoticeTexts[locale];
  const t = (key: keyof typeof texts, values?: Record<string, string>) => fillPlaceholders(texts[key], values ?? {});
  const shown = name ?? "";
  const failed = kind === "failed" || kind === "lost";
  const title =
    kind === "failed"
      ? t("failed", { name: shown })
      : kind === "lost"
        ? t("lost", { name: shown })
        : kind === "connecting"
          ? t("connecting", { name: shown })
          : t("notConnected");
  const Icon = failed ? PlugZap : kind === "connecting" ? Loader2 : kind === "noServer" ? HardDrive : ServerOff;
  return (
    <div
      role="status"
      data-testid="panel-notice"
      data-kind={kind}
      className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 overflow-auto p-4 text-center"
    >
      <Icon
        className={kind === "connecting" ? "h-7 w-7 animate-spin text-muted-foreground" : failed ? "h-7 w-7 text-destructive" : "h-7 w-7 text-muted-foreground"}
        aria-hidden="true"
      />
      <p className="text-sm font-semibold">{title}</p>
      {failed && error ? (
        <p className="max-w-sm break-words font-mono-file text-xs text-destructive">{error}</p>
      ) : null}
      {kind === "disconnected" ? <p className="max-w-sm text-xs text-muted-foreground">{t("notConnectedText", { name: shown })}</p> : null}
      {kind === "noServer" ? <p className="max-w-sm text-xs text-muted-foreground">{t("noServerText")}</p> : null}
      {kind !== "connecting" ? (
        <div className="mt-1 flex flex-wrap justify-center gap-2">
          {onConnect ? (
            <Button type="button" size="sm" onClick={onConnect}>
              {kind === "lost" ? t("reconnect") : t("connect")}
            </Button>
          ) : null}
          <Button type="button" size="sm" variant="outline" onClick={onBackToLocal}>
            {t("backToLocal")}
          </Button>
        </div>
      ) : null}
    </div>
  );
}
