import { errorText } from "@/api";
import { toast } from "@/components/ui/toast";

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
