import { describe, expect, it } from "vitest";

import { gutterWindow, lineCount, mergeLineEndings, nextKeptText, normaliseLineEndings } from "./model";

describe("mergeLineEndings", () => {
  it.each([
    // [what, kept text, new LF-only value, merged]
    ["LF file takes the value as it is", "a\nb\n", "a\nB\nc\n", "a\nB\nc\n"],
    ["unchanged CRLF text stays byte for byte", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"],
    ["CRLF-only file stays CRLF everywhere", "a\r\nb\r\n", "a\nB\nnew\n", "a\r\nB\r\nnew\r\n"],
    ["CRLF file emptied", "a\r\nb", "", ""],
    ["mixed file: only the edited line changes", "one\nTWO\r\nthree\r\n", "one\nTWO!\nthree\n", "one\nTWO!\r\nthree\r\n"],
    ["mixed file: a new line takes the first break (LF)", "one\nTWO\r\nthree\r\n", "one\nTWO\nadded\nthree\n", "one\nTWO\r\nadded\nthree\r\n"],
    ["mixed file: a line break typed into a CRLF line is LF", "a\nxy\r\nz", "a\nx\ny\nz", "a\nx\ny\r\nz"],
    ["CR-only file keeps CR", "a\rb\rc", "a\rB\rc".replace(/\r/g, "\n"), "a\rB\rc"],
    ["CR-only file: new lines take CR", "a\rb", "a\nb\nc", "a\rb\rc"],
    ["first break CRLF but a lone LF later: mixed rules", "a\r\nb\nc\r\n", "a\nb\nC\n", "a\r\nb\nC\r\n"],
    ["edit at the very start", "x\r\ny\nz", "Xx\ny\nz", "Xx\r\ny\nz"],
    ["edit at the very end", "x\r\ny\nz", "x\ny\nz!", "x\r\ny\nz!"],
    ["deleting a CRLF line break joins the lines", "a\nb\r\nc\n", "a\nbc\n", "a\nbc\n"],
    ["repeated text around the edit maps back whole CRLFs", "a\r\n\r\n\r\nb\n", "a\n\n\n\nb\n", "a\r\n\r\n\r\n\r\nb\n"],
  ])("%s", (_what, kept, value, merged) => {
    expect(mergeLineEndings(kept, value)).toBe(merged);
    // What the text area shows is always the value itself.
    expect(normaliseLineEndings(merged)).toBe(value);
  });
});

describe("nextKeptText", () => {
  it("gives the file's own bytes back when an edit is undone by hand", () => {
    const file = "a\r\nb\nc\r\n";
    const edited = nextKeptText(file, file, "a\nB\nc\n");
    expect(edited).not.toBe(file);
    expect(nextKeptText(file, edited, "a\nb\nc\n")).toBe(file);
  });

  it("merges against the kept text otherwise, so separate edits stay local", () => {
    const file = "1\r\n2\n3\r\n4\n5\r\n";
    const first = nextKeptText(file, file, "1!\n2\n3\n4\n5\n");
    const second = nextKeptText(file, first, "1!\n2\n3\n4\n5!\n");
    expect(second).toBe("1!\r\n2\n3\r\n4\n5!\r\n");
  });
});

describe("gutter", () => {
  it.each([
    [0, 3, [1, 2, 3], 0],
    [50, 10, [3, 4, 5, 6, 7, 8, 9, 10], 2],
    [24 * 100, 100, [], 0],
  ])("scrollTop %i of %i lines", (scrollTop, lines, numbers, shift) => {
    expect(gutterWindow(scrollTop, lines)).toEqual({ numbers, shift });
  });

  it("draws at most 150 numbers from the first visible line", () => {
    const { numbers, shift } = gutterWindow(24 * 1000 + 7, 5000);
    expect(numbers.length).toBe(150);
    expect(numbers[0]).toBe(1001);
    expect(numbers.at(-1)).toBe(1150);
    expect(shift).toBe(7);
  });

  it("counts the lines the text area draws", () => {
    expect(lineCount("")).toBe(1);
    expect(lineCount("a")).toBe(1);
    expect(lineCount("a\n")).toBe(2);
    expect(lineCount("a\nb\nc")).toBe(3);
  });
});
