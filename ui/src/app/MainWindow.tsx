import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";

import type { FileItem, HostingConfig, SearchResult } from "@/api";
import { DialogBoundary } from "@/components/DialogBoundary";
import { PageRequestHost } from "@/components/PageRequestHost";
import { toast } from "@/components/ui/toast";
import { Toaster } from "@/components/ui/toaster";
import { AboutDialog } from "@/features/about";
import { CompareBar, useCompareLabels, useFolderCompare } from "@/features/compare";
import {
  failureText,
  HostingDialog,
  HostingTabs,
  remoteSource,
  useHostingConnections,
  useHostingSession,
  useHostings,
  useRemotePanel,
} from "@/features/connections";
import { useTextClipboard } from "@/features/context-menu";
import { DriveBar } from "@/features/drives";
import { TextEditorDialog } from "@/features/editor";
import { CodexDeleteApprovalDialog, useCodexActiveContext, useCodexConfirmations } from "@/features/codex";
import {
  compareSideOf,
  type EditorTarget,
  fileToolActions,
  localItemActions,
  OperationDialogs,
  type SearchTarget,
  useDeleteProgress,
  useFileOperations,
  useOperationDialogs,
} from "@/features/operations";
import {
  FilePanel,
  itemPath,
  localSource,
  PanelNotice,
  type PanelNoticeKind,
  panelActions,
  type PanelDescriptor,
  type PanelMode,
  type RevealRequest,
  type Side,
  useLocalPanel,
  usePanelDescriptor,
  useSelection,
  useShowHiddenFiles,
  viewOf,
} from "@/features/panels";
import { resultFolder, SearchDialog } from "@/features/search";
import { SettingsDialog } from "@/features/settings";
import { TransferDialog, useTransferPlanner, useTransferQueue } from "@/features/transfers";
import { QuickViewer } from "@/features/viewer";
import { toastRegionLabels, useI18n } from "@/i18n";
import { joinPath } from "@/lib/helpers";
import { useThemeSetting } from "@/lib/theme";

import { type ActionId, type ActionTable, dispatchAction } from "./actions";
import { FunctionKeyBar } from "./FunctionKeyBar";
import { deriveWindowValues } from "./model";
import { TitleBar } from "./TitleBar";
import { Toolbar } from "./Toolbar";
import { useContextMenu } from "./useContextMenu";
import { useDialogFocus } from "./useDialogFocus";
import { useWindowCommands } from "./useWindowCommands";

/**
 * The one top-level component: the window-wide state, the two panel
 * descriptors built from the models each render, the derived flags and
 * labels, the action registry, and the layout.
 */
