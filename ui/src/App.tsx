// The workspace: the one component that holds repository state. It lays the window out (tabs,
// toolbar, detached-HEAD bar, the tree beside the view of the moment, the status bar), hands the
// views their inputs and runs what they call back.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { listen, unlistenWhenReady } from "./bridge/client";
import { ChangesList } from "./changes/ChangesList";
import { ConflictsPanel } from "./changes/ConflictsPanel";
import { describeUndoable } from "./dialogs/UndoDialog";
import { CommitDetailPanel } from "./history/CommitDetailPanel";
import { CommitGraphView } from "./history/CommitGraphView";
import { CommitSearchBox } from "./history/CommitSearchBox";
import { CommitSearchResults } from "./history/CommitSearchResults";
import { CompareView } from "./history/CompareView";
import { DiffControls } from "./history/DiffControls";
import { DiffView } from "./history/DiffView";
import { FilePane } from "./history/FilePane";
import { searchCommits } from "./history/searchCommits";
import { KanaBackground } from "./kana";
import { contextMenuItems, useContextMenu } from "./menus/ContextMenu";
import { buildPaletteCommands } from "./palette/buildPaletteCommands";
import { CommandPalette } from "./palette/CommandPalette";
import { EmptyState, Splitter } from "./primitives";
import { ChangeRequestList } from "./pulls/ChangeRequestList";
import { ChangeRequestReview } from "./pulls/ChangeRequestReview";
import { usePaneSize, useWindowWidth } from "./session";
import { RepositoryTree } from "./tree/RepositoryTree";
import { createActions } from "./workspace/actions";
import { isTextField, keyCommand, menuCommand } from "./workspace/keyboard";
import {
  compareSuggestions,
  finishedBranches,
  landings,
  restackCandidates,
  stackedBranches,
  stagedCount,
} from "./workspace/logic";
import { StatusBar } from "./workspace/StatusBar";
import { TabStrip } from "./workspace/TabStrip";
import { DetachedBar, Toolbar } from "./workspace/Toolbar";
import type { ContextTarget, MenuCallback } from "./workspace/types";
import { useWorkspace } from "./workspace/useWorkspace";
import { WelcomeScreen } from "./workspace/WelcomeScreen";
import { WorkspaceDialogs } from "./workspace/WorkspaceDialogs";
import "./workspace/workspace.css";

// The size of an element, kept current as it is resized.
function useElementSize() {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const box = element.getBoundingClientRect();
      setSize((old) => (old.width === box.width && old.height === box.height ? old : { width: box.width, height: box.height }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  });
  return [ref, size] as const;
}

export const NARROW_WIDTH = 980;
export const WIDE_WIDTH = 1180;
export const CHANGES_ROWS_MIN = 320;

