import { toast } from "sonner";

import { errorText } from "@/api";

/** Runs `work` with its busy mark set; a failure shows as an error toast. */
export async function whileBusy(setBusy: (busy: boolean) => void, work: () => Promise<void>): Promise<void> {
  setBusy(true);
  try {
    await work();
  } catch (failure) {
    toast.error(errorText(failure));
  } finally {
    setBusy(false);
  }
}
