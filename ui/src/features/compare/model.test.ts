import { beforeAll, describe, expect, it, vi } from "vitest";

import type { FileItem } from "@/api";

import { type CompareSide, compareListings, compareLabelKeys, digestsWanted, instantOf, syncNames, timeBaseOf } from "./model";

const UNKNOWN = "\u2014";

function file(name: string, size: number, modified: string, extra: Partial<FileItem> = {}): FileItem {
  return { name, size, modified, isDirectory: false, ...extra };
}
function folder(name: string, modified = "2024-01-01 10:00"): FileItem {
  return { name, size: 0, modified, isDirectory: true };
}
const local = (files: FileItem[]): CompareSide => ({ files, kind: "local", times: "local" });
const server = (files: FileItem[], times: CompareSide["times"] = "utc"): CompareSide => ({ files, kind: "remote", times });

beforeAll(() => {
  // Prague is UTC+1 in winter: local 11:00 is 10:00 UTC.
  vi.stubEnv("TZ", "Europe/Prague");
});

describe("status of one name present on both sides", () => {
  it.each([
    ["two folders are the same whatever their times", folder("d", "2024-01-01 10:00"), folder("d", "2020-01-01 10:00"), "same"],
    ["sizes differ", file("a", 1, "2024-01-01 10:00"), file("a", 2, "2024-01-01 10:00"), "size-differs"],
    ["a folder and a file compare by size first", folder("x"), file("x", 5, "2024-01-01 10:00"), "size-differs"],
    ["left one minute later", file("a", 3, "2024-05-01 10:01"), file("a", 3, "2024-05-01 10:00"), "newer"],
    ["left earlier", file("a", 3, "2024-05-01 09:59"), file("a", 3, "2024-05-01 10:00"), "older"],
    ["same minute", file("a", 3, "2024-05-01 10:00"), file("a", 3, "2024-05-01 10:00"), "same"],
    ["left time unknown is not newer", file("a", 3, UNKNOWN), file("a", 3, "2024-05-01 10:00"), "same"],
    ["right time unknown is not older", file("a", 3, "2024-05-01 10:00"), file("a", 3, UNKNOWN), "same"],
    ["an archive row's empty time is unknown", file("a", 3, ""), file("a", 3, "2024-05-01 10:00"), "same"],
    ["unknown times with different sizes still differ", file("a", 3, UNKNOWN), file("a", 4, UNKNOWN), "size-differs"],
  ])("%s", (_what, left, right, status) => {
    const result = compareListings(local([left]), local([right]));
    expect(result.statusMap.get(left.name)).toBe(status);
  });
});

describe("times in one base", () => {
  it.each([
    // local 11:00 in Prague (winter) is 10:00 UTC
    ["local 11:00 equals SFTP 10:00 UTC", "local", "2024-01-10 11:00", "utc", "2024-01-10 10:00", "same"],
    ["local 11:00 is newer than SFTP 09:59 UTC", "local", "2024-01-10 11:00", "utc", "2024-01-10 09:59", "newer"],
    // as plain texts 10:30 sorts before 11:00, yet it is later in UTC
    ["local 11:00 is older than UTC 10:30", "local", "2024-01-10 11:00", "utc", "2024-01-10 10:30", "older"],
    ["summer time: local 12:00 equals 10:00 UTC", "local", "2024-07-10 12:00", "utc", "2024-07-10 10:00", "same"],
  ] as const)("%s", (_what, leftBase, leftTime, rightBase, rightTime, status) => {
    const result = compareListings(
      { files: [file("a", 1, leftTime)], kind: "local", times: leftBase },
      { files: [file("a", 1, rightTime)], kind: "remote", times: rightBase },
    );
    expect(result.statusMap.get("a")).toBe(status);
  });

  it("reads FTP rows by their source: machine-readable rows in UTC, LIST rows in local time", () => {
    const mlsd = file("a", 1, "2024-01-10 10:00", { revision: ":20240110100000" });
    const list = file("a", 1, "2024-01-10 11:00");
    expect(instantOf(mlsd, "ftp")).toBe(Date.UTC(2024, 0, 10, 10, 0));
    expect(instantOf(list, "ftp")).toBe(Date.UTC(2024, 0, 10, 10, 0));
    expect(instantOf(file("a", 1, "2024-01-10T10:00:31.120"), "utc")).toBe(Date.UTC(2024, 0, 10, 10, 0));
    expect(instantOf(file("a", 1, UNKNOWN), "local")).toBeNull();
    expect(instantOf(file("a", 1, "yesterday"), "utc")).toBeNull();
  });

  // A LIST line dates a file older than half a year by its day alone, read as
  // midnight UTC (01:00 in Prague in winter); the local copy of that day is
  // the same, one of another day is not.
  it.each([
    ["the same day, any time of it", "2023-01-10 15:42", "2023-01-10 01:00", "same"],
    ["the day before", "2023-01-09 23:59", "2023-01-10 01:00", "older"],
    ["the day after (in UTC)", "2023-01-11 01:30", "2023-01-10 01:00", "newer"],
    ["a LIST row with a clock time compares by the minute", "2023-01-10 15:42", "2023-01-10 01:01", "newer"],
  ] as const)("an FTP LIST row known to the day: %s", (_what, localTime, listTime, status) => {
    const result = compareListings(local([file("a", 1, localTime)]), server([file("a", 1, listTime)], "ftp"));
    expect(result.statusMap.get("a")).toBe(status);
  });

  it("an MLSD row at midnight still compares by the minute", () => {
    const mlsd = file("a", 1, "2023-01-10 00:00", { revision: ":20230110000000" });
    expect(compareListings(local([file("a", 1, "2023-01-10 15:42")]), server([mlsd], "ftp")).statusMap.get("a")).toBe("newer");
  });

  it.each([
    ["local", {}, "local"],
    ["archive", { archivePath: "/a/b.zip" }, "local"],
    ["archive", { archivePath: "/a/b.TGZ" }, "utc"],
    ["archive", { archivePath: "/a/b.tar.gz" }, "utc"],
    ["remote", { protocol: "ftps" }, "ftp"],
    ["remote", { protocol: "sftp" }, "utc"],
    ["remote", { protocol: "bunnyStorage" }, "none"],
  ] as const)("a %s side %o reads times as %s", (location, details, base) => {
    expect(timeBaseOf(location, details)).toBe(base);
  });
});

