// The workspace's body: the conflicts panel while conflicts are present, else the repository tree
// beside the view of the moment (history, changes, compare, change requests). Each part selects
// what it shows; a read still on its way for the first time shows as being read, never as empty.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { CommitDetailDto, ConflictsDto, FileDiffDto } from "../bridge/records";
import { ChangesList } from "../changes/ChangesList";
import { ConflictsPanel } from "../changes/ConflictsPanel";
import { CommitDetailPanel } from "../history/CommitDetailPanel";
import { CommitGraphView } from "../history/CommitGraphView";
import { CommitSearchBox } from "../history/CommitSearchBox";
import { CommitSearchResults } from "../history/CommitSearchResults";
import { CompareView } from "../history/CompareView";
import { DiffControls } from "../history/DiffControls";
import { DiffView } from "../history/DiffView";
import { FilePane } from "../history/FilePane";
import { searchCommits } from "../history/searchCommits";
import { contextMenuItems, useContextMenu } from "../menus/ContextMenu";
import { EmptyState, Splitter } from "../primitives";
import { ChangeRequestList } from "../pulls/ChangeRequestList";
import { ChangeRequestReview } from "../pulls/ChangeRequestReview";
import { usePaneSize, useWindowWidth } from "../session";
import { RepositoryTree } from "../tree/RepositoryTree";
import { useActions, useRead, useRepoAnswer, useRepoData, useWorkspace, useWs } from "./hooks";
import { compareSuggestions, landings } from "./logic";
import { READS } from "./reads";
import { shownSummary } from "./state";
import { EMPTY_TREE_ID, type ContextTarget, type MenuCallback } from "./types";

export const NARROW_WIDTH = 980;
export const WIDE_WIDTH = 1180;
export const CHANGES_ROWS_MIN = 320;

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
    // Measured once the element is in, then kept by the observer: measuring on every drawing
    // would lay the page out again on every keystroke.
  }, []);
  return [ref, size] as const;
}

// Opens the context menu of a target with the workspace as it is at the click.
function useOpenContextMenu(): MenuCallback {
  const ws = useWorkspace();
  const actions = useActions();
  const menu = useContextMenu();
  return useCallback(
    (event, target: ContextTarget) => {
      const summary = ws.summary();
      if (!summary) return;
      const items = contextMenuItems(target, {
        stacks: ws.read(READS.stacks) ?? null,
        tracking: new Map((ws.read(READS.trackingAll) ?? []).map((t) => [t.branch, t])),
        head: summary.head,
        changeRequest: ws.read(READS.remotes)?.[0]?.changeRequest ?? null,
        on: actions,
      });
      menu.open(event, items);
    },
    [ws, actions, menu],
  );
}

export function WorkspaceBody() {
  const conflicts = useRepoData(READS.conflicts) ?? null;
  const present = conflicts && (conflicts.files.length > 0 || conflicts.operation !== "none") ? conflicts : null;
  const [treeSize, setTreeSize, resetTreeSize] = usePaneSize("tree", 286);
  if (present) return <ConflictsBody conflicts={present} />;
  return (
    <div className="body" style={{ gridTemplateColumns: `${treeSize}px auto 1fr` }}>
      <nav className="panel">
        <TreePanel />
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
      <MainView />
    </div>
  );
}

function ConflictsBody({ conflicts }: { conflicts: ConflictsDto }) {
  const actions = useActions();
  const path = useWs((s) => s.shown)!;
  const busy = useWs((s) => s.busy);
  const patching = conflicts.operation === "apply-patch";
  return (
    <div className="body">
      <ConflictsPanel
        repoPath={path}
        state={conflicts}
        busy={busy}
        onResolve={actions.resolveFile}
        onResolveRegions={actions.resolveRegions}
        onAbort={actions.abortOperation}
        onFinish={actions.finishMerge}
        onContinue={patching ? actions.continuePatching : undefined}
        onSkip={patching ? actions.skipPatch : undefined}
      />
    </div>
  );
}

