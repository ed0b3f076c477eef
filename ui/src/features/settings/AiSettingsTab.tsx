import { Bot, KeyRound } from "lucide-react";

import { Button } from "@/components/ui/button";
import { useI18n } from "@/i18n";

import { aiProviderOptions } from "./model";
import { Pill, SettingsCard } from "./parts";
import type { AiSettingsForm } from "./useAiSettingsForm";

/** The AI provider account: provider, model, base URL, API key, and the key's status. */
export function AiSettingsTab({ ai }: { ai: AiSettingsForm }) {
  const { t } = useI18n();
  const { form, set } = ai;
  const field = (id: string, label: string, input: React.ReactNode) => (
    <div className="grid min-w-0 gap-1.5">
      <label htmlFor={id} className="text-xs font-medium">
        {label}
      </label>
      {input}
    </div>
  );
  return (
    <SettingsCard icon={Bot} title={t("settings.ai")}>
      <div className="grid gap-3 sm:grid-cols-2">
        {field(
          "ai-provider",
          t("settings.aiProviders"),
          <select id="ai-provider" className="settings-input" value={form.provider} onChange={(e) => set("provider", e.target.value)}>
            {aiProviderOptions.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>,
        )}
        {field(
          "ai-model",
          t("settings.aiModel"),
          <input
            id="ai-model"
            className="settings-input"
            value={form.model}
            placeholder={t("settings.aiModelPlaceholder")}
            onChange={(e) => set("model", e.target.value)}
          />,
        )}
        {field(
          "ai-base-url",
          t("settings.aiBaseUrl"),
          <input
            id="ai-base-url"
            className="settings-input"
            value={form.baseUrl}
            placeholder={t("settings.aiBaseUrlPlaceholder")}
            onChange={(e) => set("baseUrl", e.target.value)}
          />,
        )}
        {field(
          "ai-api-key",
          t("settings.aiApiKey"),
          <input
            id="ai-api-key"
            type="password"
            autoComplete="off"
            className="settings-input"
            value={form.apiKey}
            placeholder={t("settings.aiApiKeyPlaceholder")}
            onChange={(e) => set("apiKey", e.target.value)}
          />,
        )}
      </div>
      <div className="mt-4 flex items-center gap-2 rounded-md border bg-muted/40 px-3 py-2" data-testid="ai-key-status">
        <KeyRound className="h-4 w-4 shrink-0 text-muted-foreground" aria-hidden="true" />
        <span className="min-w-0 flex-1 text-xs">{ai.keyKnown ? t("settings.aiApiKeyConfigured") : t("settings.aiApiKeyMissing")}</span>
        <Pill tone={ai.keyKnown ? "green" : "amber"}>{ai.keyKnown ? t("settings.aiConfigured") : t("settings.aiMissing")}</Pill>
      </div>
      <div className="mt-4 flex flex-wrap justify-end gap-2">
        <Button type="button" variant="outline" size="sm" className="h-8" disabled={!ai.canRemove} onClick={() => void ai.remove()}>
          {t("settings.aiRemoveSecret")}
        </Button>
        <Button type="button" variant="outline" size="sm" className="h-8" disabled={!ai.canTest} onClick={() => void ai.test()}>
          {ai.testing ? "..." : t("settings.aiTest")}
        </Button>
        <Button type="button" size="sm" className="h-8" disabled={!ai.canSave} onClick={() => void ai.save()}>
          {ai.saving ? "..." : t("common.save")}
        </Button>
      </div>
    </SettingsCard>
  );
}
