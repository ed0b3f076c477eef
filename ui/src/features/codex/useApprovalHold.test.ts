import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { APPROVAL_HOLD_MS, useApprovalHold } from "./useApprovalHold";

describe("an approval's run button", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is held back for the whole hold after each change, and then runs only what was drawn", () => {
    const { result, rerender } = renderHook(({ generation }) => useApprovalHold(generation), { initialProps: { generation: 1 } });
    expect(result.current.held).toBe(true);
    act(() => vi.advanceTimersByTime(APPROVAL_HOLD_MS - 1));
    expect(result.current.held).toBe(true);
    expect(result.current.armed(1)).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.held).toBe(false);
    expect(result.current.armed(1)).toBe(true);

    // Something else is drawn in its place shortly before a click: the click
    // meant for the first runs nothing, and the second waits its own hold.
    rerender({ generation: 2 });
    expect(result.current.held).toBe(true);
    expect(result.current.armed(1)).toBe(false);
    expect(result.current.armed(2)).toBe(false);
    act(() => vi.advanceTimersByTime(APPROVAL_HOLD_MS - 150));
    rerender({ generation: 3 });
    act(() => vi.advanceTimersByTime(150));
    expect(result.current.armed(3)).toBe(false);
    act(() => vi.advanceTimersByTime(APPROVAL_HOLD_MS));
    expect(result.current.armed(3)).toBe(true);
    expect(result.current.armed(2)).toBe(false);
  });
});