function TreePanel() {
  const ws = useWorkspace();
  const actions = useActions();
  const openContextMenu = useOpenContextMenu();
  const path = useWs((s) => s.shown)!;
  const head = useWs((s) => {
    const summary = shownSummary(s);
    return summary && !summary.detached ? summary.head : null;
  });
  const grouping = useWs((s) => s.treeGrouping);
  const selected = useWs((s) => s.selectedBranch);
  const stacks = useRepoAnswer(READS.stacks);
  const trackingAll = useRepoData(READS.trackingAll);
  const tracking = useMemo(() => new Map((trackingAll ?? []).map((t) => [t.branch, t])), [trackingAll]);
  const remotes = useRepoData(READS.remotes) ?? [];
  const remoteBranches = useRepoData(READS.remoteBranches) ?? [];
  const tags = useRepoData(READS.tags) ?? [];
  const stashes = useRepoData(READS.stashes) ?? [];
  const worktrees = useRepoData(READS.worktrees) ?? [];
  const submodules = useRepoData(READS.submodules) ?? [];
  if (!stacks?.ok || stacks.data === null) {
    return (
      <>
        <div className="panel-head">Stacks</div>
        {stacks === undefined ? (
          <EmptyState title="Reading the branches…" />
        ) : (
          <EmptyState title="No trunk branch found">Brisel looks for main, master, trunk or develop.</EmptyState>
        )}
      </>
    );
  }
  return (
    <RepositoryTree
      grouping={grouping}
      onGrouping={ws.setTreeGrouping}
      repoPath={path}
      stacks={stacks.data}
      tracking={tracking}
      remotes={remotes}
      remoteBranches={remoteBranches}
      tags={tags}
      stashes={stashes}
      worktrees={worktrees}
      submodules={submodules}
      selected={selected}
      head={head}
      onSelect={actions.selectBranch}
      onCheckout={(name) => actions.checkout(name)}
      onTrack={actions.track}
      onOpenWorktree={actions.openWorktree}
      onPopStash={actions.popStash}
      onUpdateSubmodule={actions.updateSubmodule}
      onSelectCommit={actions.selectCommitFromTree}
      onMenu={openContextMenu}
      onDropBranch={actions.dropBranch}
    />
  );
}

function MainView() {
  const view = useWs((s) => s.view);
  switch (view) {
    case "compare":
      return <CompareMain />;
    case "pulls":
      return <PullsMain />;
    case "changes":
      return <ChangesMain />;
    default:
      return <HistoryMain />;
  }
}

// ---- History ----

// The graph draws again only when its own inputs change, not with every answer of the workspace.
const Graph = memo(CommitGraphView);

