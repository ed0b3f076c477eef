import { useCallback, useState } from "react";

import { aiDeleteApiKey, aiGetSettings, aiSaveSettings, aiTestSettings, type AiSettings } from "@/api";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";

import { whileBusy } from "./busy";
import { aiKeyKnown, normalizeAiProvider, providerToSend } from "./model";

export interface AiForm {
  /** The provider chosen in the drop-down. */
  provider: string;
  model: string;
  baseUrl: string;
  /** Typed here only; never filled from the back end. */
  apiKey: string;
  keyConfigured: boolean;
  /** The back end's own name of the provider it last reported. */
  savedProvider: string;
}

export const initialAiForm: AiForm = {
  provider: "openai",
  model: "",
  baseUrl: "",
  apiKey: "",
  keyConfigured: false,
  savedProvider: "openai",
};

/** The form after an answer of the back end; the typed key is left alone. */
function fromAnswer(form: AiForm, answer: AiSettings): AiForm {
  return {
    ...form,
    provider: normalizeAiProvider(answer.provider),
    savedProvider: answer.provider,
    model: answer.model,
    baseUrl: answer.baseUrl ?? "",
    keyConfigured: answer.apiKeyConfigured,
  };
}

/** The AI tab's form, its busy marks and its three commands; kept while the window lives. */
export function useAiSettingsForm() {
  const { t } = useI18n();
  const [form, setForm] = useState<AiForm>(initialAiForm);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);

  const set = useCallback(<K extends keyof AiForm>(key: K, value: AiForm[K]) => setForm((f) => ({ ...f, [key]: value })), []);

  /** Reads the saved settings; a failure leaves the form as it was. */
  const load = useCallback(async () => {
    try {
      const answer = await aiGetSettings();
      setForm((f) => fromAnswer(f, answer));
    } catch {
      // The form keeps what it shows.
    }
  }, []);

  const save = async () => {
    await whileBusy(setSaving, async () => {
      const answer = await aiSaveSettings({
        provider: providerToSend(form.provider, form.savedProvider),
        model: form.model,
        baseUrl: form.baseUrl,
        apiKey: form.apiKey,
      });
      setForm((f) => ({ ...fromAnswer(f, answer), apiKey: "" }));
      toast.success(t("common.saveChanges"));
    });
  };

  const remove = async () => {
    const provider = providerToSend(form.provider, form.savedProvider);
    await whileBusy(setSaving, async () => {
      await aiDeleteApiKey(provider);
      setForm((f) => ({ ...f, keyConfigured: false, savedProvider: provider, apiKey: "" }));
      toast.success(t("common.saveChanges"));
    });
  };

  const test = async () => {
    await whileBusy(setTesting, async () => {
      const answer = await aiTestSettings();
      toast.success(t("settings.aiConfigured"), { description: answer.output });
    });
  };

  const keyKnown = aiKeyKnown(form);
  return {
    form,
    set,
    keyKnown,
    saving,
    testing,
    canRemove: !saving && keyKnown,
    canTest: !testing && form.provider !== "" && form.model !== "",
    canSave: !saving && form.provider !== "",
    load,
    save,
    remove,
    test,
  };
}

export type AiSettingsForm = ReturnType<typeof useAiSettingsForm>;
