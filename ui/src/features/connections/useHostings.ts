import { useCallback, useEffect, useMemo, useState } from "react";

import { type HostingConfig, hostingDelete, hostingList, hostingSave } from "@/api";
import { toast } from "@/components/ui/toast";

import { failureText } from "./model";

export interface Hostings {
  /** The saved profiles in their saved order; every password empty. */
  hostings: HostingConfig[];
  /** Stores the profile (the password as typed; the back end keeps it in the keyring). */
  save: (config: HostingConfig) => Promise<void>;
  /** Deletes the profile and its stored password. */
  remove: (id: string) => Promise<void>;
}

/** The list of saved profiles, read once, kept in step with every save and delete. */
export function useHostings(): Hostings {
  const [hostings, setHostings] = useState<HostingConfig[]>([]);

  useEffect(() => {
    let live = true;
    hostingList()
      .then((list) => {
        if (live) setHostings(list);
      })
      .catch((error: unknown) => {
        if (live) toast.error(failureText(error));
      });
    return () => {
      live = false;
    };
  }, []);

  const save = useCallback(async (config: HostingConfig) => {
    await hostingSave(config);
    // The list never holds a password, not even the one just typed.
    const kept: HostingConfig = { ...config, password: "" };
    setHostings((list) =>
      list.some((h) => h.id === kept.id) ? list.map((h) => (h.id === kept.id ? kept : h)) : [...list, kept],
    );
  }, []);

  const remove = useCallback(async (id: string) => {
    await hostingDelete(id);
    setHostings((list) => list.filter((h) => h.id !== id));
  }, []);

  return useMemo(() => ({ hostings, save, remove }), [hostings, save, remove]);
}