function HistoryMain() {
  const ws = useWorkspace();
  const actions = useActions();
  const openContextMenu = useOpenContextMenu();
  const width = useWindowWidth();
  const wide = width >= WIDE_WIDTH;
  // Under the list, the commit panel never takes more than its share of a short window: the list
  // keeps room for a screenful of rows.
  const [detailSize, setDetailSize, resetDetailSize] = usePaneSize("detail", 320, { axis: "rows", min: 120, max: 0.45 });
  const [detailWidth, setDetailWidth, resetDetailWidth] = usePaneSize("detail-width", 420);
  const [split, splitBox] = useElementSize();

  const path = useWs((s) => s.shown)!;
  const selected = useWs((s) => s.selectedCommit);
  const commitFile = useWs((s) => s.commitFile);
  const query = useWs((s) => s.searchQuery);
  const busy = useWs((s) => s.busy);
  const graph = useRepoAnswer(READS.graph);
  const stacks = useRepoData(READS.stacks) ?? null;
  const detailAnswer = useRead(READS.commitDetail, path, selected === null ? null : [selected]);
  const detail = detailAnswer?.ok ? detailAnswer.data : null;
  const rows = graph?.ok ? graph.data.rows : null;
  const searchResults = useMemo(() => (query && rows ? searchCommits(rows, query) : []), [query, rows]);
  const graphLandings = useMemo(() => landings(stacks), [stacks]);

  const onSelect = ws.setSelectedCommit;
  const onMenu = useCallback(
    (e: Parameters<MenuCallback>[0], row: { id: string; short: string; summary: string }) =>
      openContextMenu(e, { kind: "commit", id: row.id, short: row.short, summary: row.summary }),
    [openContextMenu],
  );
  const detailRef = useRef(detail);
  detailRef.current = detail;
  const onOpen = useCallback(() => {
    const shown = detailRef.current;
    if (shown && shown.files.length > 0) ws.setCommitFile(shown.files[0].path);
  }, [ws]);

  const splitStyle = detail
    ? wide
      ? { gridTemplateColumns: `1fr auto ${detailWidth}px` }
      : { gridTemplateRows: `1fr auto ${detailSize}px` }
    : undefined;
  // The commit panel lies after its separator: the separator stands at the container's size
  // less the panel's.
  const containerSize = () => (wide ? splitBox.width : splitBox.height);
  return (
    <div className={`split${detail ? (wide ? " with-aside" : " with-detail") : ""}`} style={splitStyle} ref={split}>
      <div className="panel">
        {query !== null && <SearchBox query={query} count={searchResults.length} total={rows?.length ?? 0} />}
        {detail && commitFile !== null ? (
          <CommitFilePane path={path} detail={detail} file={commitFile} />
        ) : query !== null && query.trim() !== "" ? (
          <CommitSearchResults rows={searchResults} selected={selected} onSelect={onSelect} />
        ) : graph?.ok ? (
          <Graph graph={graph.data} selected={selected} onSelect={onSelect} landings={graphLandings} onMenu={onMenu} onOpen={onOpen} />
        ) : graph === undefined ? (
          <EmptyState centred title="Reading the history…" />
        ) : (
          <EmptyState centred title="Could not read the history">
            {graph.error}
          </EmptyState>
        )}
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
              wide ? setDetailWidth(Math.max(280, containerSize() - position)) : setDetailSize(Math.max(120, containerSize() - position))
            }
            onReset={wide ? resetDetailWidth : resetDetailSize}
          />
          <div className="panel">
            <CommitDetailPanel
              repoPath={path}
              commit={detail}
              selectedFile={commitFile}
              onSelectFile={ws.setCommitFile}
              onVisit={actions.visitCommit}
              onCompare={actions.compareWithParent}
              onCopy={actions.copy}
              onMenu={openContextMenu}
              onEditNote={actions.editNote}
              busy={busy}
            />
          </div>
        </>
      )}
    </div>
  );
}

// The search field takes the focus, its text selected, each time the search is asked for.
function SearchBox({ query, count, total }: { query: string; count: number; total: number }) {
  const ws = useWorkspace();
  const focus = useWs((s) => s.searchFocus);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (focus === 0) return;
    const frame = requestAnimationFrame(() => input.current?.select());
    return () => cancelAnimationFrame(frame);
  }, [focus]);
  return (
    <CommitSearchBox
      query={query}
      count={count}
      total={total}
      onQuery={ws.setSearchQuery}
      onClose={() => ws.setSearchQuery(null)}
      inputRef={input}
    />
  );
}

