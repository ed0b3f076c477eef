import { afterEach, describe, expect, it, vi } from "vitest";

import { keyHeldFromPanel, returnFocus, returnFocusHome, setFocusHome } from "./dialogFocus";

function page(dialogState: "open" | "closed" | null) {
  document.body.innerHTML = `
    <section data-panel="left"><div role="listbox" tabindex="0" id="list"><div role="option" id="row">a</div></div></section>
    <button id="toolbar">Menu</button>
    ${dialogState ? `<div role="dialog" data-state="${dialogState}" tabindex="-1" id="dialog"><textarea id="area"></textarea><div role="listbox" id="results"></div></div>` : ""}`;
  return (id: string) => document.getElementById(id);
}

afterEach(() => {
  document.body.innerHTML = "";
  setFocusHome(null);
});

describe("keys while a dialog is open", () => {
  it("never reach a panel, but do reach the dialog, and Escape always passes", () => {
    const cases: [string, "open" | "closed" | null, string, string | null, boolean][] = [
      ["a letter on the panel's list", "open", "g", "list", true],
      ["an arrow on a row", "open", "ArrowDown", "row", true],
      ["Enter on the panel", "open", "Enter", "list", true],
      ["a key with the focus nowhere", "open", "x", null, true],
      ["Escape on the panel", "open", "Escape", "list", false],
      ["a letter in the dialog's text area", "open", "g", "area", false],
      ["a list box inside the dialog", "open", "ArrowDown", "results", false],
      ["a toolbar button", "open", "Enter", "toolbar", false],
      ["the panel, the dialog fading out", "closed", "g", "list", false],
      ["the panel, no dialog", null, "g", "list", false],
    ];
    for (const [name, state, key, targetId, held] of cases) {
      const byId = page(state);
      const target = targetId === null ? document.body : byId(targetId);
      expect(keyHeldFromPanel(key, target, document), name).toBe(held);
    }
  });
});

describe("focus after the last dialog", () => {
  it("goes to the active panel's list, unless another dialog stays open", () => {
    const byId = page(null);
    setFocusHome(() => document.querySelector<HTMLElement>('[data-panel="left"] [role="listbox"]'));
    byId("toolbar")?.focus();
    expect(returnFocusHome(document)).toBe(true);
    expect(document.activeElement?.id).toBe("list");

    const withDialog = page("open");
    withDialog("toolbar")?.focus();
    expect(returnFocusHome(document)).toBe(false);
    expect(document.activeElement?.id).toBe("toolbar");
  });
});

describe("focus after a question closes", () => {
  it("goes to its opener inside the dialog still open, else to that dialog's first control, else home", () => {
    // Every element is drawn (jsdom lays nothing out).
    vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    const cases: [string, string, (byId: (id: string) => HTMLElement | null) => void, string][] = [
      ["the opener in the dialog", "area", () => undefined, "area"],
      ["the opener turned off meanwhile", "test", (byId) => byId("test")?.setAttribute("disabled", ""), "name"],
      ["the opener gone", "test", (byId) => byId("test")?.remove(), "name"],
      ["an opener behind the dialog", "toolbar", () => undefined, "name"],
      ["no opener (the focus was nowhere)", "", () => undefined, "name"],
    ];
    for (const [what, openerId, meanwhile, lands] of cases) {
      document.body.innerHTML = `
        <section data-panel="left"><div role="listbox" tabindex="0" id="list"></div></section>
        <button id="toolbar">Menu</button>
        <div role="dialog" data-state="open" tabindex="-1" id="dialog">
          <button id="off" disabled>Off</button><input id="name"><textarea id="area"></textarea><button id="test">Test</button>
        </div>`;
      const byId = (id: string) => document.getElementById(id);
      const opener = byId(openerId);
      meanwhile(byId);
      expect(returnFocus(opener, document), what).toBe(true);
      expect(document.activeElement?.id, what).toBe(lands);
    }
    // No dialog stays open: the active panel's list.
    document.body.innerHTML = `<section data-panel="left"><div role="listbox" tabindex="0" id="list"></div></section><button id="b">B</button>`;
    setFocusHome(() => document.getElementById("list"));
    expect(returnFocus(document.getElementById("b"), document)).toBe(true);
    expect(document.activeElement?.id).toBe("list");
    vi.restoreAllMocks();
  });
});
