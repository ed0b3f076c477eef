import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

import { mergeClassNames } from "@/lib/helpers";

/** A tab's one card: an icon, a title and the body. */
export function SettingsCard({ icon: Icon, title, children, className }: { icon: LucideIcon; title: string; children: ReactNode; className?: string }) {
  return (
    <section className={mergeClassNames("rounded-lg border bg-card p-4", className)} aria-label={title}>
      <h3 className="mb-3 flex items-center gap-2 text-sm font-semibold">
        <Icon className="h-4 w-4 shrink-0 text-primary" aria-hidden="true" />
        {title}
      </h3>
      {children}
    </section>
  );
}

/** A check box with its label (and an optional note under it). */
export function CheckRow({
  checked,
  onChange,
  label,
  note,
  disabled,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  note?: string;
  disabled?: boolean;
}) {
  return (
    <label className="flex cursor-pointer items-start gap-2 text-sm">
      <input
        type="checkbox"
        className="mt-0.5 h-4 w-4 shrink-0 accent-primary"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="min-w-0">
        <span className="block">{label}</span>
        {note ? <span className="block text-xs text-muted-foreground">{note}</span> : null}
      </span>
    </label>
  );
}

/** A small coloured status word. */
export function Pill({ tone, children }: { tone: "green" | "amber" | "muted"; children: ReactNode }) {
  const tones = {
    green: "bg-green-500/15 text-green-700 dark:text-green-400",
    amber: "bg-amber-500/15 text-amber-700 dark:text-amber-400",
    muted: "bg-muted text-muted-foreground",
  };
  return <span className={mergeClassNames("shrink-0 whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] font-medium", tones[tone])}>{children}</span>;
}

/** A labelled value: "Label: value". */
export function DetailLine({ label, value }: { label: string; value: string }) {
  return (
    <p className="break-all text-xs text-muted-foreground">
      <span className="font-medium text-foreground">{label}:</span> {value}
    </p>
  );
}
