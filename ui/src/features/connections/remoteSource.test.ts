import { describe, expect, it, vi } from "vitest";

import type { FileItem, HostingConfig, Protocol } from "@/api";
import { hostingRecord } from "@/test/hostings";

import type { HostingStatus } from "./model";
import { remoteSource } from "./remoteSource";
import type { RemotePanelModel } from "./useRemotePanel";

const host = (protocol: Protocol): HostingConfig => hostingRecord({ protocol });

function model(over: Partial<RemotePanelModel> = {}): RemotePanelModel {
  return {
    path: "/srv/www",
    files: [],
    listingHostId: "h1",
    navigate: vi.fn(async () => []),
    refresh: vi.fn(async () => []),
    loadRoot: vi.fn(async () => []),
    reset: vi.fn(),
    ...over,
  };
}

describe("a server panel", () => {
  it.each<[string, Protocol, HostingStatus, string | null, { ready: boolean; write: boolean; rename: boolean; move: boolean }]>([
    ["an SFTP listing of the active hosting", "sftp", "connected", "h1", { ready: true, write: true, rename: true, move: true }],
    ["FTPS while a listing loads", "ftps", "connected", null, { ready: false, write: false, rename: true, move: true }],
    ["FTP after a failed connect", "ftp", "error", "h1", { ready: false, write: false, rename: true, move: true }],
    ["a listing of another hosting", "ftp", "connected", "h2", { ready: false, write: false, rename: true, move: true }],
    ["Bunny Storage: no rename, so no move", "bunnyStorage", "connected", "h1", { ready: true, write: true, rename: false, move: false }],
  ])("%s", (_name, protocol, status, listing, capabilities) => {
    const source = remoteSource({ model: model({ listingHostId: listing }), host: host(protocol), status, onFailure: vi.fn(), onConnectionLost: vi.fn() });
    expect(source.location).toBe("remote");
    expect(source.capabilities).toEqual(capabilities);
  });

  it("opens folders, goes up, and hands a failed listing to the window", async () => {
    const failed = vi.fn();
    const m = model({ navigate: vi.fn(async () => Promise.reject("550 No such directory")) });
    const h = host("sftp");
    const source = remoteSource({ model: m, host: h, status: "connected", onFailure: failed, onConnectionLost: vi.fn() });
    const folder = (name: string, extra: Partial<FileItem> = {}): FileItem => ({ name, size: 0, modified: "—", isDirectory: true, ...extra });
    source.open(folder("img"));
    source.open(folder(".."));
    source.open(folder("link", { resolvedPath: "/var/data" }));
    source.open({ ...folder("a.txt"), isDirectory: false });
    source.up();
    expect((m.navigate as ReturnType<typeof vi.fn>).mock.calls).toEqual([
      [h, "/srv/www/img"],
      [h, "/srv"],
      [h, "/var/data"],
      [h, "/srv"],
    ]);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(failed).toHaveBeenCalledWith("550 No such directory");
  });
});
