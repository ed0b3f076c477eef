import { describe, expect, it } from "vitest";

import { type MenuAnswerSide, menuAnswerFits, type PendingContextMenu } from "./useContextMenu";

describe("a context-menu answer", () => {
  const asked: PendingContextMenu = {
    id: "m1",
    file: null,
    panel: "right",
    location: "remote",
    path: "/site",
    hostId: "h1",
    selectedNames: ["a", "b"],
  };
  const now: MenuAnswerSide = { location: "remote", path: "/site", mode: "remote", hostId: "h1", names: ["b", "a"] };

  it.each<[string, Partial<MenuAnswerSide>, boolean]>([
    ["the same folder, hosting and names in another order", {}, true],
    ["after the panel moved", { path: "/site/sub" }, false],
    ["after the side turned local", { location: "local", mode: "local" }, false],
    ["after another hosting became active", { hostId: "h2" }, false],
    ["after the selection grew", { names: ["a", "b", "c"] }, false],
    ["after the selection changed", { names: ["a", "c"] }, false],
  ])("%s", (_what, change, fits) => {
    expect(menuAnswerFits(asked, { ...now, ...change })).toBe(fits);
  });

  it("ignores the hosting on a local side", () => {
    expect(menuAnswerFits({ ...asked, location: "local" }, { ...now, location: "local", mode: "local", hostId: "h2" })).toBe(true);
  });
});
