import { describe, expect, it } from "vitest";

import { rowsNamed } from "./descriptor";
import { rowLookup } from "./model";

const rows = [{ name: "a" }, { name: "b" }, { name: "c" }, { name: "b" }];

describe("rows by name", () => {
  it.each<[string[], string[]]>([
    [[], []],
    [["c", "a"], ["c", "a"]],
    // A name listed twice gives both rows; a name not listed gives none.
    [["b", "x"], ["b", "b"]],
  ])("rowsNamed %j gives the rows %j, in the order of the names", (names, expected) => {
    expect(rowsNamed(rows, names).map((row) => row.name)).toEqual(expected);
  });

  it("finds the rows of a listing of 100,000 names however many are asked for", () => {
    const big = Array.from({ length: 100000 }, (_, i) => ({ name: `f${i}` }));
    const names = big.map((row) => row.name).reverse();
    expect(rowsNamed(big, names)[0]).toBe(big[99999]);
    const lookup = rowLookup(big);
    expect(lookup.get("f7")).toBe(big[7]);
    expect(lookup.has("nope")).toBe(false);
    // As a map of the rows: the last row of a name is the one found.
    expect(rowLookup(rows).get("b")).toBe(rows[3]);
  });
});
