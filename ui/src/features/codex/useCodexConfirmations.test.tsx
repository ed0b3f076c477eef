import { act, renderHook } from "@testing-library/react";
import { type ReactNode, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { CodexPlanAction, CodexPlanPending } from "@/api";
import type { InfoDialogState } from "@/features/operations";
import { codexPlanTexts, I18nProvider } from "@/i18n";

import { announcedPlan, MAX_REPLACEMENTS, REPLACEMENT_WINDOW_MS, samePlan } from "./announcements";
import { APPROVAL_HOLD_MS } from "./useApprovalHold";
import { useCodexConfirmations } from "./useCodexConfirmations";

const api = vi.hoisted(() => ({
  handlers: new Map<string, (payload: unknown) => void>(),
  execute: vi.fn(),
  getBridge: vi.fn(),
  saveBridge: vi.fn(),
}));
const toasts = vi.hoisted(() => ({ warning: vi.fn(), success: vi.fn(), error: vi.fn(), info: vi.fn(), dismiss: vi.fn() }));

vi.mock("@/api", async (original) => ({
  ...(await original<typeof import("@/api")>()),
  useBackendEvent: (event: string, handler: (payload: unknown) => void) => api.handlers.set(event, handler),
  codexExecutePendingPlan: api.execute,
  codexGetBridgeSettings: api.getBridge,
  codexSaveBridgeSettings: api.saveBridge,
}));
vi.mock("@/components/ui/toast", () => ({ toast: toasts }));

const en = codexPlanTexts.en;

const upload = (name: string): CodexPlanAction => ({
  actionType: "uploadFile",
  localPath: `/l/${name}`,
  remotePath: `/r/${name}`,
  size: 1,
  destructive: true,
});

/** A plan of uploads of `names` as the back end announces it. */
function planOf(planId: string, names: string[], rest: Partial<CodexPlanPending> = {}): CodexPlanPending {
  return {
    planId,
    kind: "upload",
    hostingId: "h1",
    localBasePath: "/l",
    remoteBasePath: "/r",
    report: {
      planId,
      kind: "upload",
      actionCounts: names.length > 0 ? { uploadFile: names.length } : {},
      totalActions: names.length,
      destructiveActions: names.length,
      totalBytes: names.length,
      risks: [],
      rollbackRecommendation: "",
      executed: false,
    } as unknown as CodexPlanPending["report"],
    actions: names.map(upload),
    actionsNotListed: 0,
    ...rest,
  };
}

/** The hook over a dialog state of its own, as the main window holds it. */
function useWindow({ settingsOpen = false }: { settingsOpen?: boolean } = {}) {
  const [infoDialog, setInfoDialog] = useState<InfoDialogState | null>(null);
  const codex = useCodexConfirmations({ infoDialog, showInfoDialog: setInfoDialog, closeInfo: () => setInfoDialog(null), settingsOpen });
  return { infoDialog, codex };
}

const wrapper = ({ children }: { children: ReactNode }) => <I18nProvider>{children}</I18nProvider>;

describe("plans compared by what they show", () => {
  const a = announcedPlan(planOf("p1", ["a.txt"]));
  it.each<[string, CodexPlanPending, boolean]>([
    ["the same plan under its own identity", planOf("p1", ["a.txt"]), true],
    ["the same content under a new identity", planOf("p2", ["a.txt"]), true],
    ["another target", planOf("p2", ["b.txt"]), false],
    ["another action on the same target", planOf("p2", [], { actions: [{ ...upload("a.txt"), actionType: "uploadChangedFile" }] }), false],
    ["another summary", planOf("p2", ["a.txt"], { hostingId: "h2" }), false],
  ])("%s: %s", (_what, next, same) => {
    expect(samePlan(a, announcedPlan(next))).toBe(same);
  });

  it("takes a plan with actions it does not list as the same only under the same identity", () => {
    const folded = (id: string) => announcedPlan(planOf(id, ["a.txt"], { actionsNotListed: 40 }));
    expect(samePlan(folded("p1"), folded("p1"))).toBe(true);
    expect(samePlan(folded("p1"), folded("p2"))).toBe(false);
    expect(samePlan(null, folded("p1"))).toBe(false);
  });
});

describe("the agent's plan approval", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    api.handlers.clear();
    api.execute.mockReset().mockResolvedValue({ status: "done", executedActions: 1, failedActions: 0, planId: "p" });
    api.getBridge.mockReset().mockResolvedValue({ enabled: true, port: 47831, running: true, sessionToken: "t" });
    api.saveBridge.mockReset().mockResolvedValue({ enabled: false, port: 47831, running: false, sessionToken: null });
    for (const fn of Object.values(toasts)) fn.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  const announce = (plan: CodexPlanPending) => act(() => api.handlers.get("quarn-codex-plan-pending")?.(plan));

  it("holds the button once for a plan announced again every 0.9 s, and says nothing of the repeats", () => {
    const { result } = renderHook(useWindow, { wrapper });
    announce(planOf("p1", ["a.txt"]));
    expect(result.current.codex.held).toBe(true);
    expect(result.current.infoDialog?.notice).toBeUndefined();
    const usable: boolean[] = [];
    for (let i = 2; i <= 16; i += 1) {
      act(() => vi.advanceTimersByTime(900));
      usable.push(!result.current.codex.infoAction?.disabled);
      // Half of the repeats are the same content under a new identity.
      announce(planOf(i % 2 === 1 ? "p1" : `p${i}`, ["a.txt"]));
      expect(result.current.infoDialog?.notice).toBeUndefined();
    }
    // Only the first look falls within the first second.
    expect(usable).toEqual([false, ...Array<boolean>(14).fill(true)]);
    // The click runs the plan under the identity it was announced with last.
    act(() => result.current.codex.infoAction?.onAction());
    expect(api.execute).toHaveBeenCalledWith("p16", false);
  });

  it("holds the button again and says so when another plan takes its place", () => {
    const { result } = renderHook(useWindow, { wrapper });
    announce(planOf("p1", ["a.txt"]));
    act(() => vi.advanceTimersByTime(APPROVAL_HOLD_MS));
    expect(result.current.codex.held).toBe(false);
    announce(planOf("p2", ["index.html"]));
    expect(result.current.codex.held).toBe(true);
    expect(result.current.infoDialog?.notice).toBe(en.replaced);
    act(() => result.current.codex.infoAction?.onAction());
    expect(api.execute).not.toHaveBeenCalled();
  });

  it("sets plans aside, with a note and nothing drawn, when the agent replaces its plan more than five times a minute", () => {
    const { result, rerender } = renderHook(useWindow, { wrapper, initialProps: { settingsOpen: false } });
    const target = (i: number) => (i % 2 === 0 ? "a.txt" : "b.txt");
    announce(planOf("p0", [target(0)]));
    for (let i = 1; i <= MAX_REPLACEMENTS; i += 1) {
      act(() => vi.advanceTimersByTime(300));
      announce(planOf(`p${i}`, [target(i)]));
      expect(result.current.infoDialog?.action, `replacement ${i}`).toBeDefined();
    }
    expect(toasts.warning).not.toHaveBeenCalled();
    // The sixth replacement within the minute.
    act(() => vi.advanceTimersByTime(300));
    announce(planOf("p6", [target(0)]));
    expect(result.current.infoDialog).toBeNull();
    expect(toasts.warning).toHaveBeenCalledTimes(1);
    expect(toasts.warning).toHaveBeenCalledWith(en.setAside, expect.objectContaining({ action: expect.objectContaining({ label: en.turnOff }) }));
    // More of them, the same or others, draw nothing and add no note.
    for (let i = 7; i < 12; i += 1) {
      act(() => vi.advanceTimersByTime(300));
      announce(planOf(`p${i}`, [target(i)]));
      expect(result.current.infoDialog).toBeNull();
    }
    expect(toasts.warning).toHaveBeenCalledTimes(1);
    // The note never lies over the Settings page.
    expect(toasts.dismiss).not.toHaveBeenCalled();
    rerender({ settingsOpen: true });
    expect(toasts.dismiss).toHaveBeenCalledTimes(1);

    // Once the agent is calm for a minute, its plan is put before the person again, held.
    act(() => vi.advanceTimersByTime(REPLACEMENT_WINDOW_MS));
    announce(planOf("p12", ["c.txt"]));
    expect(result.current.infoDialog?.action).toEqual({ kind: "plan", planId: "p12", deleteOnly: false, nothingToRun: false });
    expect(result.current.infoDialog?.notice).toBe(en.replaced);
    expect(result.current.codex.held).toBe(true);
    expect(toasts.dismiss).toHaveBeenCalled();
  });

  it("offers no run for a plan whose every action was excluded, and says so", () => {
    const { result } = renderHook(useWindow, { wrapper });
    announce(planOf("p1", [], { report: { ...planOf("p1", []).report, risks: ["Remote link or special file excluded: /r/a"] } }));
    act(() => vi.advanceTimersByTime(APPROVAL_HOLD_MS));
    expect(result.current.infoDialog?.body.split("\n")[0]).toBe(en.nothingToRun);
    expect(result.current.codex.infoAction?.label).toBe("");
    expect(result.current.codex.infoAction?.turnOff?.label).toBe(en.turnOff);
    act(() => result.current.codex.approve());
    expect(api.execute).not.toHaveBeenCalled();
  });

  it("turns the bridge off from the dialog with the setting the Settings page saves", async () => {
    const { result } = renderHook(useWindow, { wrapper });
    announce(planOf("p1", ["a.txt"]));
    await act(async () => {
      result.current.codex.infoAction?.turnOff?.onAction();
      await vi.runAllTimersAsync();
    });
    expect(api.saveBridge).toHaveBeenCalledWith({ enabled: false, port: 47831 });
    expect(result.current.infoDialog).toBeNull();
    expect(toasts.success).toHaveBeenCalledWith(en.turnedOff);
  });
});
