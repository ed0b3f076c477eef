// A test bench for the file dialogs: each one mounted alone with the real
// bindings against `quarn --serve`, driven from the browser tests through
// `window.quarnBench`.
import "@/index.css";

import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { fsList, type SearchResult } from "@/api";
import { PageRequestHost } from "@/components/PageRequestHost";
import { TooltipProvider } from "@/components/ui/tooltip";
import { CompareBar, type CompareSide, useCompareLabels, useFolderCompare } from "@/features/compare";
import { TextEditorDialog } from "@/features/editor";
import { FilePanel } from "@/features/panels";
import { resultFolder, SearchDialog } from "@/features/search";
import { QuickViewer } from "@/features/viewer";
import { I18nProvider } from "@/i18n";

type Scene =
  | { kind: "none" }
  | { kind: "viewer"; filePath: string | null; archivePath?: string; archiveEntryPath?: string }
  | { kind: "editor"; filePath: string }
  | { kind: "search"; searchPath: string; showHidden: boolean }
  | { kind: "compare"; left: CompareSide; right: CompareSide };

interface Bench {
  show(scene: Scene): void;
  setTheme(theme: "light" | "dark"): void;
  events: unknown[];
}

declare global {
  interface Window {
    quarnBench: Bench;
  }
}

const events: unknown[] = [];
/** The compare's side while no comparison is shown. */
const NO_SIDE: CompareSide = { files: [], kind: "local", times: "local" };
let setSceneFromOutside: (scene: Scene) => void = () => undefined;
window.quarnBench = {
  show: (scene) => setSceneFromOutside(scene),
  setTheme: (theme) => {
    document.documentElement.className = theme;
  },
  events,
};

function BenchPage() {
  const [scene, setScene] = useState<Scene>({ kind: "none" });
  const comparing = useFolderCompare(
    scene.kind === "compare" ? scene.left : NO_SIDE,
    scene.kind === "compare" ? scene.right : NO_SIDE,
  );
  const compareLabels = useCompareLabels(comparing.result);
  useEffect(() => {
    setSceneFromOutside = (next) => {
      setScene(next);
      if (next.kind === "compare") comparing.compare();
    };
  }, [comparing]);

  const close = (what: string) => () => {
    events.push({ closed: what });
    setScene({ kind: "none" });
  };
  const navigate = async (result: SearchResult) => {
    const folder = resultFolder(result.path);
    const listing = await fsList(folder);
    const found = listing.some((item) => item.name === result.name);
    events.push({ navigated: { folder, name: result.name, found } });
    return found;
  };

  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      {scene.kind === "compare" && comparing.result ? (
        <CompareBar result={comparing.result} onClose={close("compare")} />
      ) : null}
      <main className="flex min-h-0 flex-1 gap-2 p-1.5">
        {scene.kind === "compare"
          ? (["left", "right"] as const).map((side) => (
              <section key={side} className="min-h-0 min-w-0 flex-1">
                <FilePanel
                  title={side}
                  icon={scene[side].kind}
                  files={[...scene[side].files]}
                  currentPath={`/${side}`}
                  onNavigate={() => undefined}
                  selectedFiles={new Set()}
                  onSelect={() => undefined}
                  onClearSelection={() => undefined}
                  onRangeSelect={() => undefined}
                  onUpdateLastClicked={() => undefined}
                  onDoubleClick={() => undefined}
                  onActivate={() => undefined}
                  panelId={side}
                  isFocused={side === "left"}
                  compareStatus={comparing.result?.statusMap ?? null}
                  compareLabels={compareLabels}
                />
              </section>
            ))
          : null}
        {scene.kind === "compare" ? null : <section className="flex-1 rounded-md border bg-panel" aria-label="left" />}
        <section className={scene.kind === "compare" ? "hidden" : "flex min-h-0 flex-1 flex-col"}>
          {scene.kind === "viewer" ? (
            <QuickViewer
              key={`${scene.filePath}|${scene.archivePath}|${scene.archiveEntryPath}`}
              filePath={scene.filePath}
              archivePath={scene.archivePath ?? null}
              archiveEntryPath={scene.archiveEntryPath ?? null}
              onClose={close("viewer")}
            />
          ) : null}
        </section>
      </main>
      <TextEditorDialog
        open={scene.kind === "editor"}
        filePath={scene.kind === "editor" ? scene.filePath : null}
        onClose={close("editor")}
        onSaved={() => events.push({ saved: true })}
      />
      <SearchDialog
        open={scene.kind === "search"}
        searchPath={scene.kind === "search" ? scene.searchPath : ""}
        showHidden={scene.kind === "search" ? scene.showHidden : false}
        onClose={close("search")}
        onNavigateToFile={navigate}
      />
      <PageRequestHost />
    </div>
  );
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <I18nProvider>
      <TooltipProvider>
        <BenchPage />
      </TooltipProvider>
    </I18nProvider>,
  );
}
