import { Plus, Unplug } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";

import type { FileItem, HostingConfig } from "@/api";
import { PageRequestHost } from "@/components/PageRequestHost";
import { Button } from "@/components/ui/button";
import { Toaster } from "@/components/ui/toaster";
import {
  failureText,
  HostingDialog,
  HostingTabs,
  remoteSource,
  useConnections,
  useHostingSession,
  useHostings,
  useRemotePanel,
} from "@/features/connections";
import { useTextClipboard } from "@/features/context-menu";
import { DriveBar } from "@/features/drives";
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
import type { PanelDescriptor, PanelMode } from "./model";
import { panelActions } from "./panelActions";
import { TitleBar } from "./TitleBar";

const SIDES: readonly Side[] = ["left", "right"];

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

  const [modes, setModes] = useState<Record<Side, PanelMode>>({ left: "local", right: "local" });

  const leftLocal = useLocalPanel();
  const rightLocal = useLocalPanel();
  const leftSelection = useSelection();
  const rightSelection = useSelection();
  const remoteSelection = useSelection();

  // Saved servers: one remote panel, always of the active hosting, shown on at most one side.
  const saved = useHostings();
  const connections = useConnections();
  const remote = useRemotePanel(connections, remoteSelection.clear);
  const session = useHostingSession({
    hostings: saved.hostings,
    saveHosting: saved.save,
    removeHosting: saved.remove,
    connections,
    remotePanel: remote,
  });
  const activeStatus = session.activeHost ? connections.getStatus(session.activeHost.id) : "disconnected";
  const isConnected = session.activeHost !== null && connections.statuses[session.activeHost.id] === "connected";
  const folderOpenFailed = useCallback(
    (error: unknown) => toast.error(t("toasts.folderOpenFailed"), { description: failureText(error) }),
    [t],
  );
  const server = remoteSource({ model: remote, host: session.activeHost, status: activeStatus, onFailure: folderOpenFailed });

  const locals = { left: leftLocal, right: rightLocal };
  const localSelections = { left: leftSelection, right: rightSelection };
  const sourceOf = (side: Side) => (modes[side] === "remote" ? server : localSource(locals[side], localSelections[side].clear));
  const selectionOf = (side: Side) => (modes[side] === "remote" ? remoteSelection : localSelections[side]);
  const left = useDescriptor("left", sourceOf("left"), selectionOf("left"), showHiddenFiles);
  const right = useDescriptor("right", sourceOf("right"), selectionOf("right"), showHiddenFiles);
  const descriptors: Record<Side, PanelDescriptor> = { left, right };

  // Showing or hiding dot-files clears every selection.
  const shownHidden = useRef(showHiddenFiles);
  useEffect(() => {
    if (shownHidden.current === showHiddenFiles) return;
    shownHidden.current = showHiddenFiles;
    leftSelection.clear();
    rightSelection.clear();
    remoteSelection.clear();
  }, [showHiddenFiles, leftSelection, rightSelection, remoteSelection]);

  const activatePanel = useCallback(
    (side: Side) => {
      if (side === activePanel) return;
      const other: Side = side === "left" ? "right" : "left";
      (other === "left" ? leftSelection : rightSelection).clear();
      if (modes[other] === "remote") remoteSelection.clear();
      setActivePanel(side);
    },
    [activePanel, modes, leftSelection, rightSelection, remoteSelection],
  );

  // A side becomes the server panel once its hosting is connected and listed; the other side, if it was, turns local.
  const chooseHosting = useCallback(
    (side: Side, id: string) => {
      void session.selectHosting(id).then((ok) => {
        if (ok) setModes(side === "left" ? { left: "remote", right: "local" } : { left: "local", right: "remote" });
      });
    },
    [session],
  );
  const chooseFolder = useCallback(
    (side: Side, path: string) => {
      setModes((m) => ({ ...m, [side]: "local" }));
      (side === "left" ? leftSelection : rightSelection).clear();
      void (side === "left" ? leftLocal : rightLocal).navigate(path);
    },
    [leftLocal, rightLocal, leftSelection, rightSelection],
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
      <TitleBar activeHost={session.activeHost} isConnected={isConnected} />
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-toolbar-border bg-toolbar px-2">
        <div className="min-w-0 flex-1">
          <HostingTabs
            hostings={saved.hostings}
            activeId={session.activeHostingId}
            statuses={connections.statuses}
            onSelect={(id) => chooseHosting("right", id)}
            onEdit={session.edit}
            onRemove={session.remove}
          />
        </div>
        <Button variant="outline" size="sm" className="h-7 shrink-0 px-2 text-xs" onClick={session.openCreate}>
          <Plus />
          {t("toolbar.newConnection")}
        </Button>
        <Button
          variant="ghost"
          size="sm"
          className="h-7 shrink-0 px-2 text-xs"
          disabled={!isConnected}
          onClick={() => void session.disconnect()}
        >
          <Unplug />
          {t("toolbar.disconnect")}
        </Button>
      </div>
      <DriveBar
        hostings={saved.hostings}
        activeHost={session.activeHost}
        connectionStatuses={connections.statuses}
        leftMode={modes.left}
        rightMode={modes.right}
        leftPath={left.path}
        rightPath={right.path}
        onLeftSelectVolume={(path) => chooseFolder("left", path)}
        onLeftSelectHosting={(hosting: HostingConfig) => chooseHosting("left", hosting.id)}
        onRightSelectVolume={(path) => chooseFolder("right", path)}
        onRightSelectHosting={(hosting: HostingConfig) => chooseHosting("right", hosting.id)}
      />
      <main className="flex min-h-0 flex-1">
        {slot(SIDES[0] as Side)}
        <div className="my-1.5 w-px shrink-0 bg-divider" aria-hidden="true" />
        {slot(SIDES[1] as Side)}
      </main>
      <HostingDialog
        open={session.dialogOpen}
        onClose={session.closeDialog}
        onSave={session.save}
        editHosting={session.editingHosting}
      />
      <PageRequestHost />
      <Toaster theme={theme} />
    </div>
  );
}
