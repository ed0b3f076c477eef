import { expect, it } from "vitest";

import { foundCount, initialSearchFields, resultFolder, searchOptions } from "./model";

it("sends every option, and no content pattern when the field is empty", () => {
  expect(searchOptions(initialSearchFields, false)).toEqual({
    namePattern: "*",
    recursive: true,
    caseSensitive: false,
    showHidden: false,
  });
  expect("contentPattern" in searchOptions(initialSearchFields, true)).toBe(false);
  expect(
    searchOptions({ namePattern: "*.ts, *.tsx", contentPattern: "useState", subfolders: false, caseSensitive: true }, true),
  ).toEqual({ namePattern: "*.ts, *.tsx", contentPattern: "useState", recursive: false, caseSensitive: true, showHidden: true });
});

it.each([
  ["/home/u/src/a.ts", "/home/u/src"],
  ["/a.ts", "/"],
  ["a.ts", "/"],
  ["/x/y/", "/x/y"],
])("the result %s lies in %s", (path, folder) => {
  expect(resultFolder(path)).toBe(folder);
});

it("shows the cap with a plus only when the back end stopped there", () => {
  const thousand = Array.from({ length: 1000 }, () => null);
  expect(foundCount({ results: thousand as never, limited: true })).toBe("1000+");
  expect(foundCount({ results: thousand as never, limited: false })).toBe("1000");
  expect(foundCount({ results: [], limited: false })).toBe("0");
});
