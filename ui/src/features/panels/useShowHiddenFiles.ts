import { useEffect, useState } from "react";

export const SHOW_HIDDEN_FILES_KEY = "quarn-show-hidden-files";

/** The stored setting: exactly "true" shows dot-files; anything else, or no storage, hides them. */
export function readShowHiddenFiles(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): boolean {
  try {
    return storage?.getItem(SHOW_HIDDEN_FILES_KEY) === "true";
  } catch {
    return false;
  }
}

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** Whether dot-files show in every panel; written to local storage on every change. */
export function useShowHiddenFiles(): { showHiddenFiles: boolean; setShowHiddenFiles: (show: boolean) => void } {
  const [showHiddenFiles, setShowHiddenFiles] = useState(() => readShowHiddenFiles());
  useEffect(() => {
    try {
      window.localStorage.setItem(SHOW_HIDDEN_FILES_KEY, String(showHiddenFiles));
    } catch {
      // The setting then holds for this page only.
    }
  }, [showHiddenFiles]);
  return { showHiddenFiles, setShowHiddenFiles };
}