export function App() {
  const ws = useWorkspace();
  const actions = createActions(ws);
  const contextMenu = useContextMenu();
  const width = useWindowWidth();
  const narrow = width < NARROW_WIDTH;
  const wide = width >= WIDE_WIDTH;

  const [treeSize, setTreeSize, resetTreeSize] = usePaneSize("tree", 286);
  const [detailSize, setDetailSize, resetDetailSize] = usePaneSize("detail", 320, { axis: "rows" });
  const [detailWidth, setDetailWidth, resetDetailWidth] = usePaneSize("detail-width", 420);
  const [changesSize, setChangesSize, resetChangesSize] = usePaneSize("changes", 300);
  const [changesRows, setChangesRows, resetChangesRows] = usePaneSize("changes-rows", 360, {
    axis: "rows",
    min: CHANGES_ROWS_MIN,
    max: 0.6,
  });
  const [split, splitBox] = useElementSize();
  const searchInput = useRef<HTMLInputElement>(null);

  const { data, summary } = ws;
  const staged = stagedCount(data.workingTree);
  const candidates = restackCandidates(data.stacks);
  const finished = finishedBranches(data.stacks);
  const trackingByBranch = useMemo(() => new Map(data.trackingAll.map((t) => [t.branch, t])), [data.trackingAll]);
  const searchResults = useMemo(
    () => (ws.searchQuery && data.graph ? searchCommits(data.graph.rows, ws.searchQuery) : []),
    [ws.searchQuery, data.graph],
  );
  const hasRemote = data.remotes.length > 0;
  const graphLandings = useMemo(() => landings(data.stacks), [data.stacks]);

  // ---- Keys and the native menu, renewed on every drawing so they see the current state ----
  const handlers = useRef({ key: (_e: KeyboardEvent) => {}, menu: (_id: string) => {} });
  handlers.current.key = (e: KeyboardEvent) => {
    const command = keyCommand(
      { key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey, inField: isTextField(e.target) },
      { tabs: ws.tabs.length, active: ws.active, filePaneOpen: ws.commitFile !== null, searchOpen: ws.searchQuery !== null },
    );
    if (!command) return;
    e.preventDefault();
    switch (command.run) {
      case "find":
        actions.findCommit();
        requestAnimationFrame(() => searchInput.current?.select());
        break;
      case "close-file":
        ws.setCommitFile(null);
        break;
      case "close-search":
        ws.setSearchQuery(null);
        break;
      case "toggle-palette":
        ws.setPaletteOpen((open) => !open);
        break;
      case "cycle-theme":
        ws.cycleTheme();
        break;
      case "history":
        actions.setMode("history");
        break;
      case "changes":
        ws.setView("changes");
        break;
      case "toggle-settings":
        if (ws.dialog?.kind === "settings") ws.closeDialog();
        else ws.openDialog({ kind: "settings" });
        break;
      case "open":
        void actions.chooseRepository();
        break;
      case "close-tab":
        ws.closeTab(ws.active);
        break;
      case "select-tab":
        ws.selectTab(command.index);
        break;
      case "toggle-shortcuts":
        if (ws.dialog?.kind === "shortcuts") ws.closeDialog();
        else ws.openDialog({ kind: "shortcuts" });
        break;
      case "refresh":
        ws.refresh();
        break;
      case "nothing":
        break;
    }
  };
  handlers.current.menu = (id: string) => {
    switch (menuCommand(id)) {
      case "open":
        void actions.chooseRepository();
        break;
      case "close-tab":
        if (ws.tabs.length > 0) ws.closeTab(ws.active);
        break;
      case "refresh":
        ws.refresh();
        break;
      case "shortcuts":
        ws.openDialog({ kind: "shortcuts" });
        break;
      case "settings":
        ws.openDialog({ kind: "settings" });
        break;
      case "new-branch":
        ws.openDialog({ kind: "new-branch" });
        break;
      case "restack":
        actions.restackFirstCandidate(true);
        break;
      case "stash":
        actions.stash();
        break;
      case "view-history":
        ws.setView("history");
        break;
      case "view-changes":
        ws.setView("changes");
        break;
      case "commands":
        ws.setPaletteOpen(true);
        break;
      case "cycle-theme":
        ws.cycleTheme();
        break;
      default:
        break;
    }
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handlers.current.key(e);
    window.addEventListener("keydown", onKey);
    const menu = listen("menu", (event) => handlers.current.menu(String(event.payload)));
    return () => {
      window.removeEventListener("keydown", onKey);
      unlistenWhenReady(menu);
    };
  }, []);

  const openContextMenu: MenuCallback = (event, target: ContextTarget) => {
    if (!summary) return;
    const items = contextMenuItems(target, {
      stacks: data.stacks,
      tracking: trackingByBranch,
      head: summary.head,
      changeRequest: data.remotes[0]?.changeRequest ?? null,
      on: actions.menu,
    });
    contextMenu.open(event, items);
  };

  if (!summary) {
    return (
      <>
        <WelcomeScreen
          busy={ws.busy}
          texture={ws.texture}
          recent={ws.recent}
          onOpen={() => void actions.chooseRepository()}
          onClone={() => ws.openDialog({ kind: "clone" })}
          onOpenRecent={(path) => void ws.openRepositoryTab(path)}
          onTogglePinned={ws.togglePinnedRepository}
          onForget={ws.forgetRecentRepository}
        />
        {ws.dialog?.kind === "clone" && <WorkspaceDialogs ws={ws} actions={actions} dialog={ws.dialog} />}
      </>
    );
  }

  const path = summary.path;
  const detached = data.headDescription?.detached ?? summary.detached;

  const historyMain = () => {
    const detail = ws.commitDetail;
    const splitStyle = detail
      ? wide
        ? { gridTemplateColumns: `1fr auto ${detailWidth}px` }
        : { gridTemplateRows: `1fr auto ${detailSize}px` }
      : undefined;
    const query = ws.searchQuery;
    // The commit panel lies after its separator: the separator stands at the container's size
    // less the panel's.
    const containerSize = () => (wide ? splitBox.width : splitBox.height);
    return (
      <div className={`split${detail ? (wide ? " with-aside" : " with-detail") : ""}`} style={splitStyle} ref={split}>
        <div className="panel">
          {query !== null && (
            <CommitSearchBox
              query={query}
              count={searchResults.length}
              total={data.graph?.rows.length ?? 0}
              onQuery={ws.setSearchQuery}
              onClose={() => ws.setSearchQuery(null)}
              inputRef={searchInput}
            />
          )}
          {detail && ws.commitFile !== null ? (
            <FilePane
              file={ws.commitFile}
              pane={ws.filePane}
              onPane={ws.setFilePane}
              diff={ws.commitFileDiff}
              diffError={ws.commitFileError}
              blame={ws.blame}
              history={ws.fileHistory}
              paneError={ws.paneError}
              selected={ws.selectedCommit}
              options={ws.diffOptions}
              onOptions={ws.setDiffOptions}
              onSelectCommit={(id) => {
                ws.setSelectedCommit(id);
                ws.setCommitFile(null);
              }}
              onClose={() => ws.setCommitFile(null)}
            />
          ) : query !== null && query.trim() !== "" ? (
            <CommitSearchResults rows={searchResults} selected={ws.selectedCommit} onSelect={ws.setSelectedCommit} />
          ) : data.graph ? (
            <CommitGraphView
              graph={data.graph}
              selected={ws.selectedCommit}
              onSelect={ws.setSelectedCommit}
              landings={graphLandings}
              onMenu={(e, row) => openContextMenu(e, { kind: "commit", id: row.id, short: row.short, summary: row.summary })}
              onOpen={() => {
                if (detail && detail.files.length > 0) ws.setCommitFile(detail.files[0].path);
              }}
            />
          ) : null}
        </div>
        {detail && (
          <>
            <Splitter
              axis={wide ? "columns" : "rows"}
              size={containerSize() - (wide ? detailWidth : detailSize)}
              label={wide ? "Commit panel width" : "Commit panel height"}
              min={80}
              max={0.85}
              onResize={(position) =>
                wide
                  ? setDetailWidth(Math.max(280, containerSize() - position))
                  : setDetailSize(Math.max(120, containerSize() - position))
              }
              onReset={wide ? resetDetailWidth : resetDetailSize}
            />
            <div className="panel">
              <CommitDetailPanel
                repoPath={path}
                commit={detail}
                selectedFile={ws.commitFile}
                onSelectFile={ws.setCommitFile}
                onVisit={actions.visitCommit}
                onCompare={actions.compareWithParent}
                onCopy={actions.copy}
                onMenu={openContextMenu}
                onEditNote={actions.editNote}
                busy={ws.busy}
              />
            </div>
          </>
        )}
      </div>
    );
  };

  const changesMain = () => {
    const selection = ws.changesSelection;
    const diff = ws.changesDiff;
    return (
      <div
        className={`split side-by-side${narrow ? " stacked" : ""}`}
        style={narrow ? { gridTemplateRows: `${changesRows}px auto 1fr` } : { gridTemplateColumns: `${changesSize}px auto 1fr` }}
      >
        <div className="panel">
          <ChangesList
            entries={data.workingTree}
            selection={selection}
            busy={ws.busy}
            identity={data.identity}
            headMessage={data.headMessage}
            signing={data.signing}
            onSelect={ws.setChangesSelection}
            onStage={actions.stageFile}
            onUnstage={actions.unstageFile}
            onDiscard={actions.discardFile}
            onCommit={actions.commit}
            onFixIdentity={() => ws.openDialog({ kind: "identity" })}
            onMenu={openContextMenu}
          />
        </div>
        {narrow ? (
          <Splitter
            axis="rows"
            size={changesRows}
            label="File list height"
            min={CHANGES_ROWS_MIN}
            max={0.6}
            onResize={setChangesRows}
            onReset={resetChangesRows}
          />
        ) : (
          <Splitter
            axis="columns"
            size={changesSize}
            label="File list width"
            min={160}
            max={0.6}
            onResize={setChangesSize}
            onReset={resetChangesSize}
          />
        )}
        <div className="panel diff-wrap">
          {diff && selection ? (
            <>
              <div className="diff-head">
                <span className="path" title={diff.path}>
                  {diff.path}
                </span>
                <span className="tag">{selection.staged ? "staged" : "unstaged"}</span>
                <DiffControls options={ws.diffOptions} onChange={ws.setDiffOptions} />
              </div>
              <div className="diff-scroll">
                <DiffView
                  diff={diff}
                  staged={selection.staged}
                  busy={ws.busy}
                  options={ws.diffOptions}
                  onStageHunk={actions.stageHunk}
                  onStageLines={actions.stageLines}
                />
              </div>
            </>
          ) : ws.changesDiffError !== null ? (
            <EmptyState centred title="Could not read that diff">
              {ws.changesDiffError}
            </EmptyState>
          ) : selection ? (
            <EmptyState centred title={`Reading ${selection.file}…`} />
          ) : data.workingTree.length === 0 ? (
            <EmptyState centred title="Nothing to commit">
              Every tracked file matches the last commit. Changes you make here or in a terminal appear in this list on their
              own.
            </EmptyState>
          ) : (
            <EmptyState centred title="Pick a file to see what changed" />
          )}
        </div>
      </div>
    );
  };

  const main = () => {
    switch (ws.view) {
      case "compare":
        return (
          <CompareView
            from={ws.compareFrom}
            to={ws.compareTo}
            files={ws.compareFiles}
            selected={ws.compareFile}
            diff={ws.compareDiff}
            error={ws.compareError}
            busy={ws.busy}
            suggestions={compareSuggestions(data.stacks, data.remoteBranches, data.tags)}
            onFrom={ws.setCompareFrom}
            onTo={ws.setCompareTo}
            onSwap={() => {
              ws.setCompareFrom(ws.compareTo);
              ws.setCompareTo(ws.compareFrom);
            }}
            onSelect={ws.setCompareFile}
            onClose={() => ws.setView("history")}
          />
        );
      case "pulls":
        return ws.openedChangeRequest ? (
          <ChangeRequestReview
            repoPath={path}
            request={ws.openedChangeRequest}
            onBack={() => ws.setOpenedChangeRequest(null)}
            onOpenUrl={actions.openInBrowser}
          />
        ) : (
          <ChangeRequestList
            requests={ws.changeRequests}
            remote={data.remotes[0] ?? null}
            localBranches={data.stacks ? data.stacks.branches.map((b) => b.name) : []}
            error={ws.changeRequestsError}
            busy={ws.busy}
            onOpenUrl={actions.openInBrowser}
            onCheckout={(branch) => actions.checkout(branch)}
            onReview={ws.setOpenedChangeRequest}
            onRefresh={() => void ws.loadChangeRequests()}
          />
        );
      case "changes":
        return changesMain();
      default:
        return historyMain();
    }
  };

  const conflicts = data.conflicts;
  const classes = ["app", `mode-${ws.view}`];
  if (conflicts) classes.push("conflicted");

  return (
    <div className={classes.join(" ")}>
      {ws.texture && <KanaBackground quiet />}
      <TabStrip
        tabs={ws.tabs}
        active={ws.active}
        onSelect={ws.selectTab}
        onClose={ws.closeTab}
        onAdd={() => void actions.chooseRepository()}
        onReorder={ws.moveTab}
      />
      <Toolbar
        repoName={summary.name}
        branch={summary.head}
        detached={summary.detached}
        mode={ws.view}
        onMode={actions.setMode}
        changedCount={data.workingTree.length}
        stagedCount={staged}
        needsRestack={candidates.length}
        busy={ws.busy}
        theme={ws.theme}
        onTheme={ws.setTheme}
        undoable={data.undoable ? describeUndoable(data.undoable.what) : null}
        onUndo={() => data.undoable && ws.openDialog({ kind: "undo", undoable: data.undoable })}
        onBranch={() => ws.openDialog({ kind: "new-branch" })}
        onStash={actions.stash}
        onRestack={() => actions.restackFirstCandidate(false)}
        onRefresh={ws.refresh}
        onPalette={() => ws.setPaletteOpen(true)}
        onFetch={() => actions.fetch()}
        onPull={() => void actions.pullBranch()}
        onPush={actions.push}
        hasRemote={hasRemote}
        ahead={data.headTracking?.ahead ?? 0}
        behind={data.headTracking?.behind ?? 0}
      />
      {detached && data.headDescription && (
        <DetachedBar
          description={data.headDescription}
          onCheckout={(branch) => actions.checkout(branch)}
          onNewBranch={() => ws.openDialog({ kind: "new-branch" })}
        />
      )}
      {conflicts ? (
        <div className="body">
          <ConflictsPanel
            repoPath={path}
            state={conflicts}
            busy={ws.busy}
            onResolve={actions.resolveFile}
            onResolveRegions={actions.resolveRegions}
            onAbort={actions.abortOperation}
            onFinish={actions.finishMerge}
            onContinue={conflicts.operation === "apply-patch" ? actions.continuePatching : undefined}
            onSkip={conflicts.operation === "apply-patch" ? actions.skipPatch : undefined}
          />
        </div>
      ) : (
        <div className="body" style={{ gridTemplateColumns: `${treeSize}px auto 1fr` }}>
          <nav className="panel">
            {data.stacks ? (
              <RepositoryTree
                grouping={ws.treeGrouping}
                onGrouping={ws.setTreeGrouping}
                repoPath={path}
                stacks={data.stacks}
                tracking={trackingByBranch}
                remotes={data.remotes}
                remoteBranches={data.remoteBranches}
                tags={data.tags}
                stashes={data.stashes}
                worktrees={data.worktrees}
                submodules={data.submodules}
                selected={ws.selectedBranch}
                head={summary.detached ? null : summary.head}
                onSelect={actions.selectBranch}
                onCheckout={(name) => actions.checkout(name)}
                onTrack={actions.track}
                onOpenWorktree={actions.openWorktree}
                onPopStash={actions.popStash}
                onUpdateSubmodule={actions.updateSubmodule}
                onSelectCommit={actions.selectCommitFromTree}
                onMenu={openContextMenu}
                onDropBranch={(dragged, onto) => ws.openDialog({ kind: "drop", dragged, onto })}
              />
            ) : (
              <>
                <div className="panel-head">Stacks</div>
                <EmptyState title="No trunk branch found">Brisel looks for main, master, trunk or develop.</EmptyState>
              </>
            )}
          </nav>
          <Splitter
            axis="columns"
            size={treeSize}
            label="Repository panel width"
            min={150}
            max={0.5}
            onResize={setTreeSize}
            onReset={resetTreeSize}
          />
          {main()}
        </div>
      )}
      <StatusBar
        branch={summary.head}
        detached={summary.detached}
        changed={data.workingTree.length}
        staged={staged}
        stacked={stackedBranches(data.stacks).length}
        needsRestack={candidates.length}
        finished={finished.length}
        commits={data.graph?.rows.length ?? 0}
        tookMs={data.graph ? data.graph.tookMs : null}
        hasRemote={hasRemote}
        tracking={data.headTracking}
      />
      {ws.paletteOpen && (
        <CommandPalette
          commands={buildPaletteCommands({
            worktrees: data.worktrees,
            remotes: data.remotes,
            stacks: data.stacks,
            stashes: data.stashes,
            head: summary.head,
            changedCount: data.workingTree.length,
            stagedCount: staged,
            on: actions.palette,
          })}
          onClose={() => ws.setPaletteOpen(false)}
        />
      )}
      {ws.dialog && <WorkspaceDialogs ws={ws} actions={actions} dialog={ws.dialog} />}
    </div>
  );
}
