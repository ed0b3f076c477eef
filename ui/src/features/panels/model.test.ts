import { describe, expect, it } from "vitest";

import type { FileItem } from "@/api";

import {
  drawnTime,
  assignSlots,
  type CellRooms,
  cellRooms,
  cutCells,
  folderLeft,
  type ColumnWidths,
  DEFAULT_SORT,
  DEFAULT_WIDTHS,
  dragWidths,
  EMPTY_SELECTION,
  fileKind,
  findByInitial,
  fitWidths,
  formatSize,
  keyCommand,
  listingTotals,
  nextSort,
  PARENT_ROW,
  parentPath,
  patternMatcher,
  rangeSelectName,
  readStoredSort,
  readStoredWidths,
  type RowTexts,
  type SelectionState,
  SORT_KEYS,
  sortRows,
  sortRowsInSteps,
  type SortState,
  toggleName,
  typeText,
  visibleFiles,
  withParentRow,
} from "./model";

const labels = { folder: "Folder", file: "File" };

const file = (name: string, size = 0, modified = "2024-01-01 10:00"): FileItem => ({
  name,
  size,
  modified,
  isDirectory: false,
});
const folder = (name: string, modified = "2024-01-01 10:00"): FileItem => ({ name, size: 0, modified, isDirectory: true });

const names = (rows: { name: string }[]) => rows.map((r) => r.name);

