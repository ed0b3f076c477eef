import { describe, expect, it } from "vitest";

import { proposedTargetFolder } from "./promptActions";

describe("the folder Copy to…, Move to… and Extract to… propose", () => {
  it("is the other panel's local folder, else the side's own default", () => {
    const local = (path: string) => ({ mode: "local" as const, isArchiveView: false, archivePath: null, path });
    const archive = { mode: "local" as const, isArchiveView: true, archivePath: "/home/me/pack.zip", path: "/home/me/pack.zip/docs" };
    const server = { mode: "remote" as const, isArchiveView: false, archivePath: null, path: "/www" };
    const cases: [string, Parameters<typeof proposedTargetFolder>[0], Parameters<typeof proposedTargetFolder>[1], string][] = [
      ["a local folder beside a local folder", local("/home/me/src"), local("/home/me/dst"), "/home/me/dst"],
      ["an archive beside a local folder", archive, local("/home/me/dst"), "/home/me/dst"],
      ["a local folder beside a server", local("/home/me/src"), server, "/home/me/src"],
      ["an archive beside a server: the archive's folder", archive, server, "/home/me"],
      ["a local folder beside an archive view", local("/home/me/src"), archive, "/home/me/src"],
      ["a local folder beside the drive list", local("/home/me/src"), local(""), "/home/me/src"],
    ];
    for (const [name, side, other, expected] of cases) expect(proposedTargetFolder(side, other), name).toBe(expected);
  });
});
