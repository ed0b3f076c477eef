import { act, cleanup, createEvent, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileItem } from "@/api";
import { TooltipProvider } from "@/components/ui/tooltip";
import { I18nProvider } from "@/i18n";

import { DRAG_FILES_TYPE, DRAG_PANEL_TYPE, FilePanel, type FilePanelProps } from "./FilePanel";
import { DEFAULT_SORT, type Side, sortRows } from "./model";
import { SORT_AT_ONCE } from "./useSortedRows";
import { useSelection } from "./useSelection";

const file = (name: string, size = 100): FileItem => ({ name, size, modified: "2024-01-01 10:00", isDirectory: false });
const folder = (name: string): FileItem => ({ name, size: 0, modified: "2024-01-01 10:00", isDirectory: true });

// jsdom lays nothing out: give the lists a height so that rows are drawn.
const sizes = { clientHeight: 440, clientWidth: 600 };
const saved = Object.fromEntries(
  Object.keys(sizes).map((key) => [key, Object.getOwnPropertyDescriptor(HTMLElement.prototype, key)]),
);
beforeAll(() => {
  // No canvas here: dates are measured in a real page only.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  for (const [key, value] of Object.entries(sizes)) {
    Object.defineProperty(HTMLElement.prototype, key, { configurable: true, get: () => value });
  }
});
afterAll(() => {
  for (const [key, descriptor] of Object.entries(saved)) {
    if (descriptor) Object.defineProperty(HTMLElement.prototype, key, descriptor);
  }
});

beforeEach(() => localStorage.clear());
afterEach(cleanup);

type Spies = { drops: [Side, string[], string][]; opened: string[] };

function Panel({ side, files, spies, extra }: { side: Side; files: FileItem[]; spies: Spies; extra?: Partial<FilePanelProps> }) {
  const selection = useSelection();
  return (
    <FilePanel
      title={side}
      icon="local"
      files={files}
      currentPath={`/${side}`}
      onNavigate={() => undefined}
      selectedFiles={selection.selected}
      onSelect={selection.toggle}
      onClearSelection={selection.clear}
      onRangeSelect={selection.rangeSelect}
      onUpdateLastClicked={selection.updateLastClicked}
      onDoubleClick={(row) => spies.opened.push(row.name)}
      onDrop={(names, operation) => spies.drops.push([side, names, operation])}
      onActivate={() => undefined}
      panelId={side}
      isFocused={side === "left"}
      {...extra}
    />
  );
}

function Window({ left, right, spies }: { left: FileItem[]; right: FileItem[]; spies: Spies }) {
  return (
    <I18nProvider>
      <TooltipProvider>
        <Panel side="left" files={left} spies={spies} />
        <Panel side="right" files={right} spies={spies} />
      </TooltipProvider>
    </I18nProvider>
  );
}

/** Fires a drag event; jsdom has no DragEvent, so modifier keys are set by hand. */
function drag(kind: "dragStart" | "dragOver" | "drop" | "dragEnd", target: HTMLElement, transfer: unknown, altKey = false) {
  const event = createEvent[kind](target, { dataTransfer: transfer });
  Object.defineProperty(event, "altKey", { value: altKey });
  fireEvent(target, event);
}

/** A data transfer as the browser hands it to drag events. */
function dataTransfer() {
  const data = new Map<string, string>();
  return {
    data,
    setData: (type: string, value: string) => data.set(type, value),
    getData: (type: string) => data.get(type) ?? "",
    get types() {
      return [...data.keys()];
    },
    effectAllowed: "none",
    dropEffect: "none",
  };
}

const list = (name: string) => screen.getByRole("listbox", { name });
const option = (side: string, name: string) => within(list(side)).getByRole("option", { name });