describe("row order", () => {
  const rows = [
    file("b.txt", 300, "2024-03-01 09:00"),
    folder("Zeta", "2023-01-01 00:00"),
    file("A.md", 100, "2024-01-01 09:00"),
    PARENT_ROW,
    file("c", 200, "2024-02-01 09:00"),
    folder("alpha", "2025-01-01 00:00"),
    file("a.txt", 300, "2024-03-01 09:00"),
  ];

  it.each<[SortState, string[]]>([
    [{ sortBy: "name", sortAsc: true }, ["..", "alpha", "Zeta", "A.md", "a.txt", "b.txt", "c"]],
    [{ sortBy: "name", sortAsc: false }, ["..", "Zeta", "alpha", "c", "b.txt", "a.txt", "A.md"]],
    // Type texts: A.md MD, a.txt TXT, b.txt TXT, c File; equal types go by name in the same direction.
    [{ sortBy: "type", sortAsc: true }, ["..", "alpha", "Zeta", "c", "A.md", "a.txt", "b.txt"]],
    [{ sortBy: "type", sortAsc: false }, ["..", "Zeta", "alpha", "b.txt", "a.txt", "A.md", "c"]],
    // Equal sizes keep the input order in both directions (stable).
    [{ sortBy: "size", sortAsc: true }, ["..", "Zeta", "alpha", "A.md", "c", "b.txt", "a.txt"]],
    [{ sortBy: "size", sortAsc: false }, ["..", "Zeta", "alpha", "b.txt", "a.txt", "c", "A.md"]],
    [{ sortBy: "modified", sortAsc: true }, ["..", "Zeta", "alpha", "A.md", "c", "b.txt", "a.txt"]],
    [{ sortBy: "modified", sortAsc: false }, ["..", "alpha", "Zeta", "b.txt", "a.txt", "c", "A.md"]],
  ])("%j", (sort, expected) => {
    expect(names(sortRows(rows, sort, labels))).toEqual(expected);
  });

  it("compares names in the runtime's locale order, not by code points", () => {
    const sorted = sortRows([file("Zebra"), file("éclair"), file("apple"), file("Éa")], DEFAULT_SORT, labels);
    expect(names(sorted)).toEqual(["apple", "Éa", "éclair", "Zebra"]);
  });

  it("sorts a large listing once without changing its input", () => {
    const big = Array.from({ length: 20000 }, (_, i) => file(`f${(i * 7919) % 20000}`, i));
    const copy = [...big];
    const sorted = sortRows(big, { sortBy: "size", sortAsc: false }, labels);
    expect(big).toEqual(copy);
    expect(sorted[0]?.size).toBe(19999);
  });

  /** Runs a stepped sort to its end; answers its rows and the most comparisons made between two pauses. */
  function stepped(rows: readonly FileItem[], sort: SortState, step: number) {
    let compares = 0;
    let most = 0;
    const counting = new Intl.Collator();
    const collator = {
      compare: (a: string, b: string) => {
        compares++;
        return counting.compare(a, b);
      },
    } as Intl.Collator;
    const job = sortRowsInSteps(rows, sort, labels, collator, step);
    for (;;) {
      const next = job.next();
      most = Math.max(most, compares);
      compares = 0;
      if (next.done) return { rows: next.value, most };
    }
  }

  // Listings whose order decides little or much: the stepped sort answers
  // what the sort at once answers (ties keep their order), in short steps.
  const shuffled = (count: number, seed: number) => {
    let state = seed;
    const random = () => (state = (state * 1103515245 + 12345) % 2147483648) / 2147483648;
    return Array.from({ length: count }, (_, i) => {
      const n = Math.floor(random() * count * 0.7);
      const size = Math.floor(random() * 5);
      return random() < 0.1 ? folder(`Dir${n}`) : file(`${random() < 0.5 ? "f" : "F"}ile-${n}.${["txt", "md", "TXT"][i % 3]}`, size, `2024-01-0${1 + (n % 3)} 10:00`);
    });
  };
  const listings: [string, FileItem[]][] = [
    ["empty", []],
    ["one row", [file("a")]],
    ["the parent row among others", [file("b"), PARENT_ROW, folder("z"), file("a")]],
    ["shuffled names, sizes and times with ties", shuffled(3000, 7)],
    ["already in order", sortRows(shuffled(3000, 11), DEFAULT_SORT, labels)],
    ["in reverse order", sortRows(shuffled(3000, 13), DEFAULT_SORT, labels).reverse()],
    ["every key the same", Array.from({ length: 500 }, (_, i) => file(`same`, i % 2))],
  ];
  const sorts = SORT_KEYS.flatMap((sortBy) => [true, false].map((sortAsc) => ({ sortBy, sortAsc })));
  it.each(listings)("sorts %s in steps as at once, pausing within its step", (_what, rows) => {
    const copy = [...rows];
    for (const sort of sorts) {
      for (const step of [1, 64, 100000]) {
        const { rows: sorted, most } = stepped(rows, sort, step);
        const atOnce = sortRows(rows, sort, labels);
        expect(sorted).toHaveLength(atOnce.length);
        expect(sorted.every((row, i) => row === atOnce[i])).toBe(true);
        expect(most).toBeLessThanOrEqual((step + 1) * (sort.sortBy === "type" ? 2 : 1));
      }
    }
    expect(rows).toEqual(copy);
  });

  it("flips the current column and starts another one ascending", () => {
    expect(nextSort({ sortBy: "name", sortAsc: true }, "name")).toEqual({ sortBy: "name", sortAsc: false });
    expect(nextSort({ sortBy: "name", sortAsc: false }, "size")).toEqual({ sortBy: "size", sortAsc: true });
  });
});

describe("parent row and hidden names", () => {
  it.each<[string, string[], string[]]>([
    ["/home/ann", ["a"], ["..", "a"]],
    ["/", ["a"], ["a"]],
    ["", ["a"], ["a"]],
    ["/home/ann", ["..", "a"], ["..", "a"]],
    ["/x.zip!/", ["a"], ["..", "a"]],
  ])("at %j the rows %j show as %j", (path, given, shown) => {
    expect(names(withParentRow(given.map((n) => file(n)), path))).toEqual(shown);
  });

  it("hides dot-files but never ..", () => {
    const rows = [file(".bashrc"), PARENT_ROW, folder(".git"), file("a")];
    expect(names(visibleFiles(rows, false))).toEqual(["..", "a"]);
    expect(visibleFiles(rows, true)).toBe(rows);
  });

  it.each([
    ["/a/b", "/a"],
    ["/a", "/"],
    ["/", "/"],
    ["", "/"],
    ["/a/b/", "/a"],
  ])("the parent of %j is %j", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });
});