export function MainWindow() {
  const { theme, setTheme } = useThemeSetting();
  const { t, locale } = useI18n();
  const copyText = useTextClipboard();
  const { showHiddenFiles, setShowHiddenFiles } = useShowHiddenFiles();
  const [activePanel, setActivePanel] = useState<Side>("left");
  useDialogFocus(activePanel);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);

  const [modes, setModes] = useState<Record<Side, PanelMode>>({ left: "local", right: "local" });

  const leftLocal = useLocalPanel();
  const rightLocal = useLocalPanel();
  const leftSelection = useSelection();
  const rightSelection = useSelection();
  const remoteSelection = useSelection();

  // Saved servers: one remote panel, always of the active hosting, shown on at most one side.
  const saved = useHostings();
  const connections = useHostingConnections();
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
  // The folder a hosting showed when its connection went: Reconnect lists it again.
  const reconnectFolder = useRef<{ id: string; path: string } | null>(null);
  const { markError } = connections;
  const connectionLost = useCallback(
    (hosting: HostingConfig, text: string) => {
      reconnectFolder.current = { id: hosting.id, path: remote.path };
      markError(hosting.id, text, true);
    },
    [markError, remote.path],
  );
  const server = remoteSource({
    model: remote,
    host: session.activeHost,
    status: activeStatus,
    onFailure: folderOpenFailed,
    onConnectionLost: connectionLost,
  });

  const locals = { left: leftLocal, right: rightLocal };
  const localSelections = { left: leftSelection, right: rightSelection };
  const sourceOf = (side: Side) => (modes[side] === "remote" ? server : localSource(locals[side], localSelections[side].clear));
  const selectionOf = (side: Side) => (modes[side] === "remote" ? remoteSelection : localSelections[side]);
  const left = usePanelDescriptor("left", sourceOf("left"), selectionOf("left"), showHiddenFiles);
  const right = usePanelDescriptor("right", sourceOf("right"), selectionOf("right"), showHiddenFiles);
  const descriptors: Record<Side, PanelDescriptor> = { left, right };
  const latestDescriptors = useRef(descriptors);
  latestDescriptors.current = descriptors;

  // Showing or hiding dot-files clears every selection.
  const shownHidden = useRef(showHiddenFiles);
  useEffect(() => {
    if (shownHidden.current === showHiddenFiles) return;
    shownHidden.current = showHiddenFiles;
    leftSelection.clear();
    rightSelection.clear();
    remoteSelection.clear();
  }, [showHiddenFiles, leftSelection, rightSelection, remoteSelection]);

  const [viewerPanel, setViewerPanel] = useState<Side | null>(null);
  const [editorTarget, setEditorTarget] = useState<EditorTarget | null>(null);
  const [searchTarget, setSearchTarget] = useState<SearchTarget | null>(null);
  const [revealTarget, setRevealTarget] = useState<RevealRequest | null>(null);

  const activatePanel = useCallback(
    (side: Side) => {
      if (side === activePanel) return;
      setViewerPanel(null);
      const other: Side = side === "left" ? "right" : "left";
      (other === "left" ? leftSelection : rightSelection).clear();
      if (modes[other] === "remote") remoteSelection.clear();
      setActivePanel(side);
    },
    [activePanel, modes, leftSelection, rightSelection, remoteSelection],
  );

  // A side becomes the server panel once its hosting is connected and listed; the other side, if it was, turns local.
  const chooseHosting = useCallback(
    (side: Side, id: string, folder?: string) => {
      void session.selectHosting(id, folder).then((ok) => {
        if (!ok) return;
        if (reconnectFolder.current?.id === id) reconnectFolder.current = null;
        setModes(side === "left" ? { left: "remote", right: "local" } : { left: "local", right: "remote" });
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

  const active = descriptors[activePanel];
  const values = deriveWindowValues(viewOf(active), viewOf(descriptors[activePanel === "left" ? "right" : "left"]), isConnected);
  // The quick viewer shows the active item of its panel while that item can be viewed.
  const viewedItem = viewerPanel === activePanel && values.canView ? values.activeItem : null;
  useEffect(() => {
    if (viewerPanel !== null && viewedItem === null) setViewerPanel(null);
  }, [viewerPanel, viewedItem]);

  // A server side's times are read in its protocol's time base.
  const protocol = session.activeHost?.protocol ?? null;
  const leftCompared = compareSideOf(left, left.mode === "remote" ? protocol : null);
  const rightCompared = compareSideOf(right, right.mode === "remote" ? protocol : null);
  // The comparison follows the panels' listings while it is shown.
  const folderCompare = useFolderCompare(leftCompared, rightCompared);
  const compareLabels = useCompareLabels(folderCompare.result);
  const toggleCompare = () => {
    if (folderCompare.isComparing) folderCompare.stop();
    else folderCompare.compare();
  };

  // Search: the result's folder opens in the search's panel and the result is selected there.
  const searchPanel = useRef<SearchTarget | null>(null);
  searchPanel.current = searchTarget;
  const showSearchResult = async (result: SearchResult): Promise<boolean> => {
    const target = searchPanel.current;
    if (!target) return false;
    const folder = resultFolder(result.path);
    const model = target.panel === "left" ? leftLocal : rightLocal;
    const selection = target.panel === "left" ? leftSelection : rightSelection;
    selection.clear();
    const listing = await model.navigate(folder);
    if (!listing?.some((item) => item.name === result.name)) return false;
    activatePanel(target.panel);
    selection.setSelected(new Set([result.name]));
    setRevealTarget({ panel: target.panel, name: result.name, path: folder });
    return true;
  };

  // Rename, new folder and delete, and the small dialogs of the file commands.
  const deleteProgress = useDeleteProgress();
  const fileOperations = useFileOperations({
    connections,
    activeHost: session.activeHost,
    activePanel,
    leftPanel: left,
    rightPanel: right,
    deleteProgress,
    remoteNotConnectedMessage: t("dialogs.remoteNotConnected"),
  });
  const operationDialogs = useOperationDialogs({
    descriptor: (side) => latestDescriptors.current[side],
    fileOperations,
    refreshAll: fileOperations.refresh,
  });

  // Copies and moves between the panels: planned, confirmed in the transfer dialog, run through the queue.
  const transferQueue = useTransferQueue();
  const planner = useTransferPlanner({
    connections,
    activeHost: session.activeHost,
    activePanel,
    leftPanel: left,
    rightPanel: right,
    queue: transferQueue,
  });
  const transferOf = (operation: "copy" | "move") => (side: Side, item: FileItem) => {
    const selected = descriptors[side].selection.selected;
    const names = item.name === "" || selected.has(item.name) ? [...selected] : [item.name];
    planner.plan(side, names, operation);
  };

  // The registry runs against the current state whenever it is dispatched.
  const actions = useRef<ActionTable>({});
  actions.current = {
    ...panelActions({ descriptor: (side) => descriptors[side], copyText }),
    ...localItemActions({ descriptor: (side) => latestDescriptors.current[side], t }),
    ...fileToolActions({
      descriptor: (side) => descriptors[side],
      activate: activatePanel,
      openViewer: setViewerPanel,
      openEditor: setEditorTarget,
      openSearch: setSearchTarget,
      toggleCompare,
    }),
    ...operationDialogs.actions,
    copyAcross: transferOf("copy"),
    moveAcross: transferOf("move"),
  };
  const dispatch = useCallback(
    (id: string, side: Side, item: FileItem) => dispatchAction(actions.current, id, side, item),
    [],
  );

  // The native context menu, answered through the registry.
  const { requestContextMenu } = useContextMenu({
    descriptor: (side) => latestDescriptors.current[side],
    activeHostId: session.activeHostingId,
    protocol: session.activeHost?.protocol ?? null,
    isConnected,
    activatePanel,
    dispatch,
  });

  // The agent's plans and builds, approved in the information dialog.
  const codex = useCodexConfirmations({
    infoDialog: operationDialogs.infoDialog,
    showInfoDialog: operationDialogs.showInfoDialog,
    closeInfo: operationDialogs.closeInfo,
    settingsOpen,
  });

  // The agent's view of the panels.
  useCodexActiveContext({ active, left, right, activeHostingId: session.activeHostingId, remotePath: remote.path });

  // The toolbar, the function keys and the shortcuts, all through the registry.
  const commands = useWindowCommands({
    values,
    activePanel,
    active,
    dispatch,
    registered: (id: ActionId) => actions.current[id] !== undefined,
    viewerOpen: viewerPanel !== null,
    closeViewer: () => setViewerPanel(null),
    isComparing: folderCompare.isComparing,
    activatePanel,
    handlers: {
      newConnection: session.openCreate,
      disconnect: () => void session.disconnect(),
      settings: () => setSettingsOpen(true),
      about: () => setAboutOpen(true),
    },
    keysDisabled:
      fileOperations.pendingAction !== null ||
      operationDialogs.isOpen ||
      codex.deleteApproval !== null ||
      editorTarget !== null ||
      searchTarget !== null ||
      session.dialogOpen ||
      planner.transferDialogOpen ||
      settingsOpen ||
      aboutOpen,
  });

  const hostingName = (id: string) => saved.hostings.find((h) => h.id === id)?.name ?? null;

  // A one-click sync copies the names the comparison shown now finds newer, different or missing on the other side;
  // with none, its button is off.
  const syncFrom = (side: Side) => {
    const names = folderCompare.syncNamesFrom(side);
    return names.length > 0 ? () => planner.plan(side, names, "copy", folderCompare.synced) : undefined;
  };

  // The hosting the server panel showed last, so that Connect brings it back after a disconnect.
  const lastHost = useRef<HostingConfig | null>(null);
  if (session.activeHost) lastHost.current = session.activeHost;
  const backToLocal = (side: Side) => setModes((m) => ({ ...m, [side]: "local" }));

  /** What a server panel that cannot list says in its body, and the way forward; null while it lists. */
  const serverNotice = (side: Side): ReactNode => {
    if (modes[side] !== "remote") return null;
    const active = session.activeHost;
    const status = active ? (connections.statuses[active.id] ?? "disconnected") : "disconnected";
    if (active && status === "connected") return null;
    const host = active ?? saved.hostings.find((h) => h.id === lastHost.current?.id) ?? null;
    const kind: PanelNoticeKind = !host
      ? "noServer"
      : status === "connecting"
        ? "connecting"
        : status === "error"
          ? connections.lost[host.id]
            ? "lost"
            : "failed"
          : "disconnected";
    // After a lost connection, connecting again lists the folder shown then.
    const folder = host && reconnectFolder.current?.id === host.id ? reconnectFolder.current.path : undefined;
    return (
      <PanelNotice
        kind={kind}
        name={host?.name ?? null}
        error={host ? (connections.failures[host.id] ?? null) : null}
        onConnect={host ? () => chooseHosting(side, host.id, folder) : undefined}
        onBackToLocal={() => backToLocal(side)}
      />
    );
  };

  const slot = (side: Side): ReactNode => {
    const d = descriptors[side];
    if (viewedItem && viewerPanel !== null && side !== viewerPanel) {
      const viewed = descriptors[viewerPanel];
      const path = itemPath(viewed, viewedItem);
      return (
        <section key={side} className="min-h-0 min-w-0 flex-1 p-1.5">
          <QuickViewer
            key={path}
            filePath={viewed.isArchiveView ? null : joinPath(viewed.path, viewedItem.name)}
            archivePath={viewed.archivePath}
            archiveEntryPath={viewedItem.entryPath ?? null}
            isSymlink={viewedItem.isSymlink ?? false}
            revision={viewedItem.revision ?? `${viewedItem.size}:${viewedItem.modified}`}
            onClose={() => setViewerPanel(null)}
          />
        </section>
      );
    }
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
          complete={d.complete !== false}
          currentPath={d.path}
          onNavigate={d.navigate}
          onNavigateUp={d.up}
          selectedFiles={d.selection.selected}
          onSelect={d.selection.toggle}
          onClearSelection={d.selection.clear}
          onRangeSelect={d.selection.rangeSelect}
          onUpdateLastClicked={d.selection.updateLastClicked}
          onDoubleClick={(row) => dispatch("openFolder", side, row)}
          onContextMenu={(position, row) => requestContextMenu(side, row, position)}
          onActivate={() => activatePanel(side)}
          onDrop={(names, operation) => planner.dropOnPanel(side, names, operation)}
          panelId={side}
          isFocused={activePanel === side}
          reveal={revealTarget?.panel === side ? revealTarget : null}
          compareStatus={folderCompare.result?.statusMap ?? null}
          compareLabels={compareLabels}
          notice={serverNotice(side)}
        />
      </section>
    );
  };

  return (
    <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
      <TitleBar activeHost={session.activeHost} isConnected={isConnected} />
      <div className="flex h-9 shrink-0 items-center border-b border-toolbar-border bg-toolbar px-2">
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
      </div>
      <Toolbar {...commands.toolbar} />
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
      {folderCompare.result ? (
        <CompareBar
          result={folderCompare.result}
          summary={folderCompare.summary}
          onSyncToRemote={syncFrom("left")}
          onSyncToLocal={syncFrom("right")}
          onClose={folderCompare.stop}
        />
      ) : null}
      <main className="flex min-h-0 flex-1">
        {slot("left")}
        <div className="my-1.5 w-px shrink-0 bg-divider" aria-hidden="true" />
        {slot("right")}
      </main>
      <DialogBoundary onClose={session.closeDialog}>
      <HostingDialog
        open={session.dialogOpen}
        onClose={session.closeDialog}
        onSave={session.save}
        editHosting={session.editingHosting}
      />
      </DialogBoundary>
      <FunctionKeyBar {...commands.functionKeys} />
      <DialogBoundary onClose={() => setEditorTarget(null)}>
      <TextEditorDialog
        open={editorTarget !== null}
        filePath={editorTarget?.path ?? null}
        onClose={() => setEditorTarget(null)}
        onSaved={() => editorTarget && descriptors[editorTarget.panel].refresh()}
      />
      </DialogBoundary>
      <DialogBoundary onClose={() => setSearchTarget(null)}>
      <SearchDialog
        open={searchTarget !== null}
        searchPath={searchTarget?.path ?? ""}
        showHidden={showHiddenFiles}
        onClose={() => setSearchTarget(null)}
        onNavigateToFile={showSearchResult}
      />
      </DialogBoundary>
      <OperationDialogs
        state={operationDialogs}
        fileOperations={fileOperations}
        deleteProgress={deleteProgress}
        hostingName={hostingName}
        infoAction={codex.infoAction}
      />
      <CodexDeleteApprovalDialog
        confirmations={codex}
        hostingName={hostingName}
      />
      {planner.pendingTransfer ? (
        <DialogBoundary onClose={planner.closeDialog}>
        <TransferDialog
          open={planner.transferDialogOpen}
          files={planner.pendingTransfer.files}
          items={planner.pendingTransfer.items}
          fromPath={planner.pendingTransfer.from}
          toPath={planner.pendingTransfer.to}
          direction={planner.pendingTransfer.direction}
          protocol={protocol}
          operation={planner.pendingTransfer.operation}
          transfers={transferQueue.transfers}
          transferring={planner.isTransferring}
          settled={planner.settled}
          issue={planner.issue}
          removal={planner.removal}
          onConfirm={planner.confirm}
          onCancelAll={transferQueue.cancelAll}
          onClose={planner.closeDialog}
        />
        </DialogBoundary>
      ) : null}
      <DialogBoundary onClose={() => setSettingsOpen(false)}>
      <SettingsDialog
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        theme={theme}
        onThemeChange={setTheme}
        showHiddenFiles={showHiddenFiles}
        onShowHiddenFilesChange={setShowHiddenFiles}
      />
      </DialogBoundary>
      <DialogBoundary onClose={() => setAboutOpen(false)}>
        <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      </DialogBoundary>
      <PageRequestHost />
      <Toaster theme={theme} label={toastRegionLabels[locale]} />
    </div>
  );
}
