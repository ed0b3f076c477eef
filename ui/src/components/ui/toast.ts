/**
 * The one way the window shows a toast. Its title and description are drawn
 * with what cannot be seen escaped: a text may quote a file name as it is (an
 * error of the back end does), and no name may turn the sentence around or
 * hide in it.
 */
import type { ReactNode } from "react";
import { type ExternalToast, toast as sonner } from "sonner";

import { drawnText } from "@/lib/fileNames";

type Kind = "error" | "success" | "info" | "warning";

const safe = <T,>(value: T): T => (typeof value === "string" ? (drawnText(value) as T) : value);

const shown =
  (kind: Kind) =>
  (message: ReactNode, data?: ExternalToast): string | number =>
    data === undefined ? sonner[kind](safe(message)) : sonner[kind](safe(message), { ...data, description: safe(data.description) });

export const toast = {
  error: shown("error"),
  success: shown("success"),
  info: shown("info"),
  warning: shown("warning"),
  dismiss: (id?: string | number) => sonner.dismiss(id),
};