describe("kinds, type and size texts", () => {
  it.each<[string, boolean, string, string]>([
    ["archive.tar.gz", false, "archive", "GZ"],
    [".bashrc", false, "file", "File"],
    ["Makefile", false, "file", "File"],
    ["notes.", false, "file", "File"],
    ["Dockerfile", false, "config", "File"],
    [".env.local", false, "config", "LOCAL"],
    [".gitignore", false, "config", "File"],
    ["README.md", false, "text", "MD"],
    ["LICENSE", false, "text", "File"],
    [".github", true, "folder", "Folder"],
    ["..", true, "parent", ""],
    ["photo.JPEG", false, "image", "JPEG"],
    ["main.rs", false, "code", "RS"],
    ["app.constructor", false, "file", "CONSTRUCTOR"],
    ["yarn.lock", false, "config", "LOCK"],
    ["id.pub", false, "key", "PUB"],
  ])("%s is %s and reads %j", (name, isDirectory, kind, type) => {
    const row = { name, isDirectory };
    expect(fileKind(row)).toBe(kind);
    expect(typeText(row, labels)).toBe(type);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [5 * 1024 ** 3, "5120.0 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it("counts files and folders without the parent row", () => {
    expect(listingTotals([PARENT_ROW, file("a", 1000), file("b", 536), folder("c")])).toEqual({
      files: 2,
      folders: 1,
      bytes: 1536,
    });
  });
});

describe("stored settings", () => {
  it.each<[string | null, SortState]>([
    [null, DEFAULT_SORT],
    ['{"sortBy":"size","sortAsc":false}', { sortBy: "size", sortAsc: false }],
    ['{"sortBy":"size"}', DEFAULT_SORT],
    ['{"sortBy":"","sortAsc":true}', DEFAULT_SORT],
    ['{"sortBy":"owner","sortAsc":true}', DEFAULT_SORT],
    ['{"sortBy":"size","sortAsc":"false"}', DEFAULT_SORT],
    ["null", DEFAULT_SORT],
    ["[1,2]", DEFAULT_SORT],
    ["not json", DEFAULT_SORT],
  ])("a stored sort %j reads %j", (text, sort) => {
    expect(readStoredSort(text)).toEqual(sort);
  });

  it.each<[string | null, ColumnWidths]>([
    [null, DEFAULT_WIDTHS],
    ['{"type":100,"size":10,"modified":200}', { type: 100, size: 72, modified: 200 }],
    ['{"type":"wide","modified":50}', { type: 92, size: 80, modified: 96 }],
    ["{broken", DEFAULT_WIDTHS],
    ["42", DEFAULT_WIDTHS],
  ])("stored widths %j read %j", (text, widths) => {
    expect(readStoredWidths(text)).toEqual(widths);
  });
});

describe("column widths", () => {
  it.each<[number, ColumnWidths, ColumnWidths]>([
    // Room enough: nothing changes.
    [800, DEFAULT_WIDTHS, DEFAULT_WIDTHS],
    // 437 px (half of the smallest window): the three shrink to their minimums.
    [437, DEFAULT_WIDTHS, { type: 72, size: 72, modified: 96 }],
    // Too narrow even for the minimums: they win, the name column gives way.
    [200, { type: 300, size: 300, modified: 300 }, { type: 72, size: 72, modified: 96 }],
    // A wide type column gives back what the others need first.
    [600, { type: 300, size: 80, modified: 130 }, { type: 228, size: 72, modified: 96 }],
  ])("fitted to %d px, %j becomes %j", (width, widths, fitted) => {
    expect(fitWidths(widths, width)).toEqual(fitted);
  });

  it("answers the same object when nothing changes", () => {
    const widths = { ...DEFAULT_WIDTHS };
    expect(fitWidths(widths, 1000)).toBe(widths);
  });

  it.each<["type" | "size" | "modified", number, ColumnWidths]>([
    // Dragging the type handle left widens type only.
    ["type", -30, { type: 122, size: 80, modified: 130 }],
    // ...but never past what leaves the name column its 180 px.
    ["type", -1000, { type: 386, size: 80, modified: 130 }],
    ["type", 1000, { type: 72, size: 80, modified: 130 }],
    // The size handle moves the boundary between type and size.
    ["size", -20, { type: 72, size: 100, modified: 130 }],
    ["size", 10, { type: 100, size: 72, modified: 130 }],
    // The modified handle between size and modified keeps their sum.
    ["modified", -40, { type: 92, size: 72, modified: 138 }],
    ["modified", 40, { type: 92, size: 114, modified: 96 }],
  ])("dragging the %s handle by %d px gives %j", (handle, dx, widths) => {
    expect(dragWidths(handle, DEFAULT_WIDTHS, dx, 800)).toEqual(widths);
  });
});

describe("going up", () => {
  it("names the folder just left, and nothing for any other move", () => {
    const cases: [string, string, string | null][] = [
      ["/home/me/sub", "/home/me", "sub"],
      ["/home/me/sub/", "/home/me", "sub"],
      ["/www", "/", "www"],
      ["/home/me/pack.zip!/docs", "/home/me/pack.zip!/", "docs"],
      ["/home/me/pack.zip!/", "/home/me", "pack.zip"],
      ["/home/me", "/home/me/sub", null],
      ["/home/me/a/b", "/home/me", null],
      ["/home/me", "/home/me", null],
      ["", "/home", null],
      ["/", "", null],
    ];
    for (const [previous, next, name] of cases) expect(folderLeft(previous, next), `${previous} -> ${next}`).toBe(name);
  });
});

describe("row slots", () => {
  // [what, previous row -> slot, rows drawn now, row -> slot expected]
  it.each<[string, [number, number][], number[], [number, number][]]>([
    ["first drawing", [], [0, 1, 2], [[0, 0], [1, 1], [2, 2]]],
    ["one row on: the row scrolled in takes the slot left", [[0, 0], [1, 1], [2, 2]], [1, 2, 3], [[1, 1], [2, 2], [3, 0]]],
    ["a far jump reuses every slot", [[10, 2], [11, 0], [12, 1]], [500, 501, 502], [[500, 0], [501, 1], [502, 2]]],
    ["a far jump keeps the cursor row's slot", [[0, 0], [1, 1], [2, 2]], [0, 900, 901], [[0, 0], [900, 1], [901, 2]]],
    ["more rows: new slots after the ones in use", [[4, 1], [5, 0]], [4, 5, 6, 7], [[4, 1], [5, 0], [6, 2], [7, 3]]],
    ["fewer rows: the slots kept may leave a gap", [[0, 0], [1, 1], [2, 2]], [2], [[2, 2]]],
  ])("%s", (_what, previous, indexes, expected) => {
    expect([...assignSlots(new Map(previous), indexes)].sort((a, b) => a[0] - b[0])).toEqual(expected);
  });
});

describe("keyboard", () => {
  const mods = { shift: false, ctrl: false, meta: false, alt: false };

  it.each<[string, number, number, ReturnType<typeof keyCommand>]>([
    ["ArrowDown", 3, 10, { type: "move", to: 4 }],
    ["ArrowDown", 9, 10, { type: "move", to: 9 }],
    ["ArrowUp", 0, 10, { type: "move", to: 0 }],
    ["Home", 5, 10, { type: "move", to: 0 }],
    ["End", 0, 10, { type: "move", to: 9 }],
    ["PageDown", 0, 40, { type: "move", to: 15 }],
    ["PageDown", 30, 40, { type: "move", to: 39 }],
    ["PageUp", 10, 40, { type: "move", to: 0 }],
    ["PageUp", 20, 40, { type: "move", to: 5 }],
    ["Enter", 2, 10, { type: "open" }],
    [" ", 2, 10, { type: "toggle" }],
    ["Insert", 2, 10, { type: "toggle" }],
    ["ContextMenu", 2, 10, { type: "menu" }],
    ["ContextMenu", 0, 0, { type: "menu" }],
    ["ArrowDown", 0, 0, null],
    ["m", 0, 0, null],
    ["m", 0, 10, { type: "find", char: "m" }],
    ["M", 0, 10, { type: "find", char: "M" }],
    ["Tab", 0, 10, null],
    ["F5", 0, 10, null],
  ])("%j at row %d of %d", (key, cursor, count, command) => {
    expect(keyCommand(key, mods, cursor, count)).toEqual(command);
  });

  it("Shift+F10 opens the menu; letters with Ctrl, Cmd or Alt are not type-to-find", () => {
    expect(keyCommand("F10", { ...mods, shift: true }, 0, 3)).toEqual({ type: "menu" });
    expect(keyCommand("F10", mods, 0, 3)).toBeNull();
    for (const held of ["ctrl", "meta", "alt"] as const) expect(keyCommand("a", { ...mods, [held]: true }, 0, 3)).toBeNull();
  });

  it.each<[number, string, number]>([
    [0, "b", 2],
    [2, "b", 3],
    // Wraps to the top and may land on the cursor row itself.
    [3, "b", 2],
    [4, "B", 2],
    [0, "z", -1],
    [1, ".", 0],
  ])("type-to-find from row %d with %j lands on %d", (cursor, char, index) => {
    const rows = [{ name: ".." }, { name: "Alpha" }, { name: "beta" }, { name: "Bravo" }, { name: "charlie" }];
    expect(findByInitial(rows, cursor, char)).toBe(index);
  });
});

describe("selection", () => {
  const rows = ["..", "a", "b", "c", "d", "e"].map((name) => ({ name }));
  const state = (names: string[], anchor: number): SelectionState => ({ selected: new Set(names), anchor });
  const sorted = (s: SelectionState) => [...s.selected].sort();

  it.each<[string, SelectionState, string, boolean, string[]]>([
    ["a click selects one row", state(["a", "b"], 1), "c", false, ["c"]],
    ["Ctrl adds", state(["a"], 1), "c", true, ["a", "c"]],
    ["Ctrl removes", state(["a", "c"], 1), "c", true, ["a"]],
    [".. is ignored", state(["a"], 1), "..", false, ["a"]],
  ])("toggle: %s", (_what, before, name, additive, after) => {
    expect(sorted(toggleName(before, name, additive))).toEqual(after);
  });

  it.each<[string, SelectionState, string, boolean, string[], number]>([
    ["from the anchor down", state(["b"], 2), "d", false, ["b", "c", "d"], 2],
    ["from the anchor up, .. left out", state([], 3), "..", false, [], 3],
    ["upwards", state(["e"], 4), "b", false, ["b", "c", "d"], 4],
    ["replacing an earlier range", state(["a", "e"], 2), "c", false, ["b", "c"], 2],
    ["added to it with Ctrl", state(["e"], 1), "b", true, ["a", "b", "e"], 1],
    ["without an anchor, just the row", EMPTY_SELECTION, "c", false, ["c"], 3],
    ["with an anchor beyond the rows", state(["a"], 40), "b", false, ["b"], 2],
    ["a name not listed", state(["a"], 1), "zz", false, ["zz"], -1],
  ])("range %s", (_what, before, name, additive, after, anchor) => {
    const next = rangeSelectName(before, name, rows, additive);
    expect(sorted(next)).toEqual(after);
    expect(next.anchor).toBe(anchor);
  });

  it.each<[string, string, boolean]>([
    ["*.TXT", "a.txt", true],
    ["a+b.txt", "a+b.txt", true],
    ["a+b.txt", "aab.txt", false],
    ["?.md", "a.md", true],
    ["?.md", "ab.md", false],
    ["[draft(1).txt", "[draft(1).txt", true],
    ["*", "", true],
    ["a*", "ba", false],
  ])("pattern %j on %j matches: %s", (pattern, name, matches) => {
    expect(patternMatcher(pattern)(name)).toBe(matches);
  });
});

describe("the time column", () => {
  it.each<[string, boolean, { text: string; title?: string }]>([
    ["2024-05-01 13:45", false, { text: "2024-05-01 13:45" }],
    ["2024-05-01 13:45", true, { text: "2024-05-01\u2026", title: "2024-05-01 13:45" }],
    // Bunny Storage gives its times without a zone, as the service wrote them: drawn like the others, whole as tooltip.
    ["2026-12-15T01:02:03.456", false, { text: "2026-12-15 01:02", title: "2026-12-15T01:02:03.456" }],
    ["2026-12-15T01:02:03.456", true, { text: "2026-12-15\u2026", title: "2026-12-15T01:02:03.456" }],
    ["2026-12-15T01:02:03", false, { text: "2026-12-15 01:02", title: "2026-12-15T01:02:03" }],
    ["2026-12-15T01:02", false, { text: "2026-12-15 01:02", title: "2026-12-15T01:02" }],
    ["2026-12-15T01:02:03Z", false, { text: "2026-12-15 01:02", title: "2026-12-15T01:02:03Z" }],
    ["2026-12-15T01:02:03.5+02:00", false, { text: "2026-12-15 01:02", title: "2026-12-15T01:02:03.5+02:00" }],
    ["\u2014", false, { text: "\u2014" }],
    ["", false, { text: "" }],
    ["yesterday at noon", false, { text: "yesterday at noon", title: "yesterday at noon" }],
    ["2026-12-15T01", false, { text: "2026-12-15T01", title: "2026-12-15T01" }],
  ])("%j (day only: %j) draws %j", (modified, dayOnly, drawn) => {
    expect(drawnTime(modified, dayOnly)).toEqual(drawn);
  });
});

describe("cut cells", () => {
  // Seven pixels a character; a list 440 px wide, its type and size columns at their narrowest.
  const width = (text: string) => 7 * text.length;
  const rooms = cellRooms({ type: 72, size: 72, modified: 130 }, 440);
  const whole = { text: "2024-05-01 13:45" };
  it.each<[string, RowTexts, Partial<Record<keyof CellRooms, string>>]>([
    ["every text whole", { name: "a.txt", type: "TXT", size: "1.5 KB", time: whole }, {}],
    [
      "a name wider than its room",
      { name: "a-rather-long-file-name.txt", type: "TXT", size: "1 B", time: whole },
      { name: "a-rather-long-file-name.txt" },
    ],
    ["an extension wider than the type column", { name: "a.backup-old", type: "BACKUP-OLD", size: "1 B", time: whole }, { type: "BACKUP-OLD" }],
    ["a size wider than its column", { name: "disk.img", type: "IMG", size: "102400.0 MB", time: whole }, { size: "102400.0 MB" }],
    ["a time drawn as its day", { name: "a", type: "File", size: "1 B", time: drawnTime("2024-05-01 13:45", true) }, { modified: "2024-05-01 13:45" }],
    ["a foreign time text cut", { name: "a", type: "File", size: "1 B", time: drawnTime("yesterday at noon, local time", false) }, { modified: "yesterday at noon, local time" }],
    ["the parent row's empty cells", { name: "..", type: "", size: "", time: { text: "" } }, {}],
  ])("%s", (_, texts, cut) => {
    expect(cutCells(texts, rooms, width)).toEqual(cut);
  });
});
