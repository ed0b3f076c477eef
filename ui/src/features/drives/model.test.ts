import { describe, expect, it } from "vitest";

import type { HostingConfig } from "@/api";

import { cloudFolderIsCurrent, currentVolume, formatFreeSize, quickAccessPaths, selectorLabel } from "./model";

const volumes = [{ path: "/" }, { path: "/Volumes/Data" }, { path: "/media/root/USB/" }];

describe("the current volume", () => {
  it.each([
    ["/Volumes/Data/projects", "/Volumes/Data"],
    ["/Volumes/Data", "/Volumes/Data"],
    ["/Volumes/Data/", "/Volumes/Data"],
    ["/Volumes/DataX", "/"],
    ["/Volumes/Data/a.zip!/docs", "/Volumes/Data"],
    ["/Volumes/DataX/a.zip!/Volumes/Data/x", "/"],
    ["/media/root/USB/photos", "/media/root/USB/"],
    ["/", "/"],
    ["", "/"],
  ])("%j lies on %s", (path, expected) => {
    expect(currentVolume(volumes, path)?.path).toBe(expected);
  });

  it("a relative path lies on no volume", () => {
    expect(currentVolume(volumes, "relative/x")).toBeNull();
    expect(currentVolume([], "/x")).toBeNull();
  });
});

it.each([
  [1_610_612_736, "1.5 GB"],
  [1024 ** 3, "1.0 GB"],
  [524_288_000, "500 MB"],
  [1024 ** 3 - 1, "1024 MB"],
  [1, "0 MB"],
  [0, ""],
])("%d free bytes read %j", (bytes, text) => {
  expect(formatFreeSize(bytes)).toBe(text);
});

describe("the selector's label", () => {
  const host = { name: "Web", protocol: "sftp" } as HostingConfig;
  it.each<[Parameters<typeof selectorLabel>, string]>([
    [["remote", host, "/srv"], "Web (SFTP)"],
    [["remote", { ...host, protocol: "bunnyStorage" }, "/"], "Web (BUNNYSTORAGE)"],
    [["remote", null, "/srv/www/"], "www"],
    [["local", host, "/home/ann/a.zip!/docs"], "docs"],
    [["local", null, "/"], "/"],
    [["local", null, ""], "/"],
  ])("%j reads %j", (args, label) => {
    expect(selectorLabel(...args)).toBe(label);
  });
});

it("a cloud folder is marked by a plain text prefix, also for a sibling that begins with its name", () => {
  expect(cloudFolderIsCurrent("/home/ann/Box", "/home/ann/Box/docs")).toBe(true);
  expect(cloudFolderIsCurrent("/home/ann/Box", "/home/ann/BoxArchive")).toBe(true);
  expect(cloudFolderIsCurrent("/home/ann/Box", "/home/ann")).toBe(false);
});

it("quick access needs the home folder", () => {
  expect(quickAccessPaths("")).toEqual([]);
  expect(quickAccessPaths("/home/ann").map((q) => q.path)).toEqual(["/home/ann", "/home/ann/Desktop", "/home/ann/Downloads"]);
});
