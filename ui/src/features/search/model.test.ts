import { expect, it } from "vitest";

import { translate } from "@/i18n/messages";

import { foundCount, foundCountPieces, initialSearchFields, resultFolder, searchOptions } from "./model";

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

it.each<["en" | "cs" | "pl" | "de", number, boolean, string]>([
  ["en", 1, false, "[1] result"],
  ["en", 0, false, "[0] results"],
  ["en", 1000, true, "[1000+] results"],
  ["cs", 1, false, "[1] výsledek"],
  ["cs", 3, false, "[3] výsledky"],
  ["cs", 1000, true, "[1000+] výsledků"],
  ["pl", 22, false, "[22] wyniki"],
  ["de", 1, false, "[1] Ergebnis"],
])("%s: the count of %d results (capped: %s) reads %j, the number bold", (code, count, limited, shown) => {
  const response = { results: Array.from({ length: count }, () => null) as never, limited };
  const [before, number, after] = foundCountPieces(translate(code, "search.resultCount", { count }), response);
  expect(`${before}[${number}]${after}`).toBe(shown);
});
