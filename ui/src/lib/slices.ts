/**
 * Long work in short slices: a job written as a generator that pauses now
 * and then runs for at most a few milliseconds at a time, and the page draws
 * frames and answers keys between the slices.
 */

/** How long one slice may run before the page gets its turn. */
export const SLICE_MS = 8;

interface TaskScheduler {
  yield?: () => Promise<void>;
}

/**
 * Resolves in a new task, after what the page has waiting (input, a frame):
 * the scheduler's yield where there is one, else a message to itself (a
 * timer would be held back by the clamping of nested timeouts).
 */
export function yieldToPage(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: TaskScheduler }).scheduler;
  if (typeof scheduler?.yield === "function") return scheduler.yield();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Asked between slices: a job whose answer is no longer wanted stops there. */
export interface SliceSignal {
  readonly cancelled: boolean;
}

/** Runs `job` to its end now, without pausing. */
export function runAtOnce<R>(job: Generator<void, R, void>): R {
  for (;;) {
    const step = job.next();
    if (step.done) return step.value;
  }
}

/**
 * Runs `job` to its end in slices of about `sliceMs`, yielding to the page
 * between them; answers the job's result, or undefined when `signal` was
 * cancelled first (the job is then left where it paused).
 */
export async function runInSlices<R>(
  job: Generator<void, R, void>,
  signal: SliceSignal = { cancelled: false },
  sliceMs: number = SLICE_MS,
): Promise<R | undefined> {
  for (;;) {
    if (signal.cancelled) return undefined;
    const until = performance.now() + sliceMs;
    for (;;) {
      const step = job.next();
      if (step.done) return step.value;
      if (performance.now() >= until) break;
    }
    await yieldToPage();
  }
}
