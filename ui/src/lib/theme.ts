import { useCallback, useEffect, useState } from "react";

export type Theme = "light" | "dark";

export const THEME_STORAGE_KEY = "quarn-theme";

/** The stored theme when it is exactly "light" or "dark"; otherwise "light". */
export function readStoredTheme(storage: Pick<Storage, "getItem"> | undefined = safeStorage()): Theme {
  try {
    const value = storage?.getItem(THEME_STORAGE_KEY);
    return value === "dark" || value === "light" ? value : "light";
  } catch {
    return "light";
  }
}

/** Puts the theme's class on the root element and writes it to local storage. */
export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement, storage = safeStorage()): void {
  root.classList.remove("light", "dark");
  root.classList.add(theme);
  try {
    storage?.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage that cannot be written keeps the theme for this page only.
  }
}

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** The theme setting: the current theme, a setter, and a light/dark toggle. */
export function useThemeSetting(): { theme: Theme; setTheme: (theme: Theme) => void; toggle: () => void } {
  const [theme, setTheme] = useState<Theme>(() => readStoredTheme());
  useEffect(() => {
    applyTheme(theme);
  }, [theme]);
  const toggle = useCallback(() => setTheme((t) => (t === "light" ? "dark" : "light")), []);
  return { theme, setTheme, toggle };
}
