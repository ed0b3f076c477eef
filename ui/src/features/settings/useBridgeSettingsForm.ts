import { useCallback, useState } from "react";

import {
  codexGetBridgeSettings,
  codexGetConnectorStatus,
  type CodexConnectorStatus,
  type CodexHostingSummary,
  codexInstallConnector,
  codexListHostings,
  codexSaveBridgeSettings,
  codexTestConnector,
} from "@/api";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";

import { whileBusy } from "./busy";
import { bridgePortNumber, DEFAULT_BRIDGE_PORT } from "./model";

export interface BridgeForm {
  enabled: boolean;
  port: string;
  running: boolean;
  sessionToken: string | null;
  tokenRevealed: boolean;
}

export const initialBridgeForm: BridgeForm = {
  enabled: false,
  port: String(DEFAULT_BRIDGE_PORT),
  running: false,
  sessionToken: null,
  tokenRevealed: false,
};

/** The Codex tab's form, profiles, connector status and busy marks; kept while the window lives. */
export function useBridgeSettingsForm() {
  const { t } = useI18n();
  const [form, setForm] = useState<BridgeForm>(initialBridgeForm);
  const [profiles, setProfiles] = useState<CodexHostingSummary[]>([]);
  const [connector, setConnector] = useState<CodexConnectorStatus | null>(null);
  const [saving, setSaving] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [testing, setTesting] = useState(false);

  const set = useCallback(
    <K extends keyof BridgeForm>(key: K, value: BridgeForm[K]) => setForm((f) => ({ ...f, [key]: value })),
    [],
  );

  /** Reads the bridge settings (a failure leaves the form), the profiles and the connector status. */
  const load = useCallback(async () => {
    await Promise.all([
      codexGetBridgeSettings().then(
        (answer) =>
          setForm((f) => ({
            ...f,
            enabled: answer.enabled,
            port: String(answer.port),
            running: answer.running,
            sessionToken: answer.sessionToken,
          })),
        () => undefined,
      ),
      codexListHostings().then(setProfiles, () => setProfiles([])),
      codexGetConnectorStatus().then(setConnector, () => setConnector(null)),
    ]);
  }, []);

  const save = async () => {
    await whileBusy(setSaving, async () => {
      const answer = await codexSaveBridgeSettings({ enabled: form.enabled, port: bridgePortNumber(form.port) });
      setForm((f) => ({ ...f, port: String(answer.port), running: answer.running, sessionToken: answer.sessionToken }));
      await codexGetConnectorStatus().then(setConnector, () => undefined);
      toast.success(t("common.saveChanges"));
    });
  };

  const testConnector = async () => {
    await whileBusy(setTesting, async () => {
      const status = await codexTestConnector();
      setConnector(status);
      if (status.status === "ready") toast.success(t("settings.codexConnectorTestOk"));
      else toast.error(t("settings.codexConnectorTestFailed"), { description: status.message });
    });
  };

  const installConnector = async () => {
    await whileBusy(setInstalling, async () => {
      const status = await codexInstallConnector();
      setConnector(status);
      setForm((f) => ({ ...f, enabled: true, running: status.bridgeRunning }));
      const bridge = await codexGetBridgeSettings();
      setForm((f) => ({ ...f, port: String(bridge.port), sessionToken: bridge.sessionToken }));
      if (status.status === "ready") toast.success(t("settings.codexConnectorInstalled"));
      else toast.error(t("settings.codexConnectorTestFailed"), { description: status.message });
    });
  };

  return { form, set, profiles, connector, saving, installing, testing, load, save, testConnector, installConnector };
}

export type BridgeSettingsForm = ReturnType<typeof useBridgeSettingsForm>;
