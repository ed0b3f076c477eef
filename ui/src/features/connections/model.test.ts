import { describe, expect, it } from "vitest";

import { BUNNY_STORAGE_MAIN_ENDPOINT, type HostingConfig, type Protocol } from "@/api";
import { hostingRecord } from "@/test/hostings";

import {
  connectionLost,
  buildHostingConfig,
  canSave,
  canTest,
  chooseProtocol,
  type HostingForm,
  InFlight,
  initialForm,
  portFromText,
  statusLabelKey,
  testProfile,
} from "./model";

const form = (over: Partial<HostingForm> = {}): HostingForm => ({ ...initialForm(null), ...over });

const saved = (over: Partial<HostingConfig> = {}): HostingConfig =>
  hostingRecord({ host: "ftp.example.org", port: 2121, username: "deploy", ...over });

describe("ports", () => {
  it.each<[string, Protocol, number]>([
    ["2222", "sftp", 2222],
    ["2222abc", "ftp", 2222],
    [" 990", "ftps", 990],
    ["abc", "ftp", 21],
    ["", "sftp", 22],
    ["0", "ftps", 21],
    ["-5", "ftp", 21],
    ["", "bunnyStorage", 443],
    ["70000", "ftp", 70000],
  ])("%j for %s reads %d", (text, protocol, port) => {
    expect(portFromText(text, protocol)).toBe(port);
  });

  it.each<[Protocol, string]>([
    ["sftp", "22"],
    ["ftp", "21"],
    ["ftps", "21"],
    ["bunnyStorage", "443"],
  ])("choosing %s overwrites a typed port with %s", (protocol, port) => {
    expect(chooseProtocol(form({ port: "8021" }), protocol).port).toBe(port);
  });

  it("Bunny Storage fills only an empty host with its main endpoint, and other fields survive a switch", () => {
    const typed = form({ host: "", username: "me", storageZoneName: "zone", sshKeyPath: "/k" });
    const bunny = chooseProtocol(typed, "bunnyStorage");
    expect(bunny.host).toBe(BUNNY_STORAGE_MAIN_ENDPOINT);
    expect(chooseProtocol(form({ host: "la.storage.bunnycdn.com" }), "bunnyStorage").host).toBe("la.storage.bunnycdn.com");
    const back = chooseProtocol(bunny, "sftp");
    expect([back.username, back.storageZoneName, back.sshKeyPath]).toEqual(["me", "zone", "/k"]);
  });
});

describe("the form of an edited profile", () => {
  it.each<[string, Partial<HostingConfig>, Partial<HostingForm>]>([
    ["ftp with TLS opens as FTPS", { protocol: "ftp", useTls: true }, { protocol: "ftps", useTls: true }],
    ["plain ftp", { protocol: "ftp", useTls: false }, { protocol: "ftp", useTls: false, port: "2121" }],
    ["sftp keeps its key", { protocol: "sftp", sshKeyPath: "/root/.ssh/id" }, { protocol: "sftp", sshKeyPath: "/root/.ssh/id" }],
    [
      "bunny without a zone name takes its user name",
      { protocol: "bunnyStorage", username: "zone-a", storageZoneName: null },
      { storageZoneName: "zone-a", pullZoneUrl: "" },
    ],
  ])("%s", (_name, profile, expected) => {
    expect(initialForm(saved({ ...profile, password: "leaked?" }))).toMatchObject({ ...expected, password: "" });
  });
});

describe("Save and Test", () => {
  it.each<[string, Partial<HostingForm>, boolean, boolean, boolean]>([
    // name, form, editing, can save, can test
    ["ftp complete, no password", { name: "a", host: "h", username: "u" }, false, true, true],
    ["ftp without a name", { name: "", host: "h", username: "u" }, false, false, true],
    ["a name of blanks counts", { name: "  ", host: "h", username: "u" }, false, true, true],
    ["ftp without a user", { name: "a", host: "h" }, false, false, false],
    ["sftp without a host", { protocol: "sftp", name: "a", username: "u" }, false, false, false],
    ["new bunny without a key", { protocol: "bunnyStorage", name: "a", storageZoneName: "z" }, false, false, false],
    ["edited bunny without a key", { protocol: "bunnyStorage", name: "a", storageZoneName: "z" }, true, true, false],
    ["bunny with a key", { protocol: "bunnyStorage", storageZoneName: "z", password: "k" }, false, false, true],
  ])("%s", (_name, fields, editing, save, test) => {
    expect(canSave(form(fields), editing)).toBe(save);
    expect(canTest(form(fields))).toBe(test);
  });
});

