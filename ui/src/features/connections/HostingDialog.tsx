import { CheckCircle2, CircleAlert, FolderOpen, Loader2 } from "lucide-react";
import { type ReactNode, useId, useState } from "react";

import { BUNNY_STORAGE_MAIN_ENDPOINT, type HostingConfig, openDialog, testConnection } from "@/api";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { toast } from "@/components/ui/toast";
import { useI18n } from "@/i18n";
import { mergeClassNames, newUuid } from "@/lib/helpers";

import {
  buildHostingConfig,
  canSave,
  canTest,
  chooseProtocol,
  failureText,
  type HostingForm,
  initialForm,
  PROTOCOL_CHOICES,
  testProfile,
} from "./model";

/** A placeholder host name that is plainly an example. */
const EXAMPLE_HOST = "ftp.example.com";
const EXAMPLE_PULL_ZONE = "https://my-zone.b-cdn.net";

export interface HostingDialogProps {
  open: boolean;
  onClose: () => void;
  /** Saves the profile; a failure keeps the dialog open with everything typed. */
  onSave: (config: HostingConfig) => Promise<void>;
  /** The profile being edited, or null for a new one. */
  editHosting: HostingConfig | null;
}

/**
 * The form that creates or edits a server profile, tests what is typed and
 * saves it. A saved password or access key is never shown; leaving the
 * field empty keeps the stored one. What a test or a save answered stays
 * in the dialog, under the fields, until something is changed.
 */
export function HostingDialog({ open, onClose, onSave, editHosting }: HostingDialogProps) {
  const [saving, setSaving] = useState(false);
  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next && !saving) onClose();
      }}
    >
      {open ? (
        // Keyed by the profile: a new opening or another profile starts from the saved values.
        <HostingDialogBody
          key={editHosting?.id ?? "new"}
          editHosting={editHosting}
          saving={saving}
          setSaving={setSaving}
          onSave={onSave}
          onClose={onClose}
        />
      ) : null}
    </Dialog>
  );
}

interface BodyProps extends Omit<HostingDialogProps, "open"> {
  saving: boolean;
  setSaving: (saving: boolean) => void;
}

