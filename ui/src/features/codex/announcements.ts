/**
 * What the window makes of the agent's plan announcements before drawing
 * them: whether an announcement is the plan already on screen again, and
 * whether the agent replaces its plan so often that the plans are set aside.
 * Pure, so that tables of cases cover them.
 */
import type { CodexPlanPending } from "@/api";

/** A plan as it was put before the person: its identity and what it shows. */
export interface AnnouncedPlan {
  planId: string;
  /** Everything the dialog draws of the plan but its identity. */
  content: string;
  /** Actions the announcement does not list: what they are cannot be compared. */
  notListed: number;
}

/** The plan of an announcement as the window compares it. */
export function announcedPlan(plan: CodexPlanPending): AnnouncedPlan {
  const { planId, report, ...rest } = plan;
  const shownReport: Record<string, unknown> = { ...(report ?? {}) };
  delete shownReport.planId;
  return { planId, content: JSON.stringify({ ...rest, report: shownReport }), notListed: plan.actionsNotListed ?? 0 };
}

/**
 * Whether `next` is the plan `shown` again: the same actions on the same
 * targets with the same summary, under its own identity or a new one. A plan
 * with actions it does not list is the same only under the same identity.
 */
export function samePlan(shown: AnnouncedPlan | null, next: AnnouncedPlan): boolean {
  if (shown === null || shown.content !== next.content) return false;
  return shown.planId === next.planId || (shown.notListed === 0 && next.notListed === 0);
}

/** A plan replaced more often than this within REPLACEMENT_WINDOW_MS is set aside. */
export const MAX_REPLACEMENTS = 5;
export const REPLACEMENT_WINDOW_MS = 60_000;

/** The replacement times still within the window at `now`, with `now` added. */
export function withReplacement(times: readonly number[], now: number): number[] {
  return [...times.filter((time) => now - time < REPLACEMENT_WINDOW_MS), now];
}

/** Whether the replacements of the last minute are more than the person can follow. */
export function replacedTooOften(times: readonly number[], now: number): boolean {
  return times.filter((time) => now - time < REPLACEMENT_WINDOW_MS).length > MAX_REPLACEMENTS;
}
