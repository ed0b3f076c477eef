import { useCallback, useEffect, useRef, useState } from "react";

/** How long an approval's run button stays held back once what it runs is on screen. */
export const APPROVAL_HOLD_MS = 1000;

export interface ApprovalHold {
  /** The button is held back: what it runs has not been on screen for the whole hold yet. */
  held: boolean;
  /** Whether a click on what was drawn for `generation` may run it now. */
  armed: (generation: number) => boolean;
}

/**
 * Holds an approval's run button back for APPROVAL_HOLD_MS each time
 * `generation` changes (another plan, build or delete approval drawn in its
 * place): a click meant for what was there before never runs what replaced
 * it. The hold counts from the moment the new content was committed.
 */
export function useApprovalHold(generation: number): ApprovalHold {
  const [armedGeneration, setArmedGeneration] = useState<number | null>(null);
  const armedRef = useRef<number | null>(null);

  useEffect(() => {
    armedRef.current = null;
    const timer = window.setTimeout(() => {
      armedRef.current = generation;
      setArmedGeneration(generation);
    }, APPROVAL_HOLD_MS);
    return () => window.clearTimeout(timer);
  }, [generation]);

  const armed = useCallback((shown: number) => armedRef.current === shown, []);
  return { held: armedGeneration !== generation, armed };
}
