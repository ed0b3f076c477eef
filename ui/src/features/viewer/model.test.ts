import { describe, expect, it } from "vitest";

import { baseName, dataUrlBytes, hexOffset, readLimitFor } from "./model";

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

it("names, offsets and data URLs", () => {
  expect(baseName("/a/b/c.txt")).toBe("c.txt");
  expect(baseName("dir/inner/")).toBe("");
  expect(baseName("plain")).toBe("plain");
  expect(hexOffset(0)).toBe("00000000");
  expect(hexOffset(1008)).toBe("000003F0");
  expect(Array.from(dataUrlBytes("data:application/pdf;base64,JVBERi0="))).toEqual([0x25, 0x50, 0x44, 0x46, 0x2d]);
  expect(dataUrlBytes("data:image/png;base64,").length).toBe(0);
});
