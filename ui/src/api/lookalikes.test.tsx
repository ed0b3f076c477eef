import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";

import { MixedScriptsNote } from "@/components/FileName";
import { I18nProvider } from "@/i18n";
import { setShellTransportForTests } from "@/shell";
import { FakeShell } from "@/test/fakeShell";

import { forgetLookalikesForTests } from "./lookalikes";

let shell: FakeShell;

beforeEach(() => {
  forgetLookalikesForTests();
  // The back end's verdict, as `ui_lookalike_names` answers it.
  shell = FakeShell.answering({
    ui_lookalike_names: ({ args }) =>
      Object.fromEntries(
        (args.names as string[])
          .filter((name) => name.startsWith("\u0430"))
          .map((name) => [name, { looksLike: `a${name.slice(1)}`, holds: { Cyrl: "\u0430" } }]),
      ),
  }).install();
});

afterEach(() => {
  cleanup();
  setShellTransportForTests(null);
});

it("marks what the back end flags, asking once for the names that are not plain ASCII", async () => {
  const paths = ["/\u0430pp/\u0430pple.txt", "/\u0430pp/apple.txt", "/\u0437\u0430\u043C\u0435\u0442\u043A\u0438/notes.md"];
  const { rerender } = render(
    <I18nProvider>
      <MixedScriptsNote paths={paths} />
    </I18nProvider>,
  );
  const note = await screen.findByTestId("mixed-scripts-note");
  expect(note.textContent).toMatch(/^\u0430pp: .*\u0430pple\.txt: /);
  // Each name's note says what it holds and what it passes for.
  expect(note.textContent).toContain("(Cyrillic: U+0430) and may pass for apple.txt.");
  expect(note.textContent).toContain("(Cyrillic: U+0430) and may pass for app.");
  expect(shell.calls.map((call) => call.args.names)).toEqual([["\u0430pp", "\u0430pple.txt", "\u0437\u0430\u043C\u0435\u0442\u043A\u0438"]]);
  // Names judged once are not asked about again.
  rerender(
    <I18nProvider>
      <MixedScriptsNote paths={[...paths, "/\u0430pp"]} />
    </I18nProvider>,
  );
  expect(shell.calls).toHaveLength(1);
});

it("marks nothing when the back end cannot answer", async () => {
  shell.answer = () => {
    throw new Error("no back end");
  };
  render(
    <I18nProvider>
      <MixedScriptsNote paths={["/\u0430pple.txt"]} />
    </I18nProvider>,
  );
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(screen.queryByTestId("mixed-scripts-note")).toBeNull();
  expect(shell.calls).toHaveLength(1);
});
