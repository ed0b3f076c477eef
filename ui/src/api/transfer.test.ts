import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { setShellTransportForTests } from "@/shell";
import { FakeShell } from "@/test/fakeShell";

import { defaultTransferOptions, newTransferOptions, withTransferTemp } from "./transfer";

const FOLDER = "/tmp/quarn-transfer-Ab3dE9";
let shell: FakeShell;

/** A back end whose temp folder creation and removal succeed or fail as told. */
function backEnd({ create = true, remove = true }: { create?: boolean; remove?: boolean }) {
  shell.answer = ({ cmd }) => {
    if (cmd === "fs_new_transfer_temp") {
      if (!create) throw "Create dir failed: No space left on device (os error 28)";
      return FOLDER;
    }
    if (cmd === "fs_remove") {
      if (!remove) throw "Remove directory failed: Permission denied (os error 13)";
      return null;
    }
    throw `unexpected ${cmd}`;
  };
}

beforeEach(() => {
  shell = new FakeShell().install();
});

afterEach(() => setShellTransportForTests(null));

describe("withTransferTemp", () => {
  it.each([
    ["succeeds, folder removed", true, true, { value: "copied" }, false],
    ["fails, folder removed", false, true, { error: "Transfer cancelled" }, false],
    ["succeeds, removal fails", true, false, { value: "copied" }, true],
    ["fails, removal fails", false, false, { error: "Transfer cancelled" }, true],
  ])("the action %s: the answer is the action's own", async (_, succeeds, removes, outcome, reported) => {
    backEnd({ remove: removes });
    const onRemoveFailure = vi.fn();
    const seen: string[] = [];
    const run = withTransferTemp(async (folder) => {
      seen.push(folder);
      if (!succeeds) throw "Transfer cancelled";
      return "copied";
    }, onRemoveFailure);
    if ("value" in outcome) await expect(run).resolves.toBe(outcome.value);
    else await expect(run).rejects.toBe(outcome.error);
    expect(seen).toEqual([FOLDER]);
    expect(shell.calls).toEqual([
      { cmd: "fs_new_transfer_temp", args: {} },
      { cmd: "fs_remove", args: { path: FOLDER } },
    ]);
    if (reported) {
      expect(onRemoveFailure).toHaveBeenCalledWith("Remove directory failed: Permission denied (os error 13)", FOLDER);
    } else {
      expect(onRemoveFailure).not.toHaveBeenCalled();
    }
  });

  it("removes the folder only after the action has ended", async () => {
    backEnd({});
    let release: () => void = () => undefined;
    const run = withTransferTemp(() => new Promise<void>((resolve) => (release = resolve)));
    await vi.waitFor(() => expect(shell.calls).toHaveLength(1), { timeout: 20000 });
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(shell.calls.map((call) => call.cmd)).toEqual(["fs_new_transfer_temp"]);
    release();
    await run;
    expect(shell.calls.map((call) => call.cmd)).toEqual(["fs_new_transfer_temp", "fs_remove"]);
  });

  it("runs nothing when no folder could be made", async () => {
    backEnd({ create: false });
    const action = vi.fn();
    await expect(withTransferTemp(action)).rejects.toBe("Create dir failed: No space left on device (os error 28)");
    expect(action).not.toHaveBeenCalled();
    expect(shell.calls).toHaveLength(1);
  });

  it("reports a failed removal on the console by default", async () => {
    backEnd({ remove: false });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await expect(withTransferTemp(async () => 7)).resolves.toBe(7);
    expect(warn).toHaveBeenCalledOnce();
    expect(String(warn.mock.calls[0]?.[0])).toContain(FOLDER);
    warn.mockRestore();
  });
});

describe("defaultTransferOptions", () => {
  it("holds all eight options with their defaults, in the record's order", () => {
    expect(Object.entries(defaultTransferOptions)).toEqual([
      ["mode", "auto"],
      ["overwrite", "overwrite-older"],
      ["resume", true],
      ["preserveTimestamps", true],
      ["preservePermissions", false],
      ["followSymlinks", true],
      ["createDirs", true],
      ["verifyAfterTransfer", false],
    ]);
  });

  it("cannot be changed by a caller; a copy can", () => {
    expect(Object.isFrozen(defaultTransferOptions)).toBe(true);
    const mine = newTransferOptions({ overwrite: "ask", verifyAfterTransfer: true });
    expect(mine).toEqual({ ...defaultTransferOptions, overwrite: "ask", verifyAfterTransfer: true });
    expect(defaultTransferOptions.overwrite).toBe("overwrite-older");
  });
});
