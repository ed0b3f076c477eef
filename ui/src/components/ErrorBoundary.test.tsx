import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ErrorBoundary, WindowFailure } from "@/components/ErrorBoundary";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";

afterEach(cleanup);

let broken = true;
function Fragile() {
  if (broken) throw new Error("rows is not iterable");
  return <p>drawn again</p>;
}

describe("render errors", () => {
  it("stay inside the dialog: it says so by name, and Reload draws its content again", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    broken = true;
    render(
      <div>
        <p>the window</p>
        <Dialog open>
          <DialogContent>
            <DialogTitle>Properties</DialogTitle>
            <Fragile />
          </DialogContent>
        </Dialog>
      </div>,
    );
    const dialog = screen.getByRole("dialog", { name: "This dialog could not be shown" });
    expect(dialog.textContent).toContain("rows is not iterable");
    expect(screen.getByText("the window")).toBeTruthy();
    broken = false;
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.getByRole("dialog", { name: "Properties" }).textContent).toContain("drawn again");
    quiet.mockRestore();
  });

  it("that come back after Reload go to the window's boundary, whose Reload reloads the page", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    broken = true;
    render(
      <ErrorBoundary fallback={(error) => <WindowFailure error={error} />}>
        <p>the window</p>
        <Dialog open>
          <DialogContent>
            <DialogTitle>Search</DialogTitle>
            <Fragile />
          </DialogContent>
        </Dialog>
      </ErrorBoundary>,
    );
    expect(screen.getByText("the window")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    expect(screen.queryByText("the window")).toBeNull();
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    quiet.mockRestore();
  });

  it("in the window show a message with Reload instead of a blank page", () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    broken = true;
    render(
      <ErrorBoundary fallback={(error) => <WindowFailure error={error} />}>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
    quiet.mockRestore();
  });
});