function CommitFilePane({ path, detail, file }: { path: string; detail: CommitDetailDto; file: string }) {
  const ws = useWorkspace();
  const pane = useWs((s) => s.filePane);
  const selected = useWs((s) => s.selectedCommit);
  const options = useWs((s) => s.diffOptions);
  const from = detail.parents.length > 0 ? detail.parents[0] : EMPTY_TREE_ID;
  const diff = useRead(READS.compareFile, path, [from, detail.id, file]);
  const blame = useRead(READS.blame, path, pane === "blame" ? [file] : null);
  const history = useRead(READS.fileHistory, path, pane === "history" ? [file] : null);
  const paneAnswer = pane === "blame" ? blame : pane === "history" ? history : undefined;
  return (
    <FilePane
      file={file}
      pane={pane}
      onPane={(next) => ws.set({ filePane: next })}
      diff={diff?.ok ? diff.data : null}
      diffError={diff && !diff.ok ? diff.error : null}
      blame={blame?.ok ? blame.data : null}
      history={history?.ok ? history.data : null}
      paneError={paneAnswer && !paneAnswer.ok ? paneAnswer.error : null}
      selected={selected}
      options={options}
      onOptions={ws.setDiffOptions}
      onSelectCommit={(id) => {
        ws.setSelectedCommit(id);
        ws.setCommitFile(null);
      }}
      onClose={() => ws.setCommitFile(null)}
    />
  );
}

// ---- Changes ----

function ChangesMain() {
  const ws = useWorkspace();
  const actions = useActions();
  const openContextMenu = useOpenContextMenu();
  const width = useWindowWidth();
  const narrow = width < NARROW_WIDTH;
  const [changesSize, setChangesSize, resetChangesSize] = usePaneSize("changes", 300);
  const [changesRows, setChangesRows, resetChangesRows] = usePaneSize("changes-rows", 360, {
    axis: "rows",
    min: CHANGES_ROWS_MIN,
    max: 0.6,
  });
  const path = useWs((s) => s.shown)!;
  const selection = useWs((s) => s.changesSelection);
  const busy = useWs((s) => s.busy);
  const workingTree = useRepoAnswer(READS.workingTree);
  const identity = useRepoData(READS.identity) ?? null;
  const signing = useRepoData(READS.signing) ?? "none";
  const description = useRepoData(READS.headDescription) ?? null;
  const headDetail = useRead(READS.commitDetail, path, description ? [description.commit] : null);
  const headMessage = useMemo(
    () => (headDetail?.ok ? { summary: headDetail.data.summary, body: headDetail.data.body } : null),
    [headDetail],
  );
  const entries = workingTree?.ok ? workingTree.data : [];
  return (
    <div
      className={`split side-by-side${narrow ? " stacked" : ""}`}
      style={narrow ? { gridTemplateRows: `${changesRows}px auto 1fr` } : { gridTemplateColumns: `${changesSize}px auto 1fr` }}
    >
      <div className="panel">
        <ChangesList
          entries={entries}
          selection={selection}
          busy={busy}
          identity={identity}
          headMessage={headMessage}
          signing={signing}
          onSelect={(next) => ws.set({ changesSelection: next })}
          onStage={actions.stageFile}
          onUnstage={actions.unstageFile}
          onDiscard={actions.discardFile}
          onCommit={actions.commit}
          onFixIdentity={actions.fixIdentity}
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
        <ChangesDiff path={path} reading={workingTree === undefined} empty={entries.length === 0} />
      </div>
    </div>
  );
}

