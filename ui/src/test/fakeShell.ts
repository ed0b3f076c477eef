import { setShellTransportForTests, type ShellEvent, type UnlistenFn } from "@/shell";
import type { ConfirmOptions, OpenDialogOptions, OpenDialogResult, ShellTransport } from "@/shell/types";

export interface InvokeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface ConfirmCall {
  message: string;
  options: ConfirmOptions;
}

type Answer = (call: InvokeCall) => unknown;

/** A picker's answer: a result, or a thrown value that fails the picker. */
type PickerAnswer = (options: OpenDialogOptions) => OpenDialogResult | Promise<OpenDialogResult>;

/**
 * A stand-in for the shell adapter's host: records every command call and
 * confirmation box, answers commands with `answer` (a thrown value rejects
 * the call), confirmation boxes from a queue and pickers with `pick`
 * (cancelled unless set).
 */
export class FakeShell {
  readonly calls: InvokeCall[] = [];
  readonly confirms: ConfirmCall[] = [];
  readonly confirmAnswers: boolean[] = [];
  readonly pickers: OpenDialogOptions[] = [];
  pick: PickerAnswer = () => null;
  private readonly handlers = new Map<string, Set<(event: ShellEvent<unknown>) => void>>();

  constructor(public answer: Answer = () => null) {}

  /** A shell answering each command from `table` (changed freely by the test); an unlisted command fails. */
  static answering(table: Record<string, Answer>): FakeShell {
    return new FakeShell((call) => {
      const answer = table[call.cmd];
      if (!answer) throw new Error(`unexpected ${call.cmd}`);
      return answer(call);
    });
  }

  install(): this {
    const transport: ShellTransport = {
      insideShell: false,
      invoke: async (cmd, args) => {
        const call = { cmd, args: structuredClone(args) };
        this.calls.push(call);
        return this.answer(call);
      },
      listen: async (event, handler): Promise<UnlistenFn> => {
        const set = this.handlers.get(event) ?? new Set();
        this.handlers.set(event, set);
        set.add(handler);
        return () => set.delete(handler);
      },
      confirm: async (message, options) => {
        this.confirms.push({ message, options });
        return this.confirmAnswers.shift() ?? false;
      },
      open: async (options) => {
        this.pickers.push(options);
        return this.pick(options);
      },
      startDragging: async () => undefined,
      appVersion: async () => "1.0.7",
      appName: async () => "Quarn",
    };
    setShellTransportForTests(transport);
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}