describe("two prepared folders", () => {
  const left = [
    folder(".."),
    file("only-left.txt", 1, "2024-01-01 10:00"),
    file("same.txt", 5, "2024-01-01 10:00"),
    file("changed.txt", 5, "2024-01-01 10:05"),
    file("bigger.txt", 9, "2024-01-01 10:00"),
    folder("src"),
  ];
  const right = [
    folder(".."),
    file("only-right.txt", 1, "2024-01-01 10:00"),
    file("same.txt", 5, "2024-01-01 10:00"),
    file("changed.txt", 5, "2024-01-01 10:00"),
    file("bigger.txt", 10, "2024-01-01 10:00"),
    folder("src"),
    file("stale.txt", 2, "2024-01-01 11:00"),
  ];

  it("two local panels: counts, and labels that say left and right", () => {
    const result = compareListings(local(left), local(right));
    expect(Object.fromEntries(result.statusMap)).toEqual({
      "only-left.txt": "local-only",
      "same.txt": "same",
      "changed.txt": "newer",
      "bigger.txt": "size-differs",
      src: "same",
      "only-right.txt": "remote-only",
      "stale.txt": "remote-only",
    });
    expect(result.statusMap.has("..")).toBe(false);
    expect(result.stats).toEqual({ same: 2, sameUntimed: 0, newer: 1, older: 0, localOnly: 1, remoteOnly: 2, sizeDiffers: 1 });
    expect(result.reference).toBe("left");
    expect(compareLabelKeys(result)["local-only"]).toBe("compare.leftOnly");
    expect(compareLabelKeys(result)["remote-only"]).toBe("compare.rightOnly");
  });

  it("a server on the left: statuses and labels speak for the local side on the right", () => {
    const result = compareListings(server(left, "local"), local(right));
    expect(result.reference).toBe("right");
    expect(result.statusMap.get("only-left.txt")).toBe("remote-only");
    expect(result.statusMap.get("only-right.txt")).toBe("local-only");
    expect(result.statusMap.get("changed.txt")).toBe("older");
    expect(result.stats).toEqual({ same: 2, sameUntimed: 0, newer: 0, older: 1, localOnly: 2, remoteOnly: 1, sizeDiffers: 1 });
    expect(compareLabelKeys(result)["local-only"]).toBe("compare.localOnly");
    expect(compareLabelKeys(result)["remote-only"]).toBe("compare.remoteOnly");
  });

  it.each([
    ["left", "right", "left", ["only-left.txt", "changed.txt", "bigger.txt"]],
    ["left", "right", "right", ["only-right.txt", "bigger.txt", "stale.txt"]],
    ["right", "left", "left", ["only-left.txt", "changed.txt", "bigger.txt"]],
    ["right", "left", "right", ["only-right.txt", "bigger.txt", "stale.txt"]],
  ] as const)("local on the %s, server on the %s: a sync from the %s copies the right names", (localSide, _server, from, names) => {
    const sides = localSide === "left" ? [local(left), server(right, "local")] : [server(left, "local"), local(right)];
    const result = compareListings(sides[0]!, sides[1]!);
    expect(syncNames(result, from, from === "left" ? left : right)).toEqual(names);
  });

  it("a sync with only same and other-side items copies nothing", () => {
    const result = compareListings(local([file("a", 1, "2024-01-01 10:00")]), local([file("a", 1, "2024-01-01 10:00"), file("b", 1, "x")]));
    expect(syncNames(result, "left", [file("a", 1, "2024-01-01 10:00")])).toEqual([]);
  });

  it("a sync takes the statuses as computed: names listed since then have none", () => {
    const result = compareListings(local(left), local(right));
    expect(syncNames(result, "left", [file("new-since.txt", 1, "2024-01-01 10:00"), left[1]!])).toEqual(["only-left.txt"]);
  });
});