// The selected change's diff; the one shown stays until the next is read.
function ChangesDiff({ path, reading, empty }: { path: string; reading: boolean; empty: boolean }) {
  const ws = useWorkspace();
  const actions = useActions();
  const selection = useWs((s) => s.changesSelection);
  const options = useWs((s) => s.diffOptions);
  const busy = useWs((s) => s.busy);
  const answer = useRead(READS.fileDiff, path, selection ? [selection.file, selection.staged] : null, { keepPrevious: true });
  const diff: FileDiffDto | null = answer?.ok ? answer.data : null;
  if (diff && selection) {
    return (
      <>
        <div className="diff-head">
          <span className="path" title={diff.path}>
            {diff.path}
          </span>
          <span className="tag">{selection.staged ? "staged" : "unstaged"}</span>
          <DiffControls options={options} onChange={ws.setDiffOptions} />
        </div>
        <div className="diff-scroll">
          <DiffView
            diff={diff}
            staged={selection.staged}
            busy={busy}
            options={options}
            onStageHunk={(header, stage) => actions.stageHunk(diff.path, header, stage)}
            onStageLines={(header, lines, stage) => actions.stageLines(diff.path, header, lines, stage)}
          />
        </div>
      </>
    );
  }
  if (answer && !answer.ok) {
    return (
      <EmptyState centred title="Could not read that diff">
        {answer.error}
      </EmptyState>
    );
  }
  if (selection) return <EmptyState centred title={`Reading ${selection.file}…`} />;
  if (reading) return <EmptyState centred title="Reading the changes…" />;
  if (empty) {
    return (
      <EmptyState centred title="Nothing to commit">
        Every tracked file matches the last commit. Changes you make here or in a terminal appear in this list on their own.
      </EmptyState>
    );
  }
  return <EmptyState centred title="Pick a file to see what changed" />;
}

// ---- Compare ----

function CompareMain() {
  const ws = useWorkspace();
  const path = useWs((s) => s.shown)!;
  const from = useWs((s) => s.compareFrom);
  const to = useWs((s) => s.compareTo);
  const compared = useWs((s) => s.compared);
  const file = useWs((s) => s.compareFile);
  const busy = useWs((s) => s.busy);
  const stacks = useRepoData(READS.stacks) ?? null;
  const remoteBranches = useRepoData(READS.remoteBranches) ?? [];
  const tags = useRepoData(READS.tags) ?? [];
  const suggestions = useMemo(() => compareSuggestions(stacks, remoteBranches, tags), [stacks, remoteBranches, tags]);
  // The files stay as they were until the comparison of newer fields answers.
  const files = useRead(READS.compare, path, compared ? [compared.from, compared.to] : null, { keepPrevious: true });
  const diff = useRead(READS.compareFile, path, file && from.trim() !== "" && to.trim() !== "" ? [from.trim(), to.trim(), file] : null);
  return (
    <CompareView
      from={from}
      to={to}
      files={files?.ok ? files.data : []}
      selected={file}
      diff={diff?.ok ? diff.data : null}
      error={files && !files.ok ? files.error : null}
      busy={busy}
      suggestions={suggestions}
      onFrom={ws.setCompareFrom}
      onTo={ws.setCompareTo}
      onSwap={() => {
        ws.setCompareFrom(to);
        ws.setCompareTo(from);
      }}
      onSelect={(next) => ws.set({ compareFile: next })}
      onClose={() => ws.setView("history")}
    />
  );
}

// ---- Change requests ----

function PullsMain() {
  const ws = useWorkspace();
  const actions = useActions();
  const path = useWs((s) => s.shown)!;
  const opened = useWs((s) => s.openedChangeRequest);
  const requests = useWs((s) => s.changeRequests);
  const error = useWs((s) => s.changeRequestsError);
  const busy = useWs((s) => s.busy);
  const remotes = useRepoData(READS.remotes) ?? [];
  const stacks = useRepoData(READS.stacks) ?? null;
  if (opened) {
    return (
      <ChangeRequestReview
        repoPath={path}
        request={opened}
        onBack={() => ws.set({ openedChangeRequest: null })}
        onOpenUrl={actions.openInBrowser}
      />
    );
  }
  return (
    <ChangeRequestList
      requests={requests}
      remote={remotes[0] ?? null}
      localBranches={stacks ? stacks.branches.map((b) => b.name) : []}
      error={error}
      busy={busy}
      onOpenUrl={actions.openInBrowser}
      onCheckout={(branch) => actions.checkout(branch)}
      onReview={(request) => ws.set({ openedChangeRequest: request })}
      onRefresh={() => void ws.loadChangeRequests()}
    />
  );
}
