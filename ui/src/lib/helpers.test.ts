import { describe, expect, it } from "vitest";

import { joinPath, mergeClassNames, newUuid, requireSingleName, SINGLE_NAME_ERROR } from "./helpers";

describe("joinPath", () => {
  it.each([
    ["/", "/a", "/a"],
    ["", "a", "/a"],
    ["/", "a", "/a"],
    ["/x//", "//y", "/x/y"],
    ["/x", "", "/x/"],
    ["/home/user", "notes.txt", "/home/user/notes.txt"],
    ["/srv/www/", "site/index.html", "/srv/www/site/index.html"],
  ])("joinPath(%j, %j) is %j", (folder, name, expected) => {
    expect(joinPath(folder, name)).toBe(expected);
  });
});

describe("requireSingleName", () => {
  it.each([
    ["  report.pdf  ", "report.pdf"],
    ["\tnew folder\n", "new folder"],
    ["...", "..."],
    [".hidden", ".hidden"],
  ])("accepts %j as %j", (text, name) => {
    expect(requireSingleName(text)).toBe(name);
  });

  it.each(["", "   ", ".", " .. ", "a/b", "/", "a\\b", "a\0b"])("refuses %j", (text) => {
    expect(() => requireSingleName(text)).toThrow(new Error(SINGLE_NAME_ERROR));
  });

  it("fails with an error object whose text form reads Error: and the message", () => {
    let caught: unknown;
    try {
      requireSingleName("..");
    } catch (error) {
      caught = error;
    }
    expect(String(caught)).toBe("Error: Name must be a single file or folder name.");
  });
});

describe("newUuid", () => {
  const uuidForm = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it("uses the platform's generator when there is one", () => {
    expect(newUuid({ randomUUID: () => "from-platform", getRandomValues: (a) => a })).toBe("from-platform");
    expect(newUuid()).toMatch(uuidForm);
  });

  it.each([
    ["all bits set", 0xff],
    ["no bits set", 0x00],
    ["alternating bits", 0xaa],
  ])("builds a version 4 UUID from random bytes with %s", (_, fill) => {
    const source = { getRandomValues: <T extends ArrayBufferView>(array: T) => (new Uint8Array(array.buffer).fill(fill), array) };
    const uuid = newUuid(source);
    expect(uuid).toMatch(uuidForm);
    expect(uuid.split("-").map((group) => group.length)).toEqual([8, 4, 4, 4, 12]);
  });

  it("takes its fallback bytes in order", () => {
    const source = {
      getRandomValues: <T extends ArrayBufferView>(array: T) => {
        new Uint8Array(array.buffer).forEach((_, i, bytes) => (bytes[i] = i * 17));
        return array;
      },
    };
    expect(newUuid(source)).toBe("00112233-4455-4677-8899-aabbccddeeff");
  });
});

describe("mergeClassNames", () => {
  it.each([
    [["px-2 py-1", "px-4"], "py-1 px-4"],
    [["text-muted-foreground", "text-primary"], "text-primary"],
    [["w-4", ["h-4", "w-8"]], "h-4 w-8"],
    [["rounded-md", { "bg-accent": true, hidden: false, "opacity-50": 0, border: "" }], "rounded-md bg-accent"],
    [["flex", null, undefined, false, "", "gap-2"], "flex gap-2"],
    [["p-2", "px-3"], "p-2 px-3"],
    [["font-mono-file settings-input", "file-glyph"], "font-mono-file settings-input file-glyph"],
  ])("mergeClassNames(%j) is %j", (args, expected) => {
    expect(mergeClassNames(...(args as Parameters<typeof mergeClassNames>))).toBe(expected);
  });
});
