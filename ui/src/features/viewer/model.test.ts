import { describe, expect, it } from "vitest";

import { baseName, dataUrlBytes, formatSize, hexOffset, readLimitFor } from "./model";

describe("readLimitFor", () => {
  it.each([
    ["/a/photo.PNG", 8 * 1024 * 1024],
    ["/a/scan.jpeg", 8 * 1024 * 1024],
    ["docs/manual.pdf", 8 * 1024 * 1024],
    ["/a/icon.svg", 8 * 1024 * 1024],
    ["/a/notes.txt", 256 * 1024],
    ["/a/pdf", 256 * 1024],
    ["/a/archive.pdf.gz", 256 * 1024],
  ])("%s reads at most %i bytes", (name, limit) => {
    expect(readLimitFor(name)).toBe(limit);
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [300 * 1024, "300.0 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.0 MB"],
    [9 * 1024 * 1024, "9.0 MB"],
    [5 * 1024 ** 4, "5242880.0 MB"],
  ])("%i bytes is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

it("names, offsets and data URLs", () => {
  expect(baseName("/a/b/c.txt")).toBe("c.txt");
  expect(baseName("dir/inner/")).toBe("");
  expect(baseName("plain")).toBe("plain");
  expect(hexOffset(0)).toBe("00000000");
  expect(hexOffset(1008)).toBe("000003F0");
  expect(Array.from(dataUrlBytes("data:application/pdf;base64,JVBERi0="))).toEqual([0x25, 0x50, 0x44, 0x46, 0x2d]);
  expect(dataUrlBytes("data:image/png;base64,").length).toBe(0);
});
