// The window's page: the workspace (./workspace/workspace) created once, with its actions, and the
// layout that places its views. Each part below selects from the workspace's store only what it
// shows, so an answer that changes one list draws that list again and nothing else.
import { useEffect, useState } from "react";
import { listen, unlistenWhenReady } from "./bridge/client";
import { KanaBackground } from "./kana";
import { CommandPalette } from "./palette/CommandPalette";
import { buildPaletteCommands } from "./palette/buildPaletteCommands";
import { useToasts } from "./primitives";
import { createActions } from "./workspace/actions";
import { DetachedBarPanel, StatusBarPanel, TabStripPanel, ToolbarPanel } from "./workspace/bars";
import { WorkspaceBody } from "./workspace/body";
import { useActions, useRepoAnswer, useRepoData, useWorkspace, useWs, WorkspaceContext, type WorkspaceHandle } from "./workspace/hooks";
import { isTextField, keyCommand, runKeyCommand, runMenuCommand } from "./workspace/keyboard";
import { stagedCount } from "./workspace/logic";
import { READS } from "./workspace/reads";
import { shownSummary } from "./workspace/state";
import { WelcomeScreen } from "./workspace/WelcomeScreen";
import { WorkspaceDialogs } from "./workspace/WorkspaceDialogs";
import { createWorkspace } from "./workspace/workspace";
import "./workspace/workspace.css";

export { CHANGES_ROWS_MIN, NARROW_WIDTH, WIDE_WIDTH } from "./workspace/body";

export function App() {
  const toasts = useToasts();
  const [handle] = useState<WorkspaceHandle>(() => {
    const ws = createWorkspace(toasts);
    return { ws, actions: createActions(ws) };
  });
  useEffect(() => handle.ws.start(), [handle]);
  useKeysAndMenu(handle);
  return (
    <WorkspaceContext.Provider value={handle}>
      <Window />
    </WorkspaceContext.Provider>
  );
}

// The window's key handler and the native menu's items, each running its registry row with the
// state as it is when the key or the item comes.
function useKeysAndMenu({ ws, actions }: WorkspaceHandle) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const state = ws.get();
      const command = keyCommand(
        { key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey, altKey: e.altKey, inField: isTextField(e.target) },
        { tabs: state.tabs.length, active: state.active, filePaneOpen: state.commitFile !== null, searchOpen: state.searchQuery !== null },
      );
      if (!command) return;
      e.preventDefault();
      runKeyCommand(command, actions);
    };
    window.addEventListener("keydown", onKey);
    const menu = listen("menu", (event) => runMenuCommand(String(event.payload), actions));
    return () => {
      window.removeEventListener("keydown", onKey);
      unlistenWhenReady(menu);
    };
  }, [ws, actions]);
}

function Window() {
  const shown = useWs((s) => shownSummary(s) !== null);
  const dialog = useWs((s) => s.dialog);
  if (!shown) {
    return (
      <>
        <Welcome />
        {dialog?.kind === "clone" && <WorkspaceDialogs dialog={dialog} />}
      </>
    );
  }
  return <Workspace />;
}

function Welcome() {
  const ws = useWorkspace();
  const actions = useActions();
  const busy = useWs((s) => s.busy);
  const texture = useWs((s) => s.texture);
  const recent = useWs((s) => s.recent);
  return (
    <WelcomeScreen
      busy={busy}
      texture={texture}
      recent={recent}
      onOpen={actions.open}
      onClone={actions.clone}
      onOpenRecent={(path) => void ws.openRepositoryTab(path)}
      onTogglePinned={ws.togglePinnedRepository}
      onForget={ws.forgetRecentRepository}
    />
  );
}

function Workspace() {
  const view = useWs((s) => s.view);
  const texture = useWs((s) => s.texture);
  const dialog = useWs((s) => s.dialog);
  const paletteOpen = useWs((s) => s.paletteOpen);
  const conflicted = useConflicted();
  const classes = ["app", `mode-${view}`];
  if (conflicted) classes.push("conflicted");
  return (
    <div className={classes.join(" ")}>
      {texture && <KanaBackground quiet />}
      <TabStripPanel />
      <ToolbarPanel />
      <DetachedBarPanel />
      <WorkspaceBody />
      <StatusBarPanel />
      {paletteOpen && <Palette />}
      {dialog && <WorkspaceDialogs dialog={dialog} />}
    </div>
  );
}

// Conflicts count as present when the answer has a file, or an operation is under way.
function useConflicted(): boolean {
  const conflicts = useRepoData(READS.conflicts);
  return !!conflicts && (conflicts.files.length > 0 || conflicts.operation !== "none");
}

function Palette() {
  const ws = useWorkspace();
  const actions = useActions();
  const head = useWs((s) => shownSummary(s)?.head ?? null);
  const worktrees = useRepoData(READS.worktrees) ?? [];
  const remotes = useRepoData(READS.remotes) ?? [];
  const stacks = useRepoData(READS.stacks) ?? null;
  const stashes = useRepoData(READS.stashes) ?? [];
  const workingTree = useRepoAnswer(READS.workingTree);
  const entries = workingTree?.ok ? workingTree.data : [];
  return (
    <CommandPalette
      commands={buildPaletteCommands({
        worktrees,
        remotes,
        stacks,
        stashes,
        head,
        changedCount: entries.length,
        stagedCount: stagedCount(entries),
        on: actions,
      })}
      onClose={() => ws.set({ paletteOpen: false })}
    />
  );
}
