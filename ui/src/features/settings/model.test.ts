import { describe, expect, it } from "vitest";

import type { CodexConnectorStatus } from "@/api";

import {
  aiKeyKnown,
  bridgePortNumber,
  connectorBridgeUrl,
  connectorChecks,
  connectorStatusKey,
  nextTab,
  normalizeAiProvider,
  providerToSend,
} from "./model";

describe("AI providers", () => {
  it.each([
    ["openai", "openai"],
    ["  Anthropic ", "claude"],
    ["ANTHROPIC", "claude"],
    ["google_gemini", "gemini"],
    ["Google Gemini", "gemini"],
    ["OpenAI  compatible_API", "openai-compatible-api"],
    ["NVIDIA", "nvidia"],
    ["mistral", "openai"],
    ["", "openai"],
    [null, "openai"],
  ])("%j shows as %s", (stored, shown) => {
    expect(normalizeAiProvider(stored)).toBe(shown);
  });

  // The back end files a key under its own normalised name of the provider
  // (no aliases): what is sent must be that name, or the key of another
  // provider is removed and the shown one stays.
  it.each([
    ["claude", "anthropic", true, "anthropic"],
    ["claude", "Anthropic", true, "anthropic"],
    ["gemini", "google_gemini", true, "google-gemini"],
    ["openai", "openai", true, "openai"],
    ["claude", "openai", false, "claude"],
    ["openai", "mistral", false, "openai"],
    ["openai", "", false, "openai"],
  ])("chosen %s with %j saved: key shown %s, sent as %s", (chosen, saved, known, sent) => {
    expect(aiKeyKnown({ provider: chosen, savedProvider: saved, keyConfigured: true })).toBe(known);
    expect(aiKeyKnown({ provider: chosen, savedProvider: saved, keyConfigured: false })).toBe(false);
    expect(providerToSend(chosen, saved)).toBe(sent);
  });
});

describe("the tab list's keys", () => {
  it.each([
    ["general", "ArrowDown", "appearance"],
    ["integrations", "ArrowDown", "general"],
    ["general", "ArrowUp", "integrations"],
    ["ai", "ArrowLeft", "context"],
    ["ai", "Home", "general"],
    ["ai", "End", "integrations"],
    ["ai", "Enter", null],
  ] as const)("%s with %s goes to %s", (from, key, to) => {
    expect(nextTab(from, key)).toBe(to);
  });
});

describe("the bridge form", () => {
  it.each([
    ["17642", 17642],
    ["8080abc", 8080],
    ["  9000", 17642],
    ["abc", 17642],
    ["", 17642],
    ["0", 0],
    ["70000", 70000],
  ])("port text %j saves %d", (text, port) => {
    expect(bridgePortNumber(text)).toBe(port);
  });
});

describe("the connector box", () => {
  const status = (over: Partial<CodexConnectorStatus>) =>
    ({
      status: "ready",
      message: "",
      bridgeUrl: "",
      mcpServerExists: true,
      mcpConfigValid: true,
      connectorConfigValid: true,
      marketplaceEntryExists: true,
      marketplaceSourceValid: false,
      nodeAvailable: true,
      mcpSmokeOk: false,
      mcpSmokeMessage: null,
      ...over,
    }) as CodexConnectorStatus;

  it("names each status, and an unknown one or none as not installed", () => {
    expect(connectorStatusKey(status({ status: "needsBridge" }))).toBe("settings.codexConnectorStatusNeedsBridge");
    expect(connectorStatusKey(status({ status: "notInstalled" }))).toBe("settings.codexConnectorMissing");
    expect(connectorStatusKey(status({ status: "needsRepair" }))).toBe("settings.codexConnectorStatusNeedsRepair");
    expect(connectorStatusKey(status({ status: "toString" as never }))).toBe("settings.codexConnectorMissing");
    expect(connectorStatusKey(null)).toBe("settings.codexConnectorMissing");
  });

  it("shows the status's bridge address, else one on 127.0.0.1 from the port field", () => {
    expect(connectorBridgeUrl(status({ bridgeUrl: "http://127.0.0.1:5000" }), "1")).toBe("http://127.0.0.1:5000");
    expect(connectorBridgeUrl(null, "")).toBe("http://127.0.0.1:17642");
    expect(connectorBridgeUrl(status({}), "9000")).toBe("http://127.0.0.1:9000");
  });

  it("needs both marketplace facts, and an untested smoke test reads Not tested", () => {
    const words = (s: CodexConnectorStatus) => connectorChecks(s).map((c) => c.valueKey.replace("settings.codexConnector", ""));
    expect(words(status({}))).toEqual(["Ready", "Ready", "Ready", "Missing", "Ready", "NotTested"]);
    expect(words(status({ mcpSmokeMessage: "18 tools", mcpSmokeOk: true, marketplaceSourceValid: true })).slice(3)).toEqual([
      "Ready",
      "Ready",
      "Ready",
    ]);
    expect(words(status({ mcpSmokeMessage: "failed" })).at(-1)).toBe("Missing");
  });

  it("shows a server script from another build as Outdated, never as installed", () => {
    const server = (over: Partial<CodexConnectorStatus>) =>
      connectorChecks(status(over)).find((check) => check.labelKey === "settings.codexConnectorServer");
    expect(server({ mcpServerCurrent: false })).toEqual({
      labelKey: "settings.codexConnectorServer",
      ok: false,
      valueKey: "settings.codexConnectorOutdated",
    });
    expect(server({ mcpServerCurrent: true })?.valueKey).toBe("settings.codexConnectorReady");
    expect(server({ mcpServerCurrent: false, mcpServerExists: false })?.valueKey).toBe("settings.codexConnectorMissing");
  });
});
