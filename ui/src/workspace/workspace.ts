// The workspace: everything the window shows about the open repositories, created once and
// living outside React. It holds the store (./state), the keyed reads (./queries), the tabs and
// the shown repository, the busy count, and the one road by which the page re-reads a repository:
// invalidation by scope, after the page's own writes and on the watcher's events. The views
// select what they show from the store; the actions (./actions) run through `runAction`.
import * as api from "../bridge/client";
import { errorText, listen, unlistenWhenReady } from "../bridge/client";
import { isCancelled } from "../bridge/jobs";
import type { CommitGraphDto, OpenedRepoDto, RepoChangedPayload } from "../bridge/records";
import type { ToastKind } from "../primitives";
import { RECOVERY_TEXTS, takeRecovery } from "../recovery";
import { applyTheme, readOpenRepos, readRecentRepos, sessionSet, THEME_CYCLE, type DiffOptions, type Theme } from "../session";
import {
  BusyCount,
  closeTabAt,
  forgetRecent,
  lastPathSegment,
  moveTab as moveTabIn,
  rememberRecent,
  syncTab,
  togglePinned,
  type RecentRepository,
} from "./logic";
import { QueryClient, type Answer, type AnyRead, type ReadDef, type Reread } from "./queries";
import { READS, REPOSITORY_READS } from "./reads";
import { ECHO_WINDOW_MS, eventScope, mergeScope, planEvent, type Echo } from "./scopes";
import {
  initialState,
  remembered,
  settleChangesSelection,
  shownSummary,
  type TabMemory,
  type WorkspaceState,
} from "./state";
import { createStore, type Store } from "./store";
import type { DialogKind, RefreshScope, RepoTab, ViewMode } from "./types";

export interface ToastApi {
  push(kind: ToastKind, text: string): void;
}

// What an operation may ask the action to show once it and the re-read after it succeeded.
export type ActionOutcome = string | { kind: ToastKind; text: string } | void | undefined | null;

// The delay between the last keystroke in the compare fields and the comparison.
export const COMPARE_DELAY_MS = 250;

function removeLocalOpenRepos(): void {
  try {
    window.localStorage.removeItem("brisel.openRepos");
  } catch {
    // A page without local storage has nothing to remove.
  }
}

const sameTabPaths = (a: RepoTab[], b: RepoTab[]) =>
  a.length === b.length && a.every((tab, i) => tab.path === b[i].path);

