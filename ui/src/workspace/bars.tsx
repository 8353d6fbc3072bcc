// The bars around the workspace, each selecting what it shows: the tab strip, the toolbar, the
// detached-HEAD bar and the status bar.
import { isFirstRows } from "../bridge/graph";
import { describeUndoable } from "../dialogs/UndoDialog";
import { finishedBranches, restackCandidates, stackedBranches, stagedCount } from "./logic";
import { useActions, useRead, useRepoAnswer, useRepoData, useWorkspace, useWs } from "./hooks";
import { READS } from "./reads";
import { shownSummary } from "./state";
import { StatusBar } from "./StatusBar";
import { TabStrip } from "./TabStrip";
import { DetachedBar, Toolbar } from "./Toolbar";

export function TabStripPanel() {
  const ws = useWorkspace();
  const actions = useActions();
  const tabs = useWs((s) => s.tabs);
  const active = useWs((s) => s.active);
  return <TabStrip tabs={tabs} active={active} onSelect={ws.selectTab} onClose={ws.closeTab} onAdd={actions.open} onReorder={ws.moveTab} />;
}

// The head's tracking, read while a branch is checked out.
function useHeadTracking() {
  const path = useWs((s) => s.shown);
  const head = useWs((s) => {
    const summary = shownSummary(s);
    return summary && !summary.detached ? summary.head : null;
  });
  const answer = useRead(READS.tracking, path, head === null ? null : [head]);
  return answer?.ok ? answer.data : null;
}

export function ToolbarPanel() {
  const ws = useWorkspace();
  const actions = useActions();
  const summary = useWs(shownSummary)!;
  const view = useWs((s) => s.view);
  const busy = useWs((s) => s.busy);
  const theme = useWs((s) => s.theme);
  const entries = useRepoData(READS.workingTree) ?? [];
  const stacks = useRepoData(READS.stacks) ?? null;
  const undoable = useRepoData(READS.undoable) ?? null;
  const remotes = useRepoData(READS.remotes) ?? [];
  const tracking = useHeadTracking();
  return (
    <Toolbar
      repoName={summary.name}
      branch={summary.head}
      detached={summary.detached}
      mode={view}
      onMode={actions.setMode}
      changedCount={entries.length}
      stagedCount={stagedCount(entries)}
      needsRestack={restackCandidates(stacks).length}
      busy={busy}
      theme={theme}
      onTheme={ws.setTheme}
      undoable={undoable ? describeUndoable(undoable.what) : null}
      onUndo={() => undoable && ws.openDialog({ kind: "undo", undoable })}
      onBranch={actions.createBranch}
      onStash={actions.stash}
      onRestack={() => actions.restackFirstCandidate(false)}
      onRefresh={actions.refresh}
      onPalette={actions.openPalette}
      onFetch={() => actions.fetch()}
      onPull={actions.pullBranch}
      onPush={actions.push}
      hasRemote={remotes.length > 0}
      ahead={tracking?.ahead ?? 0}
      behind={tracking?.behind ?? 0}
    />
  );
}

export function DetachedBarPanel() {
  const actions = useActions();
  const summaryDetached = useWs((s) => shownSummary(s)?.detached ?? false);
  const description = useRepoData(READS.headDescription) ?? null;
  const detached = description?.detached ?? summaryDetached;
  if (!detached || !description) return null;
  return <DetachedBar description={description} onCheckout={(branch) => actions.checkout(branch)} onNewBranch={actions.createBranch} />;
}

export function StatusBarPanel() {
  const summary = useWs(shownSummary)!;
  const workingTree = useRepoAnswer(READS.workingTree);
  const stacksAnswer = useRepoAnswer(READS.stacks);
  const graph = useRepoAnswer(READS.graph);
  const remotes = useRepoData(READS.remotes) ?? [];
  const tracking = useHeadTracking();
  const entries = workingTree?.ok ? workingTree.data : null;
  // While the stacks or the graph are first read their counts are unknown, not zero.
  const stacks = stacksAnswer === undefined ? undefined : stacksAnswer.ok ? stacksAnswer.data : null;
  return (
    <StatusBar
      branch={summary.head}
      detached={summary.detached}
      changed={entries?.length ?? null}
      staged={entries ? stagedCount(entries) : 0}
      stacked={stacks === undefined ? null : stackedBranches(stacks).length}
      needsRestack={stacks ? restackCandidates(stacks).length : 0}
      finished={stacks ? finishedBranches(stacks).length : 0}
      commits={graph === undefined || (graph.ok && isFirstRows(graph.data)) ? null : graph.ok ? graph.data.rows.length : 0}
      tookMs={graph?.ok ? graph.data.tookMs : null}
      hasRemote={remotes.length > 0}
      tracking={tracking}
    />
  );
}