describe("the saved profile", () => {
  const base = { name: "n", host: "h", username: "u", password: "pw", sshKeyPath: "/key", pullZoneUrl: "https://cdn" };

  it.each<[string, Partial<HostingForm>, Partial<HostingConfig>]>([
    [
      "ftp sends useTls false, never null",
      { ...base, protocol: "ftp", port: "21" },
      { protocol: "ftp", useTls: false, port: 21, sshKeyPath: null, storageZoneName: null, pullZoneUrl: null },
    ],
    ["ftp with the switch on", { ...base, protocol: "ftp", useTls: true }, { protocol: "ftp", useTls: true }],
    ["ftps always uses TLS", { ...base, protocol: "ftps", useTls: false, port: "990" }, { protocol: "ftps", useTls: true, port: 990 }],
    ["sftp keeps its key", { ...base, protocol: "sftp", useTls: true, port: "x" }, { useTls: false, port: 22, sshKeyPath: "/key" }],
    ["sftp without a key", { ...base, protocol: "sftp", sshKeyPath: "" }, { sshKeyPath: null }],
    [
      "bunny: port 443, the zone as user name, the main endpoint when empty",
      { ...base, protocol: "bunnyStorage", host: "", port: "21", storageZoneName: "zone" },
      {
        host: BUNNY_STORAGE_MAIN_ENDPOINT,
        port: 443,
        username: "zone",
        storageZoneName: "zone",
        pullZoneUrl: "https://cdn",
        useTls: false,
        sshKeyPath: null,
      },
    ],
    ["bunny without a pull zone", { ...base, protocol: "bunnyStorage", storageZoneName: "z", pullZoneUrl: "" }, { pullZoneUrl: null }],
  ])("%s", (_name, fields, expected) => {
    const config = buildHostingConfig(form(fields), "id-1");
    expect(config).toMatchObject({ id: "id-1", password: "pw", ...expected });
    expect(typeof config.useTls).toBe("boolean");
  });

  it("nothing is trimmed", () => {
    expect(buildHostingConfig(form({ name: " n ", host: " h ", username: " u " }), "x")).toMatchObject({
      name: " n ",
      host: " h ",
      username: " u ",
    });
  });

  it("a test sends what is typed, the switch only for FTP", () => {
    expect(testProfile(form({ protocol: "ftp", host: "h", port: "2121", username: "u", password: "p", useTls: true }))).toEqual({
      host: "h",
      port: 2121,
      username: "u",
      password: "p",
      protocol: "ftp",
      useTls: true,
      sshKeyPath: null,
      storageZoneName: "",
    });
    expect(testProfile(form({ protocol: "sftp", useTls: true, sshKeyPath: "/k" }))).toMatchObject({ useTls: false, sshKeyPath: "/k", port: 21 });
  });
});

it.each([
  ["connected", "connected"],
  ["connecting", "connecting"],
  ["error", "connectionError"],
  ["disconnected", "disconnected"],
  [undefined, "disconnected"],
] as const)("status %s is labelled %s", (status, key) => {
  expect(statusLabelKey(status)).toBe(key);
});

describe("operations in flight", () => {
  function deferred<T>() {
    let resolve!: (value: T) => void;
    let reject!: (error: unknown) => void;
    const promise = new Promise<T>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    return { promise, resolve, reject };
  }

  it.each([
    ["succeeds", (d: ReturnType<typeof deferred<string>>) => d.resolve("done")],
    ["fails", (d: ReturnType<typeof deferred<string>>) => d.reject("refused")],
  ])("a second request while the first runs joins it; the key frees once it %s", async (_how, settle) => {
    const running = new InFlight<string>();
    const first = deferred<string>();
    let starts = 0;
    const start = () => {
      starts += 1;
      return starts === 1 ? first.promise : Promise.resolve("again");
    };
    const a = running.run("h1", start);
    const b = running.run("h1", start);
    expect(b).toBe(a);
    expect(running.get("h1")).toBe(a);
    expect(await running.run("h2", () => Promise.resolve("other"))).toBe("other");
    settle(first);
    const outcomes = await Promise.allSettled([a, b]);
    expect(outcomes[0]).toEqual(outcomes[1]);
    expect(running.get("h1")).toBeUndefined();
    expect(await running.run("h1", start)).toBe("again");
    expect(starts).toBe(2);
  });

  it("a start that throws at once is a failed operation and frees the key", async () => {
    const running = new InFlight<void>();
    await expect(
      running.run("h1", () => {
        throw new Error("bad");
      }),
    ).rejects.toThrow("bad");
    expect(running.get("h1")).toBeUndefined();
  });
});

describe("a failure that says the connection is gone", () => {
  it.each([
    ["FTP list failed: Connection error: Transport endpoint is not connected (os error 107)", true],
    ["FTP list failed: Connection error: connection closed by the server", true],
    ["FTP list failed: FTP server 10.0.0.5 did not answer within 60 seconds: reply to MLSD", true],
    ["FTP list failed: Invalid response: [421] Timeout.", true],
    ["Not connected", true],
    ["SFTP list failed: [Session(-43)] Failed getting banner", true],
    ["SFTP server did not answer within 60 seconds: list of /srv", true],
    ["Bunny list failed: Couldn't connect to server", true],
    ["FTP list failed: Invalid response: [550] Permission denied", false],
    ["SFTP list failed: [SFTP(3)] Permission denied", false],
    ["Folder listing is too large: more than 500000 entries", false],
    ["Bunny list failed: 404 Not Found", false],
  ])("%s: %s", (text, lost) => {
    expect(connectionLost(text)).toBe(lost);
  });
});