describe("FilePanel", () => {
  it("drags the selection to the other panel as a copy, or a move with Alt; never onto itself", () => {
    const spies: Spies = { drops: [], opened: [] };
    render(<Window left={[file("a.txt"), file("b.txt"), file("c.txt")]} right={[file("x")]} spies={spies} />);
    fireEvent.click(option("left", "a.txt"));
    fireEvent.click(option("left", "c.txt"), { ctrlKey: true });

    for (const altKey of [false, true]) {
      const transfer = dataTransfer();
      drag("dragStart", option("left", "c.txt"), transfer);
      expect(transfer.data.get(DRAG_PANEL_TYPE)).toBe("left");
      expect(JSON.parse(transfer.data.get(DRAG_FILES_TYPE) ?? "")).toEqual(["a.txt", "c.txt"]);
      expect(transfer.effectAllowed).toBe("copyMove");
      drag("dragOver", option("right", "x"), transfer, altKey);
      expect(transfer.dropEffect).toBe(altKey ? "move" : "copy");
      drag("drop", option("right", "x"), transfer, altKey);
      drag("drop", option("left", "b.txt"), transfer);
      drag("dragEnd", option("left", "c.txt"), transfer);
    }
    expect(spies.drops).toEqual([
      ["right", ["a.txt", "c.txt"], "copy"],
      ["right", ["a.txt", "c.txt"], "move"],
    ]);

    // An unselected row drags alone; ".." does not drag at all.
    const single = dataTransfer();
    drag("dragStart", option("left", "b.txt"), single);
    expect(single.data.get(DRAG_FILES_TYPE)).toBe('["b.txt"]');
    const parent = dataTransfer();
    drag("dragStart", option("left", ".."), parent);
    expect(parent.types).toEqual([]);
  });

  it("Space toggles the cursor row and moves on, but not on ..; Enter opens the cursor row", () => {
    const spies: Spies = { drops: [], opened: [] };
    render(<Window left={[folder("docs"), file("a.txt")]} right={[]} spies={spies} />);
    const left = list("left");
    const selected = () =>
      within(left)
        .queryAllByRole("option", { selected: true })
        .map((o) => o.getAttribute("aria-label"));
    const cursor = () => left.getAttribute("aria-activedescendant");
    fireEvent.keyDown(left, { key: " " });
    expect([cursor(), selected()]).toEqual(["left-file-0", []]);
    // A plain move selects the row it lands on; Space then takes it out and moves on.
    fireEvent.keyDown(left, { key: "ArrowDown" });
    expect([cursor(), selected()]).toEqual(["left-file-1", ["docs"]]);
    fireEvent.keyDown(left, { key: " " });
    expect([cursor(), selected()]).toEqual(["left-file-2", []]);
    fireEvent.keyDown(left, { key: "Insert" });
    expect([cursor(), selected()]).toEqual(["left-file-2", ["a.txt"]]);
    fireEvent.keyDown(left, { key: "Enter" });
    expect(spies.opened).toEqual(["a.txt"]);
  });

  it("clears the whole selection when a selected row goes away", () => {
    const spies: Spies = { drops: [], opened: [] };
    const { rerender } = render(<Window left={[file("a"), file("b"), file("c")]} right={[]} spies={spies} />);
    fireEvent.click(option("left", "a"));
    fireEvent.click(option("left", "c"), { shiftKey: true });
    expect(within(list("left")).getAllByRole("option", { selected: true })).toHaveLength(3);
    rerender(<Window left={[file("a"), file("c")]} right={[]} spies={spies} />);
    expect(within(list("left")).queryAllByRole("option", { selected: true })).toHaveLength(0);
  });

  it("draws names that look alike apart, each isolated, while the rows keep the names as they are", () => {
    const names = ["invoice\u202Etxt.exe", "invoiceexe.txt", "a\u200Bb.txt", "ab.txt", "\u0430pp.js", "app.js", "a  b.txt", "a b.txt"];
    // The listing says which name passes for another.
    const listed = names.map((name) => (name === "\u0430pp.js" ? { ...file(name), looksLike: "app.js", lookalikeHolds: { Cyrl: "\u0430" } } : file(name)));
    render(<Window left={listed} right={[]} spies={{ drops: [], opened: [] }} />);
    const rows = within(list("left"))
      .getAllByRole("option")
      .filter((row) => row.getAttribute("aria-label") !== "..");
    expect(rows.map((row) => row.getAttribute("aria-label")).sort()).toEqual([...names].sort());
    const drawn = rows.map((row) => row.querySelector("bdi[data-file-name]")!);
    expect(new Set(drawn.map((name) => name.textContent)).size).toBe(names.length);
    expect(drawn.map((name) => name.textContent)).toContain("invoice\u2039U+202E\u203Atxt.exe");
    // Two spaces stay two spaces.
    for (const name of drawn) expect(name.className).toMatch(/(^| )whitespace-pre( |$)/);
    // Only the name the listing flagged carries the mark, its tooltip saying what the name holds and passes for.
    const marked = rows.filter((row) => row.querySelector("[data-mixed-scripts-mark]"));
    expect(marked.map((row) => row.getAttribute("aria-label"))).toEqual(["\u0430pp.js"]);
    expect(marked[0]!.querySelector("[data-mixed-scripts-mark]")!.getAttribute("title")).toBe(
      "This name is written, wholly or in part, in characters that only look like plain Latin letters (Cyrillic: U+0430) and may pass for app.js.",
    );
  });

  it("footer counts files, folders and the selection's size in the interface language", () => {
    const spies: Spies = { drops: [], opened: [] };
    localStorage.setItem("quarn-language", "de");
    render(<Window left={[folder("docs"), file("a", 1024), file("b", 512), file("c", 0)]} right={[]} spies={spies} />);
    const panel = list("left").parentElement as HTMLElement;
    expect(panel.textContent).toContain("3 Dateien, 1 Ordner | 1.5 KB");
    fireEvent.click(option("left", "a"));
    fireEvent.click(option("left", "b"), { ctrlKey: true });
    expect(panel.textContent).toContain("2 ausgewählt (1.5 KB)");
  });

  it("reads the stored sort of its side and writes a new one back", () => {
    localStorage.setItem("quarn-file-panel-sort:left", '{"sortBy":"size","sortAsc":false}');
    localStorage.setItem("quarn-file-panel-sort:right", '{"sortBy":"owner","sortAsc":true}');
    const spies: Spies = { drops: [], opened: [] };
    const files = [file("small", 1), file("big", 9), file("mid", 5)];
    render(<Window left={files} right={files} spies={spies} />);
    const names = (side: string) => within(list(side)).getAllByRole("option").map((o) => o.getAttribute("aria-label"));
    expect(names("left")).toEqual(["..", "big", "mid", "small"]);
    expect(names("right")).toEqual(["..", "big", "mid", "small"]);
    const rightPanel = list("right").parentElement as HTMLElement;
    act(() => {
      fireEvent.click(within(rightPanel).getByRole("button", { name: /^Size/ }));
    });
    expect(within(rightPanel).getByRole("button", { name: "Size \u2191" })).toBeTruthy();
    expect(names("right")).toEqual(["..", "small", "mid", "big"]);
    expect(JSON.parse(localStorage.getItem("quarn-file-panel-sort:right") ?? "")).toEqual({ sortBy: "size", sortAsc: true });
  });

  it("shows only the rows in view, and keeps the cursor row drawn for the active descendant", () => {
    const spies: Spies = { drops: [], opened: [] };
    const many = Array.from({ length: 5000 }, (_, i) => file(`f${String(i).padStart(4, "0")}`));
    render(<Window left={many} right={[]} spies={spies} />);
    const left = list("left");
    const drawn = within(left).getAllByRole("option").length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(100);
    fireEvent.keyDown(left, { key: "End" });
    expect(left.getAttribute("aria-activedescendant")).toBe("left-file-5000");
    expect(document.getElementById("left-file-5000")?.getAttribute("aria-label")).toBe("f4999");
  });

  it("scrolling hands the drawn rows' elements to the rows scrolled in, each with its own id, label and index", () => {
    const spies: Spies = { drops: [], opened: [] };
    const many = [folder("dir"), ...Array.from({ length: 5000 }, (_, i) => file(`f${String(i).padStart(4, "0")}`))];
    render(<Window left={many} right={[]} spies={spies} />);
    const left = list("left");
    let before = new Set(within(left).getAllByRole("option"));
    // Far down (every row new), then one row on, then back to the top.
    for (const top of [2500 * 22, 2501 * 22, 0]) {
      Object.defineProperty(left, "scrollTop", { configurable: true, value: top });
      act(() => void fireEvent.scroll(left));
      const options = within(left).getAllByRole("option");
      const indexes = options.map((o) => Number(o.dataset.index));
      expect(new Set(options.map((o) => o.id)).size).toBe(options.length);
      for (const option of options) {
        const index = Number(option.dataset.index);
        expect(option.id).toBe(`left-file-${index}`);
        expect(option.getAttribute("aria-label")).toBe(["..", "dir", ...many.slice(1).map((f) => f.name)][index]);
      }
      if (top > 0) {
        expect(indexes).toContain(0); // the cursor row, named by the active descendant
        expect(indexes).toContain(Math.floor(top / 22) + 5);
      }
      // The rows scrolled in, however far, are drawn in the elements already
      // there: new ones are built only when more rows are drawn than before.
      const built = options.filter((o) => !before.has(o)).length;
      expect(built).toBe(Math.max(0, options.length - before.size));
      expect(options.map((o) => Number(o.getAttribute("aria-posinset")))).toEqual(indexes.map((i) => i + 1));
      expect(options.every((o) => o.getAttribute("aria-setsize") === String(many.length + 1))).toBe(true);
      before = new Set(options);
    }
    expect(left.getAttribute("aria-activedescendant")).toBe("left-file-0");
  });

  it("sorts a long listing between frames, showing the folder's rows before until then; a new order drops the old job", async () => {
    const spies: Spies = { drops: [], opened: [] };
    const count = SORT_AT_ONCE + 1000;
    const name = (i: number) => `f${String((i * 7919) % count).padStart(5, "0")}`;
    const all = Array.from({ length: count }, (_, i) => file(name(i), i));
    const head = sortRows(all, DEFAULT_SORT, { folder: "Folder", file: "File" }).slice(0, 200);
    const { rerender } = render(<Window left={head} right={[]} spies={spies} />);
    const left = list("left");
    const panel = left.parentElement as HTMLElement;
    const setSize = () => within(left).getAllByRole("option")[0]?.getAttribute("aria-setsize");
    const names = () => within(left).getAllByRole("option").map((o) => o.getAttribute("aria-label"));
    expect(setSize()).toBe("201");

    // The whole listing comes: its first rows stay, without totals, until it is sorted.
    rerender(<Window left={all} right={[]} spies={spies} />);
    expect(setSize()).toBe("201");
    expect(panel.textContent).not.toContain("files");
    // Sorting by size now: the job for the name order is dropped.
    act(() => {
      fireEvent.click(within(panel).getByRole("button", { name: /^Size/ }));
    });
    await waitFor(() => expect(setSize()).toBe(String(count + 1)));
    expect(names().slice(0, 4)).toEqual(["..", name(0), name(1), name(2)]);
    expect(panel.textContent).toContain(`${count} files, 0 folders`);
  });
});

// The window-wide focus of a panel does not steal the path field from the user.
describe("PathBar inside a panel", () => {
  it("commits a new path once on Enter and not again on blur", () => {
    const navigate = vi.fn();
    const spies: Spies = { drops: [], opened: [] };
    render(
      <I18nProvider>
        <TooltipProvider>
          <Panel side="left" files={[]} spies={spies} extra={{ onNavigate: navigate }} />
        </TooltipProvider>
      </I18nProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "/left" }));
    const field = screen.getByRole("textbox");
    fireEvent.change(field, { target: { value: "  /elsewhere  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(navigate).toHaveBeenCalledWith("/elsewhere");
    expect(navigate).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "/left" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "/left" } });
    fireEvent.blur(screen.getByRole("textbox"));
    fireEvent.click(screen.getByRole("button", { name: "/left" }));
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "/typed" } });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Escape" });
    expect(navigate).toHaveBeenCalledTimes(1);
  });
});