describe("a server that keeps no file times", () => {
  // The server's time is when it received the copy: an upload of a file of
  // 2001 is dated today there, and must not read as older or newer.
  const DIGEST = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const OTHER = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";
  const old = (extra: Partial<FileItem> = {}) => file("a", 4, "2001-02-03 05:05", extra);
  const uploaded = (extra: Partial<FileItem> = {}) => file("a", 4, "2026-12-15 01:00", extra);
  const bunny = (files: FileItem[]): CompareSide => ({ files, kind: "remote", times: "none" });
  const localWith = (files: FileItem[], digests: Record<string, string> = {}): CompareSide => ({
    files, kind: "local", times: "local", folder: "/home/ann/site", digests: new Map(Object.entries(digests)),
  });

  it.each([
    ["equal checksum and digest: same, whatever the times", old(), { a: DIGEST }, uploaded({ checksum: DIGEST }), "same"],
    ["a checksum that is not the digest: different", old(), { a: DIGEST }, uploaded({ checksum: OTHER }), "size-differs"],
    ["a checksum whose local digest is not read yet: same by size", old(), {}, uploaded({ checksum: DIGEST }), "same-untimed"],
    ["no checksum, equal sizes: same, time not comparable", old(), { a: DIGEST }, uploaded(), "same-untimed"],
    ["no checksum, a server copy dated earlier is not newer", file("a", 4, "2026-12-15 02:00"), {}, file("a", 4, "2001-01-01 00:00"), "same-untimed"],
    ["sizes differ: different, the checksum unread", old(), {}, file("a", 5, "2026-12-15 01:00", { checksum: DIGEST }), "size-differs"],
    ["two folders: same", folder("a", "2001-02-03 05:05"), {}, folder("a", "2026-12-15 01:00"), "same"],
  ] as const)("%s", (_what, mine, digests, theirs, status) => {
    for (const [l, r] of [[localWith([mine], digests), bunny([theirs])], [bunny([theirs]), localWith([mine], digests)]] as const) {
      const result = compareListings(l, r);
      expect(result.statusMap.get("a")).toBe(status);
      // Copies that are the same are offered by neither sync.
      const offered = [...syncNames(result, "left", l.files), ...syncNames(result, "right", r.files)];
      expect(offered).toEqual(status === "size-differs" ? ["a", "a"] : []);
    }
  });

  it("counts the pairs the same by size apart, and labels them", () => {
    const result = compareListings(localWith([old(), file("b", 1, "2001-01-01 00:00")]), bunny([uploaded(), file("b", 1, "2026-12-15 01:00", { checksum: DIGEST })]));
    expect(result.stats).toEqual({ same: 0, sameUntimed: 2, newer: 0, older: 0, localOnly: 0, remoteOnly: 0, sizeDiffers: 0 });
    expect(compareLabelKeys(result)["same-untimed"]).toBe("compare.sameUntimed");
  });

  it("wants the digests of the local copies whose pair lists a checksum of their size, once each", () => {
    const mine = localWith([old(), file("b", 4, "x"), file("c", 4, "x"), file("d", 4, "x"), folder("e")], { d: DIGEST });
    const theirs = bunny([uploaded({ checksum: DIGEST }), file("b", 4, "y"), file("c", 9, "y", { checksum: DIGEST }), file("d", 4, "y", { checksum: DIGEST }), folder("e")]);
    expect(digestsWanted(mine, theirs)).toEqual([{ side: "left", name: "a" }]);
    expect(digestsWanted(theirs, mine)).toEqual([{ side: "right", name: "a" }]);
    // A server that keeps times, or a side that cannot be read (an archive), wants none.
    expect(digestsWanted(mine, { ...theirs, times: "utc" })).toEqual([]);
    expect(digestsWanted({ ...mine, folder: null }, theirs)).toEqual([]);
  });
});
