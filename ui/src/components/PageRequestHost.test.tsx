import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { PageRequestHost } from "@/components/PageRequestHost";
import { postPageRequest } from "@/shell/requests";

afterEach(cleanup);

describe("PageRequestHost", () => {
  it("answers a confirmation box with the button the user pressed", async () => {
    render(<PageRequestHost />);
    const answers: boolean[] = [];
    act(() => {
      postPageRequest({
        kind: "confirm",
        message: "Trust this host?",
        options: { title: "SFTP", okLabel: "Continue", cancelLabel: "Cancel" },
        resolve: (ok) => answers.push(ok),
      });
    });
    expect(screen.getByText("Trust this host?")).toBeTruthy();
    fireEvent.click(screen.getByText("Continue"));
    expect(answers).toEqual([true]);
    expect(screen.queryByText("Trust this host?")).toBeNull();
  });

  it("stands in for the picker with a path prompt", () => {
    render(<PageRequestHost />);
    const answers: unknown[] = [];
    act(() => {
      postPageRequest({ kind: "open", options: { multiple: true }, resolve: (r) => answers.push(r) });
    });
    fireEvent.change(screen.getByLabelText("Path"), { target: { value: " /home/me/key.pem " } });
    fireEvent.click(screen.getByText("Choose"));
    expect(answers).toEqual([["/home/me/key.pem"]]);
  });

  it("reports the chosen menu entry, and nothing for a disabled one", () => {
    render(<PageRequestHost />);
    const chosen: (string | null)[] = [];
    act(() => {
      postPageRequest({
        kind: "contextMenu",
        x: 5,
        y: 6,
        menu: {
          id: "m",
          items: [
            { kind: "action", id: "quarn-context-menu:m:off", label: "Off", shortcut: null, enabled: false },
            { kind: "separator" },
            { kind: "action", id: "quarn-context-menu:m:on", label: "On", shortcut: "Ctrl+O", enabled: true },
          ],
        },
        choose: (id) => chosen.push(id),
      });
    });
    fireEvent.click(screen.getByText("Off"));
    expect(chosen).toEqual([]);
    fireEvent.click(screen.getByText("On"));
    expect(chosen).toEqual(["quarn-context-menu:m:on"]);
  });
});

describe("PageRequestHost queue", () => {
  it("shows requests one after the other and answers each once", () => {
    render(<PageRequestHost />);
    const answers: string[] = [];
    act(() => {
      for (const name of ["first", "second"]) {
        postPageRequest({ kind: "confirm", message: name, options: {}, resolve: (ok) => answers.push(`${name}:${ok}`) });
      }
    });
    fireEvent.click(screen.getByText("Cancel"));
    expect(screen.getByText("second")).toBeTruthy();
    fireEvent.click(screen.getByText("OK"));
    expect(answers).toEqual(["first:false", "second:true"]);
  });
});