function HostingDialogBody({ editHosting, saving, setSaving, onSave, onClose }: BodyProps) {
  const { t } = useI18n();
  const [form, setForm] = useState<HostingForm>(() => initialForm(editHosting));
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const ids = useId();
  const editing = editHosting !== null;
  const bunny = form.protocol === "bunnyStorage";
  // Any change makes the last answer stale: it goes with the change.
  const change = (next: (f: HostingForm) => HostingForm) => {
    setOutcome(null);
    setForm(next);
  };
  const set = <K extends keyof HostingForm>(key: K, value: HostingForm[K]) => change((f) => ({ ...f, [key]: value }));

  const save = async () => {
    if (saving || !canSave(form, editing)) return;
    setSaving(true);
    setOutcome(null);
    try {
      await onSave(buildHostingConfig(form, editHosting?.id ?? newUuid()));
      onClose();
    } catch (error) {
      setOutcome({ ok: false, title: null, text: failureText(error) });
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    if (testing || !canTest(form)) return;
    setTesting(true);
    setOutcome(null);
    try {
      await testConnection(testProfile(form));
      setOutcome({ ok: true, title: t("hostingDialog.connectionOk"), text: t("hostingDialog.connectionOkDescription") });
    } catch (error) {
      setOutcome({ ok: false, title: t("hostingDialog.connectionFailed"), text: failureText(error) });
    } finally {
      setTesting(false);
    }
  };

  const chooseKey = async () => {
    try {
      const chosen = await openDialog({ title: t("hostingDialog.chooseKeyTitle"), directory: false, multiple: false });
      if (typeof chosen === "string") set("sshKeyPath", chosen);
    } catch (error) {
      toast.error(failureText(error));
    }
  };

  const field = (name: string) => `${ids}-${name}`;

  return (
    <DialogContent
      className="max-h-[calc(100vh-2rem)] max-w-[34rem] overflow-y-auto"
      aria-describedby={undefined}
      onEscapeKeyDown={(e) => saving && e.preventDefault()}
      onInteractOutside={(e) => saving && e.preventDefault()}
    >
      <DialogHeader>
        <DialogTitle>{editing ? t("hostingDialog.editTitle") : t("hostingDialog.newTitle")}</DialogTitle>
      </DialogHeader>
      <form
        className="grid gap-3"
        autoComplete="off"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <Field id={field("name")} label={t("hostingDialog.name")}>
          <Input
            id={field("name")}
            value={form.name}
            placeholder={t("hostingDialog.namePlaceholder")}
            onChange={(e) => set("name", e.target.value)}
            autoFocus
          />
        </Field>
        <div className="flex gap-2">
          <Field id={field("host")} label={bunny ? t("hostingDialog.endpoint") : t("hostingDialog.host")} className="flex-1">
            <Input
              id={field("host")}
              value={form.host}
              placeholder={bunny ? BUNNY_STORAGE_MAIN_ENDPOINT : EXAMPLE_HOST}
              onChange={(e) => set("host", e.target.value)}
              spellCheck={false}
            />
          </Field>
          {bunny ? null : (
            <Field id={field("port")} label={t("hostingDialog.port")} className="w-20 shrink-0">
              <Input
                id={field("port")}
                value={form.port}
                inputMode="numeric"
                onChange={(e) => set("port", e.target.value)}
              />
            </Field>
          )}
        </div>
        <div className="grid gap-1.5">
          <span id={field("protocol")} className="text-sm font-medium leading-none">
            {t("hostingDialog.protocol")}
          </span>
          <div role="group" aria-labelledby={field("protocol")} className="grid grid-cols-4 gap-1">
            {PROTOCOL_CHOICES.map(({ protocol, label }) => (
              <Button
                key={protocol}
                type="button"
                size="sm"
                variant={form.protocol === protocol ? "default" : "outline"}
                aria-pressed={form.protocol === protocol}
                className="h-8 px-2 text-xs"
                onClick={() => change((f) => chooseProtocol(f, protocol))}
              >
                {label}
              </Button>
            ))}
          </div>
        </div>
        {bunny ? (
          <>
            <Field id={field("zone")} label={t("hostingDialog.storageZoneName")}>
              <Input
                id={field("zone")}
                value={form.storageZoneName}
                placeholder="my-storage-zone"
                onChange={(e) => set("storageZoneName", e.target.value)}
                spellCheck={false}
              />
            </Field>
            <Field id={field("secret")} label={t("hostingDialog.accessKey")}>
              <Input
                id={field("secret")}
                type="password"
                autoComplete="new-password"
                value={form.password}
                onChange={(e) => set("password", e.target.value)}
              />
            </Field>
            <Field id={field("pull")} label={t("hostingDialog.pullZoneUrl")}>
              <Input
                id={field("pull")}
                value={form.pullZoneUrl}
                placeholder={EXAMPLE_PULL_ZONE}
                onChange={(e) => set("pullZoneUrl", e.target.value)}
                spellCheck={false}
              />
            </Field>
          </>
        ) : (
          <>
            <Field id={field("user")} label={t("hostingDialog.user")}>
              <Input
                id={field("user")}
                value={form.username}
                placeholder="user"
                autoComplete="off"
                onChange={(e) => set("username", e.target.value)}
                spellCheck={false}
              />
            </Field>
            <Field id={field("secret")} label={t("hostingDialog.password")}>
              <Input
                id={field("secret")}
                type="password"
                autoComplete="new-password"
                value={form.password}
                onChange={(e) => set("password", e.target.value)}
              />
            </Field>
          </>
        )}
        {form.protocol === "ftp" ? (
          <Switch
            id={field("tls")}
            label={t("hostingDialog.ftps")}
            checked={form.useTls}
            onChange={(on) => set("useTls", on)}
          />
        ) : null}
        {form.protocol === "sftp" ? (
          <Field id={field("key")} label={t("hostingDialog.sshKey")}>
            <div className="flex gap-2">
              <Input
                id={field("key")}
                value={form.sshKeyPath}
                placeholder="~/.ssh/id_rsa"
                className="font-mono-file"
                onChange={(e) => set("sshKeyPath", e.target.value)}
                spellCheck={false}
              />
              <Button type="button" variant="outline" className="shrink-0" onClick={() => void chooseKey()}>
                <FolderOpen />
                {t("hostingDialog.chooseKey")}
              </Button>
            </div>
          </Field>
        ) : null}
        {outcome ? <OutcomeNote outcome={outcome} /> : null}
        <DialogFooter className="mt-2 flex-wrap gap-2 sm:space-x-0">
          <Button
            type="button"
            variant="outline"
            className="sm:mr-auto"
            disabled={testing || !canTest(form)}
            onClick={() => void test()}
          >
            {testing ? <Loader2 className="animate-spin" /> : null}
            {testing ? t("hostingDialog.testing") : t("hostingDialog.testConnection")}
          </Button>
          <Button type="button" variant="outline" disabled={saving} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button type="submit" disabled={saving || !canSave(form, editing)}>
            {saving ? <Loader2 className="animate-spin" /> : null}
            {editing ? t("common.saveChanges") : t("common.save")}
          </Button>
        </DialogFooter>
      </form>
    </DialogContent>
  );
}

/** What a test or a save answered: a title (none for a refused save) and the text. */
interface Outcome {
  ok: boolean;
  title: string | null;
  text: string;
}

function OutcomeNote({ outcome }: { outcome: Outcome }) {
  const Icon = outcome.ok ? CheckCircle2 : CircleAlert;
  return (
    <div
      role={outcome.ok ? "status" : "alert"}
      data-testid="hosting-dialog-outcome"
      className={mergeClassNames(
        "flex max-h-32 gap-2 overflow-auto rounded-md border p-2 text-sm",
        outcome.ok ? "border-success/40 bg-success/10" : "border-destructive/50 bg-destructive/10",
      )}
    >
      <Icon className={mergeClassNames("mt-0.5 h-4 w-4 shrink-0", outcome.ok ? "text-success" : "text-destructive")} aria-hidden="true" />
      <div className="min-w-0">
        {outcome.title ? <p className="font-medium">{outcome.title}</p> : null}
        <p className={mergeClassNames("break-words", outcome.ok ? "text-muted-foreground" : "font-mono-file text-xs")}>{outcome.text}</p>
      </div>
    </div>
  );
}

function Field({ id, label, className, children }: { id: string; label: string; className?: string; children: ReactNode }) {
  return (
    <div className={mergeClassNames("grid gap-1.5", className)}>
      <Label htmlFor={id}>{label}</Label>
      {children}
    </div>
  );
}

function Switch({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <div className="flex items-center gap-3">
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        className={mergeClassNames(
          "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border-2 border-transparent transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2",
          checked ? "bg-primary" : "bg-input",
        )}
        onClick={() => onChange(!checked)}
      >
        <span
          className={mergeClassNames(
            "pointer-events-none block h-4 w-4 rounded-full bg-background shadow-lg ring-0 transition-transform",
            checked ? "translate-x-4" : "translate-x-0",
          )}
        />
      </button>
      <Label htmlFor={id}>{label}</Label>
    </div>
  );
}
