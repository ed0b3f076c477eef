import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setShellTransportForTests, type UnlistenFn } from "@/shell";
import type { ShellTransport } from "@/shell/types";
import { FakeShell } from "@/test/fakeShell";

import { onDeleteProgress, useBackendEvent } from "./events";
import type { DeleteProgress } from "./types";

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell().install();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
});

function Listener({ seen }: { seen: DeleteProgress[] }) {
  useBackendEvent("delete-progress", (payload) => seen.push(payload));
  return null;
}

const progress: DeleteProgress = { deleteId: "d1", path: "/a/f", itemName: "f", completedItems: 1 };

describe("event subscriptions", () => {
  it("hand the handler the event's payload until unsubscribed", async () => {
    const seen: DeleteProgress[] = [];
    const stop = await onDeleteProgress((payload) => seen.push(payload));
    shell.emit("delete-progress", progress);
    shell.emit("transfer-progress", { transferId: "t1" });
    stop();
    shell.emit("delete-progress", progress);
    expect(seen).toEqual([progress]);
  });

  it("follow the screen: subscribed while shown, ended when it goes away", async () => {
    const seen: DeleteProgress[] = [];
    const view = render(<Listener seen={seen} />);
    await act(async () => undefined);
    expect(shell.listenerCount("delete-progress")).toBe(1);
    shell.emit("delete-progress", progress);
    view.unmount();
    expect(shell.listenerCount("delete-progress")).toBe(0);
    shell.emit("delete-progress", progress);
    expect(seen).toEqual([progress]);
  });

  it("end a subscription confirmed after its screen went away, and drop its late events", async () => {
    let confirm: (unlisten: UnlistenFn) => void = () => undefined;
    let deliver: (payload: unknown) => void = () => undefined;
    let ended = 0;
    const slow: ShellTransport = {
      insideShell: false,
      invoke: async () => null,
      listen: (event, handler) =>
        new Promise((resolve) => {
          confirm = resolve;
          deliver = (payload) => handler({ event, payload });
        }),
      confirm: async () => false,
      open: async () => null,
      startDragging: async () => undefined,
      appVersion: async () => "",
      appName: async () => "",
    };
    setShellTransportForTests(slow);
    const seen: DeleteProgress[] = [];
    const view = render(<Listener seen={seen} />);
    view.unmount();
    deliver(progress);
    await act(async () => confirm(() => (ended += 1)));
    expect(ended).toBe(1);
    expect(seen).toEqual([]);
  });
});
