import type { CodexConnectorStatus } from "@/api";

/** The AI providers of the drop-down, in its order. */
export const aiProviderOptions = [
  { value: "openai", label: "OpenAI" },
  { value: "claude", label: "Claude" },
  { value: "gemini", label: "Gemini" },
  { value: "perplexity", label: "Perplexity" },
  { value: "openai-compatible-api", label: "OpenAI-compatible API" },
  { value: "opencode-api", label: "OpenCode API" },
  { value: "nvidia", label: "NVIDIA" },
] as const;

export type AiProvider = (typeof aiProviderOptions)[number]["value"];

const providerValues: readonly string[] = aiProviderOptions.map((option) => option.value);

/** Other names the back end routes exactly like one of the listed providers. */
const providerAliases: Record<string, AiProvider> = { anthropic: "claude", "google-gemini": "gemini" };

function isAiProvider(value: string): value is AiProvider {
  return providerValues.includes(value);
}

/**
 * The drop-down's provider for a stored name: trimmed, lower case, blank runs
 * and "_" as "-", the two aliases mapped; any other name reads as "openai".
 */
export function normalizeAiProvider(text: string | null | undefined): AiProvider {
  const name = (text ?? "").trim().toLowerCase().replace(/\s+/g, "-").replace(/_/g, "-");
  const mapped = providerAliases[name] ?? name;
  return isAiProvider(mapped) ? mapped : "openai";
}

/**
 * The name the back end files a provider's key under: trimmed, lower case,
 * each blank and "_" turned into "-" (no alias mapping).
 */
export function backendProviderName(text: string): string {
  return text.trim().toLowerCase().replace(/[ _]/g, "-");
}

/**
 * Whether the provider the back end reported (`saved`) is the one chosen in
 * the drop-down: the same name, or one of its aliases. A name outside the
 * list shows as "openai" but is never the OpenAI provider.
 */
export function isSavedProvider(chosen: string, saved: string): boolean {
  const name = backendProviderName(saved);
  return name === chosen || providerAliases[name] === chosen;
}

/** A key is known for the chosen provider only when it was stored for that very provider. */
export function aiKeyKnown(form: { provider: string; savedProvider: string; keyConfigured: boolean }): boolean {
  return form.keyConfigured && isSavedProvider(form.provider, form.savedProvider);
}

/**
 * The provider name sent to save or remove: the back end's own name of the
 * saved provider while the drop-down shows it, so that the key of the
 * provider shown is the one kept or removed, never another one.
 */
export function providerToSend(chosen: string, saved: string): string {
  return isSavedProvider(chosen, saved) ? backendProviderName(saved) : chosen;
}

/** The settings tabs, in their order. */
export const settingsTabs = [
  { id: "general", labelKey: "settings.tabGeneral" },
  { id: "appearance", labelKey: "settings.appearance" },
  { id: "context", labelKey: "settings.contextMenu" },
  { id: "ai", labelKey: "settings.ai" },
  { id: "codex", labelKey: "codex.title" },
  { id: "integrations", labelKey: "settings.integrations" },
] as const;

export type SettingsTab = (typeof settingsTabs)[number]["id"];

/** The tab a key moves to in the tab list (arrows wrap around, Home and End), or null for other keys. */
export function nextTab(current: SettingsTab, key: string): SettingsTab | null {
  const ids = settingsTabs.map((entry) => entry.id);
  const at = ids.indexOf(current);
  const step = (by: number): SettingsTab => ids[(at + by + ids.length) % ids.length] ?? current;
  switch (key) {
    case "ArrowDown":
    case "ArrowRight":
      return step(1);
    case "ArrowUp":
    case "ArrowLeft":
      return step(-1);
    case "Home":
      return step(-at);
    case "End":
      return step(ids.length - 1 - at);
    default:
      return null;
  }
}

export const DEFAULT_BRIDGE_PORT = 17642;

/** The port a bridge port text saves: its leading decimal digits, else the default port. */
export function bridgePortNumber(text: string): number {
  const digits = /^\d+/.exec(text);
  return digits ? Number.parseInt(digits[0], 10) : DEFAULT_BRIDGE_PORT;
}

/** What the bridge's session token shows: itself when revealed, else a mask of a UUID's shape. */
export const TOKEN_MASK = "********-****-****-****-************";

const connectorStatusKeys: Record<string, string> = {
  ready: "settings.codexConnectorStatusReady",
  needsConfig: "settings.codexConnectorStatusNeedsConfig",
  needsBridge: "settings.codexConnectorStatusNeedsBridge",
  missingNode: "settings.codexConnectorStatusMissingNode",
  mcpFailed: "settings.codexConnectorStatusMcpFailed",
  needsRepair: "settings.codexConnectorStatusNeedsRepair",
  notInstalled: "settings.codexConnectorMissing",
};

/** The message key of the connector's status label; an unknown or missing status reads "Not installed". */
export function connectorStatusKey(status: CodexConnectorStatus | null): string {
  return (status && Object.prototype.hasOwnProperty.call(connectorStatusKeys, status.status)
    ? connectorStatusKeys[status.status]
    : undefined) ?? "settings.codexConnectorMissing";
}

/** The bridge address shown for the connector: the status's, else the port field's on 127.0.0.1. */
export function connectorBridgeUrl(status: CodexConnectorStatus | null, portText: string): string {
  if (status?.bridgeUrl) return status.bridgeUrl;
  return `http://127.0.0.1:${portText === "" ? DEFAULT_BRIDGE_PORT : portText}`;
}

export interface ConnectorCheck {
  labelKey: string;
  valueKey: string;
  ok: boolean;
}

/** The six checks of the connector box with the word each shows; a server script from another build reads Outdated. */
export function connectorChecks(status: CodexConnectorStatus): ConnectorCheck[] {
  const check = (labelKey: string, ok: boolean): ConnectorCheck => ({
    labelKey,
    ok,
    valueKey: ok ? "settings.codexConnectorReady" : "settings.codexConnectorMissing",
  });
  const smoke: ConnectorCheck = status.mcpSmokeMessage
    ? check("settings.codexConnectorMcpSmoke", status.mcpSmokeOk)
    : { labelKey: "settings.codexConnectorMcpSmoke", ok: false, valueKey: "settings.codexConnectorNotTested" };
  const server: ConnectorCheck =
    status.mcpServerExists && status.mcpServerCurrent === false
      ? { labelKey: "settings.codexConnectorServer", ok: false, valueKey: "settings.codexConnectorOutdated" }
      : check("settings.codexConnectorServer", status.mcpServerExists);
  return [
    server,
    check("settings.codexConnectorMcpConfig", status.mcpConfigValid),
    check("settings.codexConnectorConfig", status.connectorConfigValid),
    check("settings.codexConnectorMarketplace", status.marketplaceEntryExists && status.marketplaceSourceValid),
    check("settings.codexConnectorNode", status.nodeAvailable),
    smoke,
  ];
}
