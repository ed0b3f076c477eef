import { Copy, Eye, EyeOff, Plug, Server, TerminalSquare } from "lucide-react";

import { Button } from "@/components/ui/button";
import { useTextClipboard } from "@/features/context-menu";
import { useI18n } from "@/i18n";

import { connectorBridgeUrl, connectorChecks, connectorStatusKey, TOKEN_MASK } from "./model";
import { CheckRow, DetailLine, Pill, SettingsCard } from "./parts";
import type { BridgeSettingsForm } from "./useBridgeSettingsForm";

/** The local bridge for the coding agent: switch, port, status, session token, connector and profiles. */
export function CodexSettingsTab({ bridge }: { bridge: BridgeSettingsForm }) {
  const { t } = useI18n();
  const copyText = useTextClipboard();
  const { form, set, connector } = bridge;
  const statusKey = connectorStatusKey(connector);
  // Why the bridge did not start (another program on its port, say).
  const bridgeError = form.running ? null : (connector?.bridgeError ?? null);
  return (
    <SettingsCard icon={TerminalSquare} title={t("codex.bridge")}>
      <div className="grid gap-3 sm:grid-cols-2 sm:items-end">
        <CheckRow checked={form.enabled} onChange={(on) => set("enabled", on)} label={t("settings.codexBridgeEnable")} />
        <div className="grid gap-1.5">
          <label htmlFor="codex-port" className="text-xs font-medium">
            {t("settings.codexBridgePort")}
          </label>
          <input
            id="codex-port"
            className="settings-input"
            inputMode="numeric"
            value={form.port}
            onChange={(e) => set("port", e.target.value)}
          />
        </div>
      </div>
      <p className="mt-2 text-xs text-muted-foreground">{t("settings.codexBridgeHint")}</p>

      <div className="mt-3 grid gap-2 rounded-md border bg-muted/40 p-3">
        <div className="flex items-center justify-between gap-2 text-xs">
          <span className="font-medium">{t("settings.codexBridgeStatus")}</span>
          <span data-testid="bridge-status">
            {form.running ? (
              <Pill tone="green">{t("settings.codexBridgeRunning")}</Pill>
            ) : bridgeError ? (
              <Pill tone="amber">{t("settings.codexBridgeNotStarted")}</Pill>
            ) : (
              <Pill tone="muted">{t("settings.codexBridgeStopped")}</Pill>
            )}
          </span>
        </div>
        {bridgeError ? (
          <p className="break-words text-xs text-amber-700 dark:text-amber-400" data-testid="bridge-error">
            {bridgeError}
          </p>
        ) : null}
        {form.sessionToken !== null ? (
          <div className="grid gap-1.5">
            <div className="flex flex-wrap items-center justify-between gap-2 text-xs">
              <span className="font-medium">{t("settings.codexSessionToken")}</span>
              <span className="flex gap-1.5">
                <Button
                  type="button"
                  variant="outline"
                  size="sm"
                  className="h-7 px-2 text-xs"
                  onClick={() => form.sessionToken !== null && void copyText(form.sessionToken)}
                >
                  <Copy aria-hidden="true" />
                  {t("functionKeys.copy")}
                </Button>
                <Button
                  type="button"
                  variant="outline"
                  size="sm"
                  className="h-7 px-2 text-xs"
                  aria-pressed={form.tokenRevealed}
                  onClick={() => set("tokenRevealed", !form.tokenRevealed)}
                >
                  {form.tokenRevealed ? <EyeOff aria-hidden="true" /> : <Eye aria-hidden="true" />}
                  {form.tokenRevealed ? t("settings.codexSessionTokenHide") : t("settings.codexSessionTokenReveal")}
                </Button>
              </span>
            </div>
            <code className="block break-all rounded border bg-background px-2 py-1 font-mono-file text-xs" data-testid="session-token">
              {form.tokenRevealed ? form.sessionToken : TOKEN_MASK}
            </code>
          </div>
        ) : null}
        <p className="text-xs text-muted-foreground">{t("settings.codexConnectorSecurityNote")}</p>
      </div>

      <div className="mt-3 grid gap-2 rounded-md border p-3" aria-label={t("settings.codexConnector")} role="group">
        <div className="flex items-start justify-between gap-3">
          <div className="min-w-0">
            <p className="flex items-center gap-1.5 text-sm font-medium">
              <Plug className="h-4 w-4 shrink-0 text-primary" aria-hidden="true" />
              {t("settings.codexConnector")}
            </p>
            <p className="text-xs text-muted-foreground">{t("settings.codexConnectorDesc")}</p>
          </div>
          <span data-testid="connector-status">
            <Pill tone={connector?.status === "ready" ? "green" : "amber"}>{t(statusKey)}</Pill>
          </span>
        </div>
        <DetailLine label={t("settings.codexConnectorBridge")} value={connectorBridgeUrl(connector, form.port)} />
        {connector?.message ? <p className="text-xs text-muted-foreground">{connector.message}</p> : null}
        {connector?.pluginPath ? <DetailLine label={t("settings.codexConnectorPath")} value={connector.pluginPath} /> : null}
        {connector?.nodeCommand ? <DetailLine label={t("settings.codexConnectorNode")} value={connector.nodeCommand} /> : null}
        {connector ? (
          <>
            <div className="grid gap-x-4 gap-y-1 sm:grid-cols-2">
              {connectorChecks(connector).map((check) => (
                <div key={check.labelKey} className="flex min-w-0 items-center justify-between gap-2 text-xs">
                  <span className="truncate">{t(check.labelKey)}</span>
                  <span className={check.ok ? "shrink-0 text-green-700 dark:text-green-400" : "shrink-0 text-muted-foreground"}>
                    {t(check.valueKey)}
                  </span>
                </div>
              ))}
            </div>
            {connector.mcpCommand ? <DetailLine label={t("settings.codexConnectorMcpCommand")} value={connector.mcpCommand} /> : null}
            {connector.mcpServerScriptPath ? (
              <DetailLine label={t("settings.codexConnectorServer")} value={connector.mcpServerScriptPath} />
            ) : null}
            {connector.mcpSmokeMessage ? <p className="break-all text-xs text-muted-foreground">{connector.mcpSmokeMessage}</p> : null}
          </>
        ) : null}
        <div className="flex flex-wrap justify-end gap-2">
          <Button
            type="button"
            variant="outline"
            size="sm"
            className="h-8"
            disabled={bridge.testing}
            onClick={() => void bridge.testConnector()}
          >
            {bridge.testing ? "..." : t("settings.codexConnectorTest")}
          </Button>
          <Button
            type="button"
            variant="outline"
            size="sm"
            className="h-8"
            disabled={bridge.installing}
            onClick={() => void bridge.installConnector()}
          >
            {bridge.installing ? "..." : t("settings.codexConnectorInstall")}
          </Button>
        </div>
      </div>

      <div className="mt-3 rounded-md border p-3" role="group" aria-label={t("settings.codexAvailableProfiles")}>
        <p className="mb-1.5 flex items-center gap-1.5 text-sm font-medium">
          <Server className="h-4 w-4 shrink-0 text-primary" aria-hidden="true" />
          {t("settings.codexAvailableProfiles")}
        </p>
        {bridge.profiles.length === 0 ? (
          <p className="text-xs text-muted-foreground">{t("settings.codexNoProfiles")}</p>
        ) : (
          <ul className="grid gap-1">
            {bridge.profiles.map((profile) => (
              <li key={profile.id} className="flex items-center justify-between gap-2 text-xs">
                <span className="min-w-0 truncate">{profile.name || profile.host}</span>
                <span className="shrink-0 font-mono-file text-muted-foreground">{profile.protocol.toUpperCase()}</span>
              </li>
            ))}
          </ul>
        )}
      </div>

      <div className="mt-4 flex justify-end">
        <Button type="button" size="sm" className="h-8" disabled={bridge.saving} onClick={() => void bridge.save()}>
          {bridge.saving ? "..." : t("common.save")}
        </Button>
      </div>
    </SettingsCard>
  );
}