export function createWorkspace(shownToasts: ToastApi) {
  // A call the user cancelled did not fail: wherever an action shows its failure, the cancelled
  // answer shows as a plain notice instead.
  const toasts: ToastApi = {
    push: (kind, text) => shownToasts.push(kind === "danger" && isCancelled(text) ? "info" : kind, text),
  };
  const store: Store<WorkspaceState> = createStore(initialState());
  const get = store.get;
  const set = store.set;
  const queries = new QueryClient(
    {
      get: (key) => get().answers[key],
      put: (key, answer) => set((s) => ({ answers: { ...s.answers, [key]: answer } })),
      drop: (keys) =>
        set((s) => {
          const answers = { ...s.answers };
          for (const key of keys) delete answers[key];
          return { answers };
        }),
    },
    (def) => REPOSITORY_READS.includes(def),
  );

  const summary = (): OpenedRepoDto | null => shownSummary(get());
  const shownPath = (): string | null => get().shown;
  // The shown repository's answer of a repository read, when it has one.
  function read<T>(def: ReadDef<[], T>): T | undefined {
    const path = get().shown;
    if (path === null) return undefined;
    const answer = queries.answer(def, path);
    return answer?.ok ? answer.data : undefined;
  }

  // ---- Busy, writes and the events they echo ----

  // Events that arrive while one of the page's writes to that repository runs wait for it: the
  // re-read after the write starts once it ended, and so covers them too.
  const writes = new Map<string, { running: number; pending: RefreshScope | null }>();
  const echoes = new Map<string, Echo>();
  // The cheap re-reads after each repository's last write, which an echo compares against.
  const settling = new Map<string, Promise<unknown>>();
  const busy = new BusyCount((on) => set({ busy: on }));

  function beginWrite(path: string): void {
    const write = writes.get(path) ?? { running: 0, pending: null };
    write.running += 1;
    writes.set(path, write);
  }

  // Ends a write and re-reads its scope (with whatever events came in meanwhile). Resolves when
  // the cheap re-reads are in; the heavy ones (the graph, the stacks…) fill in behind, and a
  // failed graph read is reported then.
  async function endWrite(path: string, scope: RefreshScope | null, only?: (def: AnyRead) => boolean): Promise<void> {
    const write = writes.get(path);
    let total = scope;
    if (write) {
      write.running -= 1;
      total = total === null ? write.pending : write.pending === null ? total : mergeScope(total, write.pending);
      write.pending = null;
      if (write.running <= 0) writes.delete(path);
    }
    if (total === null) return;
    if (total !== "worktree") echoes.set(path, { scope: total, until: Date.now() + ECHO_WINDOW_MS });
    const rereads = only ? queries.invalidate(path, total, only) : invalidate(path, total);
    const graph = rereads.find((r) => r.def === READS.graph);
    graph?.done.then((error) => {
      if (error !== null) toasts.push("danger", error);
    });
    const cheap = Promise.all(rereads.filter((r) => !r.def.heavy).map((r) => r.done));
    settling.set(path, cheap);
    await cheap;
  }

  // Every read of `scope`, the cheap ones asked for first.
  function invalidate(path: string, scope: RefreshScope): Reread[] {
    return [...queries.invalidate(path, scope, (d) => !d.heavy), ...queries.invalidate(path, scope, (d) => !!d.heavy)];
  }

  // A watcher event that can be the echo of the page's last write: the cheap reads first; the
  // heavy ones only when a witness of the head answers differently from the re-read after the
  // write (./scopes).
  async function rereadEcho(path: string, scope: RefreshScope): Promise<void> {
    await settling.get(path);
    const witnesses = REPOSITORY_READS.filter((d) => d.witness).map((d) => queries.key(d, path));
    const before = witnesses.map((key) => get().answers[key]);
    await Promise.all(queries.invalidate(path, scope, (d) => !d.heavy).map((r) => r.done));
    const after = witnesses.map((key) => get().answers[key]);
    if (before.some((answer, i) => answer !== after[i])) queries.invalidate(path, scope, (d) => !!d.heavy);
  }

  function onRepoChanged(payload: RepoChangedPayload): void {
    const path = get().shown;
    if (path === null || payload.path !== path) return;
    const scope = eventScope(payload);
    const write = writes.get(path);
    if (write) {
      write.pending = mergeScope(write.pending, scope);
      return;
    }
    const plan = planEvent(scope, echoes.get(path) ?? null, Date.now());
    if (plan.kind === "echo") {
      echoes.delete(path);
      void rereadEcho(path, plan.scope);
    } else {
      invalidate(path, plan.scope);
    }
  }

  // An action: busy while the operation and the re-read of its scope run, then one toast. The
  // operation's commands are the page's writes to the repository; `scope` is what they change.
  async function runAction(
    scope: RefreshScope,
    operation: (path: string) => Promise<ActionOutcome>,
    text?: string,
    repo?: string | null,
  ): Promise<boolean> {
    const path = repo ?? shownPath();
    if (!path) return false;
    busy.begin();
    beginWrite(path);
    let ended = false;
    try {
      const outcome = await operation(path);
      ended = true;
      await endWrite(path, scope);
      if (typeof outcome === "string") toasts.push("success", outcome);
      else if (outcome) toasts.push(outcome.kind, outcome.text);
      else if (text) toasts.push("success", text);
      return true;
    } catch (failure) {
      // A write that failed half-way can still have changed something: its scope is read again.
      if (!ended) void endWrite(path, scope);
      toasts.push("danger", errorText(failure));
      return false;
    } finally {
      busy.end();
    }
  }

  // A write outside `runAction` (pull, renaming a remote, a note…): the same ordering of events
  // and re-reads, without busy or toast. `only` narrows the re-read to the reads it names.
  async function write<T>(
    path: string,
    scope: RefreshScope,
    operation: () => Promise<T>,
    only?: (def: AnyRead) => boolean,
  ): Promise<T> {
    beginWrite(path);
    try {
      return await operation();
    } finally {
      await endWrite(path, scope, only);
    }
  }

  // Re-reads the summary after an operation that moved HEAD.
  async function rereadSummary(path: string): Promise<OpenedRepoDto> {
    queries.invalidate(path, "refs", (d) => d === READS.summary);
    return queries.fetch(READS.summary, path);
  }

  function refresh(): void {
    const path = shownPath();
    if (path) invalidate(path, "all");
  }

  // ---- Tabs ----

  let restoreDone = false;
  function setTabs(next: RepoTab[]): void {
    const before = get().tabs;
    set({ tabs: next });
    if (restoreDone && !sameTabPaths(before, next)) {
      sessionSet(
        "brisel.openRepos",
        next.map((t) => t.path),
      );
    }
  }

  // A summary read (for any reason) keeps its tab's branch current.
  queries.onAnswer((def, _repo, _args, answer) => {
    if (def !== READS.summary || !answer.ok) return;
    const opened = answer.data as OpenedRepoDto;
    const tabs = get().tabs;
    const next = syncTab(tabs, opened.path, opened.head, opened.detached);
    if (next !== tabs) setTabs(next);
  });

  // ---- Showing a repository ----

  // Raised each time another repository is to be shown: a load that finds it raised meanwhile was
  // superseded and stores nothing more.
  let showToken = 0;
  const memory = new Map<string, TabMemory>();
  let stopObserving: (() => void)[] = [];

  function observe(path: string): void {
    for (const stop of stopObserving) stop();
    stopObserving = REPOSITORY_READS.map((def) => queries.observe(def, path));
  }

  // Makes `opened` the shown repository, with the selection `kept` or a fresh one.
  function display(opened: OpenedRepoDto, kept: TabMemory | undefined): void {
    const state = get();
    const another = state.shown !== opened.path;
    if (another && state.shown !== null) memory.set(state.shown, remembered(state));
    const patch: Partial<WorkspaceState> = {
      shown: opened.path,
      selectedBranch: kept ? kept.selectedBranch : opened.head,
      changesSelection: kept ? kept.changesSelection : null,
    };
    if (another) {
      // Nothing of the repository shown before stays on screen under this one, and a dialog
      // opened for that one closes (one opened while none was shown, at start-up, stays).
      patch.selectedCommit = kept ? kept.selectedCommit : null;
      patch.commitFile = null;
      patch.openedChangeRequest = null;
      patch.changeRequests = [];
      patch.changeRequestsError = null;
      patch.dialog = state.dialog && state.dialog.kind !== "clone" && state.dialog.repo !== null ? null : state.dialog;
    }
    // The reads go out first, so that what the new state starts (the change-request list) queues
    // behind them.
    observe(opened.path);
    set(patch);
  }

  // The graph's first answer on screen: its first rows when they come before the whole.
  function graphShown(path: string): Promise<CommitGraphDto> {
    const key = queries.key(READS.graph, path);
    return new Promise((resolve, reject) => {
      let stop = () => {};
      const check = () => {
        const answer = get().answers[key];
        if (!answer?.ok) return;
        stop();
        resolve(answer.data as CommitGraphDto);
      };
      stop = store.subscribe(check);
      queries.fetch(READS.graph, path).then(resolve, reject).finally(stop);
    });
  }

  // The selected commit of a freshly shown repository: its newest, once the first rows are in.
  async function selectNewest(path: string, token: number, fresh = false): Promise<void> {
    const graph = fresh ? await graphShown(path) : await queries.fetch(READS.graph, path);
    if (token !== showToken || get().shown !== path) return;
    set({ selectedCommit: graph.rows.length > 0 ? graph.rows[0].id : null });
  }

  // A load whose repository stopped being the one to show before it finished answers what it
  // opened as `superseded`. A repository whose answers a tab kept shows at once and is read again
  // behind (it was not watched while hidden); one never read is busy until its reads are in.
  async function load(path: string): Promise<{ opened: OpenedRepoDto | null; superseded: boolean }> {
    const token = ++showToken;
    const held = queries.answer(READS.summary, path);
    if (held?.ok && queries.answer(READS.graph, held.data.path)) {
      const opened = held.data;
      const kept = opened.path === get().shown ? undefined : memory.get(opened.path);
      // Out of date from here on: the repository was not watched while another was shown.
      invalidate(opened.path, "all");
      display(opened, kept);
      if (!kept) selectNewest(opened.path, token).catch((failure) => toasts.push("danger", errorText(failure)));
      return { opened, superseded: false };
    }
    busy.begin();
    let opened: OpenedRepoDto | null = null;
    try {
      opened = await queries.fetch(READS.summary, path);
      if (token !== showToken) return { opened, superseded: true };
      if (opened.path !== path) queries.seed(READS.summary, opened.path, opened);
      display(opened, undefined);
      const cheap = REPOSITORY_READS.filter((d) => !d.heavy).map((d) => queries.fetch(d, opened!.path).catch(() => null));
      await selectNewest(opened.path, token, true);
      await Promise.all(cheap);
      return { opened, superseded: token !== showToken };
    } catch (failure) {
      if (token !== showToken) return { opened, superseded: true };
      toasts.push("danger", errorText(failure));
      return { opened: null, superseded: false };
    } finally {
      busy.end();
    }
  }

  async function loadRepository(path: string): Promise<OpenedRepoDto | null> {
    const { opened, superseded } = await load(path);
    return superseded ? null : opened;
  }

  const tabOf = (opened: OpenedRepoDto): RepoTab => ({ path: opened.path, name: opened.name, branch: opened.head, detached: opened.detached });

  async function openRepositoryTab(path: string): Promise<void> {
    const { opened, superseded } = await load(path);
    if (!opened) return;
    rememberRecentRepository(opened.path);
    const list = get().tabs;
    const index = list.findIndex((t) => t.path === opened.path);
    if (superseded) {
      // Another repository was shown meanwhile: this one still gets its tab, in the background.
      if (index < 0) setTabs([...list, tabOf(opened)]);
      return;
    }
    if (index >= 0) {
      setTabs(syncTab(list, opened.path, opened.head, opened.detached));
      set({ active: index });
    } else {
      setTabs([...list, tabOf(opened)]);
      set({ active: list.length });
    }
  }

  // A tab without showing it: the summary only, read in full when it is shown.
  async function addTab(path: string): Promise<void> {
    let opened: OpenedRepoDto;
    try {
      opened = await queries.fetch(READS.summary, path);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
      return;
    }
    if (opened.path !== path) queries.seed(READS.summary, opened.path, opened);
    rememberRecentRepository(opened.path);
    const list = get().tabs;
    if (!list.some((t) => t.path === opened.path)) setTabs([...list, tabOf(opened)]);
  }

  function selectTab(index: number): void {
    const tab = get().tabs[index];
    if (!tab) return;
    set({ active: index });
    void loadRepository(tab.path);
  }

  function closeTab(index: number): void {
    const state = get();
    const closing = state.tabs[index];
    const { tabs: next, active } = closeTabAt(state.tabs, state.active, index);
    if (next === state.tabs || !closing) return;
    setTabs(next);
    set({ active });
    memory.delete(closing.path);
    if (next.length > 0) {
      if (closing.path !== state.shown) queries.forget(closing.path);
      else {
        void loadRepository(next[active].path).then(() => queries.forget(closing.path));
      }
      return;
    }
    showToken += 1;
    for (const stop of stopObserving) stop();
    stopObserving = [];
    set({ shown: null, selectedCommit: null, commitFile: null, dialog: null });
    queries.forget(closing.path);
    api.unwatchRepository().catch(() => {});
    removeLocalOpenRepos();
  }

  function moveTab(from: number, to: number): void {
    const state = get();
    const moved = moveTabIn(state.tabs, state.active, from, to);
    if (moved.tabs === state.tabs) return;
    setTabs(moved.tabs);
    set({ active: moved.active });
  }

  // ---- Recent repositories ----

  function storeRecent(change: (list: RecentRepository[]) => RecentRepository[]): RecentRepository[] {
    const next = change(readRecentRepos());
    sessionSet("brisel.recentRepos", next);
    set({ recent: next });
    return next;
  }
  const rememberRecentRepository = (path: string) => storeRecent((list) => rememberRecent(list, path, Date.now()));
  const forgetRecentRepository = (path: string) => storeRecent((list) => forgetRecent(list, path));
  const togglePinnedRepository = (path: string) => storeRecent((list) => togglePinned(list, path));

  // ---- Selection, view, dialogs, preferences ----

  const openDialog = (record: DialogKind) => set({ dialog: { ...record, repo: shownPath() } as WorkspaceState["dialog"] });
  const closeDialog = () => set({ dialog: null });

  // A change of commit closes the file pane; a change of file shows its diff first.
  const setSelectedCommit = (id: string | null) =>
    set((s) => (s.selectedCommit === id ? {} : { selectedCommit: id, commitFile: null, filePane: "diff" }));
  const setCommitFile = (file: string | null) => set((s) => (s.commitFile === file ? {} : { commitFile: file, filePane: "diff" }));
  const setView = (view: ViewMode) => set({ view });
  const setSearchQuery = (query: string | null | ((q: string | null) => string | null)) =>
    set((s) => ({ searchQuery: typeof query === "function" ? query(s.searchQuery) : query }));

  let compareTimer: ReturnType<typeof setTimeout> | null = null;
  function compareSoon(): void {
    if (compareTimer !== null) clearTimeout(compareTimer);
    compareTimer = setTimeout(() => {
      compareTimer = null;
      const { compareFrom, compareTo } = get();
      const from = compareFrom.trim();
      const to = compareTo.trim();
      if (from !== "" && to !== "") set({ compared: { from, to } });
    }, COMPARE_DELAY_MS);
  }
  const setCompareFrom = (from: string) => {
    set({ compareFrom: from });
    compareSoon();
  };
  const setCompareTo = (to: string) => {
    set({ compareTo: to });
    compareSoon();
  };
  const openCompare = (from: string, to: string) => {
    set({ compareFrom: from, compareTo: to, compareFile: null, view: "compare" });
    compareSoon();
  };

  const setTheme = (theme: Theme) => set({ theme });
  const cycleTheme = () => set((s) => ({ theme: THEME_CYCLE[s.theme] }));
  const setTexture = (on: boolean) => {
    set({ texture: on });
    sessionSet("brisel.texture", on);
  };
  const setDiffOptions = (options: DiffOptions) => {
    set({ diffOptions: options });
    sessionSet("brisel.diff", options);
  };
  const setTreeGrouping = (grouping: "stack" | "category") => {
    set({ treeGrouping: grouping });
    sessionSet("brisel.tree.grouping", grouping);
  };

  // ---- Change requests ----

  async function loadChangeRequests(): Promise<void> {
    const path = shownPath();
    if (!path) return;
    busy.begin();
    set({ changeRequestsError: null });
    try {
      const list = await api.pullRequests(path);
      if (shownPath() === path) set({ changeRequests: list });
    } catch (failure) {
      if (shownPath() === path) set({ changeRequests: [], changeRequestsError: errorText(failure) });
    } finally {
      busy.end();
    }
  }

  // ---- Rules that follow the state ----

  function follow(): () => void {
    let last = get();
    applyTheme(last.theme);
    return store.subscribe(() => {
      const state = get();
      const before = last;
      last = state;
      if (state.theme !== before.theme) applyTheme(state.theme);
      if (state.shown !== before.shown && state.shown !== null) api.watchRepository(state.shown).catch(() => {});
      // The changes selection follows the working tree and the view.
      if (state.shown !== null) {
        const entries = queries.answer(READS.workingTree, state.shown);
        const changed =
          state.changesSelection !== before.changesSelection ||
          state.view !== before.view ||
          state.shown !== before.shown ||
          entries !== (before.shown === null ? undefined : before.answers[queries.key(READS.workingTree, before.shown)]);
        if (changed) {
          const next = settleChangesSelection(state.changesSelection, entries?.ok ? (entries.data as never) : undefined, state.view);
          if (next !== state.changesSelection && !(next === null && state.changesSelection === null)) set({ changesSelection: next });
        }
      }
      // The change-request list is read when the view turns to it, and for each repository shown there.
      if (state.view === "pulls" && state.shown !== null && (before.view !== "pulls" || before.shown !== state.shown)) {
        void loadChangeRequests();
      }
      if (state.pendingChangeRequest !== null && state.shown !== null && summary() !== null) openPendingChangeRequest();
    });
  }

  function openPendingChangeRequest(): void {
    const { pendingChangeRequest: number, changeRequests, shown: path } = get();
    if (number === null || path === null) return;
    set({ pendingChangeRequest: null });
    const found = changeRequests.find((r) => r.number === number);
    if (found) {
      set({ openedChangeRequest: found });
      return;
    }
    api.pullRequest(path, number).then(
      (request) => set({ openedChangeRequest: request }),
      () => toasts.push("danger", `Could not find request #${number}`),
    );
  }

  // ---- Start-up ----

  async function startUp(): Promise<void> {
    // A page loaded again after its process died restores the session's tabs, whatever the
    // program was started with, and says what happened; one that keeps dying opens none.
    const recovery = takeRecovery();
    if (recovery !== null) {
      toasts.push("info", RECOVERY_TEXTS[recovery]);
      if (recovery === "again") {
        restoreDone = true;
        return;
      }
    }
    const startView = recovery === null ? await api.startupView().catch(() => null) : null;
    if (startView === "changes" || startView === "history") set({ view: startView });
    else if (typeof startView === "string" && startView.startsWith("pulls")) {
      const colon = startView.indexOf(":");
      const rest = colon >= 0 ? startView.slice(colon + 1) : "";
      set({ view: "pulls", pendingChangeRequest: /^\d+$/.test(rest) ? Number(rest) : null });
    }
    const paths = recovery === null ? await api.startupPaths().catch(() => [] as string[]) : [];
    if (paths.length > 0) {
      restoreDone = true;
      // Each path gets its tab; only the first is read in full, the others when they are shown.
      for (const path of paths) await addTab(path);
      if (get().tabs.length > 0) {
        set({ active: 0 });
        await loadRepository(get().tabs[0].path);
      }
      return;
    }
    const kept = readOpenRepos();
    restoreDone = true;
    if (kept.length === 0) return;
    setTabs(kept.map((path) => ({ path, name: lastPathSegment(path), branch: null, detached: false })));
    set({ active: 0 });
    const opened = await loadRepository(kept[0]);
    if (opened) {
      const tabs = get().tabs.slice();
      const index = tabs.findIndex((t) => t.path === kept[0]);
      if (index >= 0) {
        tabs[index] = tabOf(opened);
        setTabs(tabs);
      }
    }
  }

  // Starts following the state and the change events (again after a stop); the start-up runs
  // the first time only. Answers the stop.
  let startedUp = false;
  function start(): () => void {
    const stopFollowing = follow();
    const subscription = listen("repo-changed", (event) => onRepoChanged(event.payload));
    if (!startedUp) {
      startedUp = true;
      void startUp();
    }
    return () => {
      stopFollowing();
      unlistenWhenReady(subscription);
    };
  }

  return {
    store,
    queries,
    toasts,
    get,
    set,
    summary,
    shownPath,
    read,
    answer: <T>(def: ReadDef<[], T>): Answer<T> | undefined => {
      const path = get().shown;
      return path === null ? undefined : queries.answer(def, path);
    },
    busyCount: busy,
    runAction,
    write,
    rereadSummary,
    refresh,
    invalidate,
    loadRepository,
    openRepositoryTab,
    selectTab,
    closeTab,
    moveTab,
    rememberRecentRepository,
    forgetRecentRepository,
    togglePinnedRepository,
    openDialog,
    closeDialog,
    setSelectedCommit,
    setCommitFile,
    setView,
    setSearchQuery,
    setCompareFrom,
    setCompareTo,
    openCompare,
    setTheme,
    cycleTheme,
    setTexture,
    setDiffOptions,
    setTreeGrouping,
    loadChangeRequests,
    start,
  };
}

export type Workspace = ReturnType<typeof createWorkspace>;
