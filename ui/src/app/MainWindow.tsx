import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";

import type { FileItem } from "@/api";
import { PageRequestHost } from "@/components/PageRequestHost";
import { Toaster } from "@/components/ui/toaster";
import { useTextClipboard } from "@/features/context-menu";
import {
  FilePanel,
  localSource,
  type PanelSource,
  type SelectionModel,
  type Side,
  useLocalPanel,
  useSelection,
  useShowHiddenFiles,
  visibleFiles,
} from "@/features/panels";
import { useI18n } from "@/i18n";
import { useThemeSetting } from "@/lib/theme";

import { type ActionTable, dispatchAction } from "./actions";
import type { PanelDescriptor } from "./model";
import { panelActions } from "./panelActions";
import { TitleBar } from "./TitleBar";

/** A side's descriptor: its location, the listing as shown, and its selection. */
function useDescriptor(side: Side, source: PanelSource, selection: SelectionModel, showHidden: boolean): PanelDescriptor {
  const files = useMemo(() => visibleFiles(source.files, showHidden), [source.files, showHidden]);
  return {
    side,
    mode: source.location === "remote" ? "remote" : "local",
    location: source.location,
    listingHostId: source.listingHostId,
    path: source.path,
    isArchiveView: source.location === "archive",
    archivePath: source.archivePath,
    archiveInnerPath: source.archiveInnerPath,
    files,
    selection,
    capabilities: source.capabilities,
    navigate: source.navigate,
    refresh: source.refresh,
    open: source.open,
    up: source.up,
  };
}

/**
 * The one top-level component: the window-wide state, the two panel
 * descriptors built from the models each render, the derived flags and
 * labels, the action registry, and the layout.
 */
export function MainWindow() {
  const { theme } = useThemeSetting();
  const { t } = useI18n();
  const copyText = useTextClipboard();
  const { showHiddenFiles } = useShowHiddenFiles();
  const [activePanel, setActivePanel] = useState<Side>("left");

  const leftLocal = useLocalPanel();
  const rightLocal = useLocalPanel();
  const leftSelection = useSelection();
  const rightSelection = useSelection();

  const left = useDescriptor("left", localSource(leftLocal, leftSelection.clear), leftSelection, showHiddenFiles);
  const right = useDescriptor("right", localSource(rightLocal, rightSelection.clear), rightSelection, showHiddenFiles);
  const descriptors: Record<Side, PanelDescriptor> = { left, right };

  // Showing or hiding dot-files clears every selection.
  const shownHidden = useRef(showHiddenFiles);
  useEffect(() => {
    if (shownHidden.current === showHiddenFiles) return;
    shownHidden.current = showHiddenFiles;
    leftSelection.clear();
    rightSelection.clear();
  }, [showHiddenFiles, leftSelection, rightSelection]);

  const activatePanel = useCallback(
    (side: Side) => {
      if (side === activePanel) return;
      (side === "left" ? rightSelection : leftSelection).clear();
      setActivePanel(side);
    },
    [activePanel, leftSelection, rightSelection],
  );

  // The registry runs against the current state whenever it is dispatched.
  const actions = useRef<ActionTable>({});
  actions.current = panelActions({ descriptor: (side) => descriptors[side], copyText });
  const dispatch = useCallback(
    (id: string, side: Side, item: FileItem) => dispatchAction(actions.current, id, side, item),
    [],
  );

  const slot = (side: Side): ReactNode => {
    const d = descriptors[side];
    return (
      <section
        key={side}
        className="min-h-0 min-w-0 flex-1 p-1.5"
        onClick={() => activatePanel(side)}
      >
        <FilePanel
          title={d.mode === "local" ? t("common.local") : t("common.server")}
          icon={d.mode}
          files={d.files}
          currentPath={d.path}
          onNavigate={d.navigate}
          onNavigateUp={d.up}
          selectedFiles={d.selection.selected}
          onSelect={d.selection.toggle}
          onClearSelection={d.selection.clear}
          onRangeSelect={d.selection.rangeSelect}
          onUpdateLastClicked={d.selection.updateLastClicked}
          onDoubleClick={(row) => dispatch("openFolder", side, row)}
          onActivate={() => activatePanel(side)}
          panelId={side}
          isFocused={activePanel === side}
        />
      </section>
    );
  };

  return (
    <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
      <TitleBar />
      <main className="flex min-h-0 flex-1">
        {slot("left")}
        <div className="my-1.5 w-px shrink-0 bg-divider" aria-hidden="true" />
        {slot("right")}
      </main>
      <PageRequestHost />
      <Toaster theme={theme} />
    </div>
  );
}
