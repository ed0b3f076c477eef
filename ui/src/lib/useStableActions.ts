import { type RefObject, useCallback, useRef, useState } from "react";

/** A ref that always holds this render's value, for code that runs later (handlers, awaited steps). */
export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  latest.current = value;
  return latest;
}

/**
 * Actions made once, over the latest values: `make` runs on the first render
 * only, and the actions it returns keep their identity for the component's
 * life while every call reads the newest `input` through the ref it is given.
 */
export function useStableActions<I, A>(input: I, make: (latest: RefObject<I>) => A): A {
  const latest = useLatest(input);
  const [actions] = useState(() => make(latest));
  return actions;
}

/**
 * State that code running later reads as it is now: the value for drawing,
 * a ref with the value last set (ahead of the next render), and a setter
 * that keeps its identity and writes both.
 */
export function useRefState<T>(initial: T): [T, RefObject<T>, (next: T) => void] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((next: T) => {
    ref.current = next;
    setValue(next);
  }, []);
  return [value, ref, set];
}
