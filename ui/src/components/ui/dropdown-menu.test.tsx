import { act, cleanup, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./dropdown-menu";

afterEach(cleanup);

function Menu() {
  const [open, setOpen] = useState(true);
  return (
    <>
      <DropdownMenu open={open} onOpenChange={setOpen} modal={false}>
        <DropdownMenuTrigger>Places</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem>Home folder</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <button type="button">Elsewhere</button>
    </>
  );
}

describe("a drop-down menu that leaves the rest of the page usable", () => {
  // The focus an earlier menu hands back to the trigger can arrive after the
  // next menu has opened.
  it.each([
    ["its own trigger", "Places", true],
    ["another control", "Elsewhere", false],
  ])("the focus moving to %s (%s) leaves it open: %s", (_, name, staysOpen) => {
    render(<Menu />);
    act(() => screen.getByRole("button", { name }).focus());
    expect(screen.queryByRole("menu") !== null).toBe(staysOpen);
  });
});
