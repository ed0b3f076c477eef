import { describe, expect, it } from "vitest";

import { applyTheme, readStoredTheme, THEME_STORAGE_KEY } from "./theme";
import { mergeClassNames } from "./utils";

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

describe("theme setting", () => {
  it.each([
    ["dark", "dark"],
    ["light", "light"],
    ["Dark", "light"],
    ["LIGHT", "light"],
    ["blue", "light"],
    [undefined, "light"],
  ])("stored %s starts as %s", (stored, expected) => {
    const storage = memoryStorage(stored === undefined ? {} : { [THEME_STORAGE_KEY]: stored });
    expect(readStoredTheme(storage)).toBe(expected);
  });

  it("starts light when storage cannot be read", () => {
    const broken = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(readStoredTheme(broken)).toBe("light");
  });

  it("sets exactly one theme class on the root and writes the value back", () => {
    const root = document.createElement("html");
    root.className = "light dark other";
    const storage = memoryStorage({ [THEME_STORAGE_KEY]: "Dark" });
    applyTheme(readStoredTheme(storage), root, storage as unknown as Storage);
    expect(root.className).toBe("other light");
    expect(storage.data.get(THEME_STORAGE_KEY)).toBe("light");
    applyTheme("dark", root, storage as unknown as Storage);
    expect(root.classList.contains("dark")).toBe(true);
    expect(root.classList.contains("light")).toBe(false);
  });
});

describe("mergeClassNames", () => {
  it("joins names and keeps the later of two conflicting utilities", () => {
    expect(mergeClassNames("px-2 py-1", { hidden: false, "text-sm": true }, ["bg-muted", null], "px-4")).toBe(
      "py-1 text-sm bg-muted px-4",
    );
    expect(mergeClassNames("text-muted-foreground", "text-primary")).toBe("text-primary");
  });
});
