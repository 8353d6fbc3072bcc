// The workspace's state: everything the window shows about the open repositories, filled from
// the back end by one refresh road, re-read after every action and on every change event. The
// views get it as inputs and report back through callbacks; there is no other store.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as api from "../bridge/client";
import { errorText, listen, unlistenWhenReady } from "../bridge/client";
import type {
  AheadBehindDto,
  BlameChunkDto,
  CommitDetailDto,
  CommitGraphDto,
  CompareFileDto,
  ConflictsDto,
  FileDiffDto,
  HeadDescriptionDto,
  HistoryEntryDto,
  IdentityDto,
  OpenedRepoDto,
  PullRequest,
  RemoteBranchDto,
  RemoteDto,
  SigningFormat,
  StacksDto,
  StashDto,
  StatusEntryDto,
  SubmoduleDto,
  TagDto,
  TrackingDto,
  UndoableDto,
  WorktreeDto,
} from "../bridge/records";
import { useToasts, type ToastKind } from "../primitives";
import {
  applyTheme,
  readDiffOptions,
  readOpenRepos,
  readRecentRepos,
  readTexture,
  readTheme,
  readTreeGrouping,
  sessionSet,
  THEME_CYCLE,
  type DiffOptions,
  type Theme,
} from "../session";
import {
  BusyCount,
  closeTabAt,
  conflictsPresent,
  forgetRecent,
  lastPathSegment,
  mergeScope,
  moveTab as moveTabIn,
  rememberRecent,
  syncTab,
  togglePinned,
  type RecentRepository,
} from "./logic";
import {
  EMPTY_TREE_ID,
  type ChangesSelection,
  type DialogKind,
  type FilePane,
  type HeadMessage,
  type OpenDialog,
  type RefreshScope,
  type RepoTab,
  type ViewMode,
} from "./types";

// What an operation may ask the action to show once it and the refresh after it succeeded.
export type ActionOutcome = string | { kind: ToastKind; text: string } | void | undefined | null;

export interface RepositoryData {
  stacks: StacksDto | null;
  graph: CommitGraphDto | null;
  workingTree: StatusEntryDto[];
  stashes: StashDto[];
  remotes: RemoteDto[];
  remoteBranches: RemoteBranchDto[];
  tags: TagDto[];
  trackingAll: TrackingDto[];
  headTracking: AheadBehindDto | null;
  conflicts: ConflictsDto | null;
  worktrees: WorktreeDto[];
  submodules: SubmoduleDto[];
  identity: IdentityDto | null;
  undoable: UndoableDto | null;
  signing: SigningFormat;
  headMessage: HeadMessage | null;
  headDescription: HeadDescriptionDto | null;
}

const EMPTY_DATA: RepositoryData = {
  stacks: null,
  graph: null,
  workingTree: [],
  stashes: [],
  remotes: [],
  remoteBranches: [],
  tags: [],
  trackingAll: [],
  headTracking: null,
  conflicts: null,
  worktrees: [],
  submodules: [],
  identity: null,
  undoable: null,
  signing: "none",
  headMessage: null,
  headDescription: null,
};

const quietly = <T>(promise: Promise<T>, fallback: T): Promise<T> => promise.catch(() => fallback);

function removeLocalOpenRepos(): void {
  try {
    window.localStorage.removeItem("brisel.openRepos");
  } catch {
    // A page without local storage has nothing to remove.
  }
}

export function useWorkspace() {
  const toasts = useToasts();

  // ---- Tabs and the shown repository ----
  const [tabs, setTabsState] = useState<RepoTab[]>([]);
  const tabsRef = useRef<RepoTab[]>([]);
  const [active, setActiveState] = useState(0);
  const activeRef = useRef(0);
  const [summary, setSummaryState] = useState<OpenedRepoDto | null>(null);
  const summaryRef = useRef<OpenedRepoDto | null>(null);
  const restoreDone = useRef(false);
  // Raised each time another repository is shown (or none): answers read under an older number
  // belong to a repository that is no longer shown and are dropped.
  const generation = useRef(0);

  const [data, setDataState] = useState<RepositoryData>(EMPTY_DATA);
  const setData = useCallback((patch: Partial<RepositoryData>) => setDataState((d) => ({ ...d, ...patch })), []);

  const setTabs = useCallback((next: RepoTab[]) => {
    const before = tabsRef.current;
    tabsRef.current = next;
    setTabsState(next);
    const paths = (list: RepoTab[]) => list.map((t) => t.path).join("\n");
    if (restoreDone.current && paths(before) !== paths(next)) {
      sessionSet(
        "brisel.openRepos",
        next.map((t) => t.path),
      );
    }
  }, []);
  const setActive = useCallback((index: number) => {
    activeRef.current = index;
    setActiveState(index);
  }, []);

  // ---- Selection and view ----
  const [selectedCommit, setSelectedCommit] = useState<string | null>(null);
  const [commitDetail, setCommitDetail] = useState<CommitDetailDto | null>(null);
  const [selectedBranch, setSelectedBranch] = useState<string | null>(null);
  const [changesSelection, setChangesSelection] = useState<ChangesSelection | null>(null);
  const [changesDiff, setChangesDiff] = useState<FileDiffDto | null>(null);
  const [changesDiffError, setChangesDiffError] = useState<string | null>(null);
  const [view, setView] = useState<ViewMode>("history");
  const [commitFile, setCommitFile] = useState<string | null>(null);
  const [filePane, setFilePane] = useState<FilePane>("diff");
  const [commitFileDiff, setCommitFileDiff] = useState<FileDiffDto | null>(null);
  const [commitFileError, setCommitFileError] = useState<string | null>(null);
  const [blame, setBlame] = useState<BlameChunkDto[] | null>(null);
  const [fileHistory, setFileHistory] = useState<HistoryEntryDto[] | null>(null);
  const [paneError, setPaneError] = useState<string | null>(null);
  const [compareFrom, setCompareFrom] = useState("");
  const [compareTo, setCompareTo] = useState("");
  const [compareFiles, setCompareFiles] = useState<CompareFileDto[]>([]);
  const [compareFile, setCompareFile] = useState<string | null>(null);
  const [compareDiff, setCompareDiff] = useState<FileDiffDto | null>(null);
  const [compareError, setCompareError] = useState<string | null>(null);
  const [changeRequests, setChangeRequests] = useState<PullRequest[]>([]);
  const [changeRequestsError, setChangeRequestsError] = useState<string | null>(null);
  const [openedChangeRequest, setOpenedChangeRequest] = useState<PullRequest | null>(null);
  const [pendingChangeRequest, setPendingChangeRequest] = useState<number | null>(null);
  const [searchQuery, setSearchQuery] = useState<string | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [dialog, setDialogState] = useState<OpenDialog | null>(null);

  // ---- Preferences ----
  const [theme, setTheme] = useState<Theme>(readTheme);
  const [texture, setTextureState] = useState(readTexture);
  const [diffOptions, setDiffOptionsState] = useState<DiffOptions>(readDiffOptions);
  const [treeGrouping, setTreeGroupingState] = useState<"stack" | "category">(readTreeGrouping);
  const [recent, setRecent] = useState<RecentRepository[]>(readRecentRepos);
  useEffect(() => applyTheme(theme), [theme]);
  const setTexture = useCallback((on: boolean) => {
    setTextureState(on);
    sessionSet("brisel.texture", on);
  }, []);
  const setDiffOptions = useCallback((options: DiffOptions) => {
    setDiffOptionsState(options);
    sessionSet("brisel.diff", options);
  }, []);
  const setTreeGrouping = useCallback((grouping: "stack" | "category") => {
    setTreeGroupingState(grouping);
    sessionSet("brisel.tree.grouping", grouping);
  }, []);
  const cycleTheme = useCallback(() => setTheme((t) => THEME_CYCLE[t]), []);

  const storeRecent = useCallback((change: (list: RecentRepository[]) => RecentRepository[]) => {
    const next = change(readRecentRepos());
    sessionSet("brisel.recentRepos", next);
    setRecent(next);
    return next;
  }, []);
  const rememberRecentRepository = useCallback(
    (path: string) => storeRecent((list) => rememberRecent(list, path, Date.now())),
    [storeRecent],
  );
  const forgetRecentRepository = useCallback((path: string) => storeRecent((list) => forgetRecent(list, path)), [storeRecent]);
  const togglePinnedRepository = useCallback((path: string) => storeRecent((list) => togglePinned(list, path)), [storeRecent]);

  // ---- Dialogs ----
  const openDialog = useCallback((record: DialogKind) => {
    setDialogState({ ...record, repo: summaryRef.current?.path ?? null } as OpenDialog);
  }, []);
  const closeDialog = useCallback(() => setDialogState(null), []);

  // ---- Busy and the refresh that waits for it ----
  const [busy, setBusy] = useState(false);
  const pendingRefresh = useRef<RefreshScope | null>(null);
  const refreshRef = useRef<(path: string, scope?: RefreshScope) => Promise<CommitGraphDto | null>>(async () => null);
  const busyCount = useMemo(
    () =>
      new BusyCount(setBusy, () => {
        const scope = pendingRefresh.current;
        const shown = summaryRef.current;
        if (scope === null || !shown) return;
        pendingRefresh.current = null;
        refreshRef.current(shown.path, scope).catch(() => {});
      }),
    [],
  );

  const setSummary = useCallback(
    (opened: OpenedRepoDto | null) => {
      summaryRef.current = opened;
      setSummaryState(opened);
      if (opened) setTabs(syncTab(tabsRef.current, opened.path, opened.head, opened.detached));
    },
    [setTabs],
  );

  // ---- Refresh ----
  const refreshRepository = useCallback(
    async (path: string, scope: RefreshScope = "all"): Promise<CommitGraphDto | null> => {
      const started = generation.current;
      const live = () => generation.current === started && summaryRef.current?.path === path;
      if (scope === "worktree") {
        const [workingTree, conflicts] = await Promise.all([
          quietly(api.workingTree(path), []),
          quietly(api.conflicts(path), null),
        ]);
        if (live()) setData({ workingTree, conflicts: conflictsPresent(conflicts) });
        return null;
      }
      const [workingTree, graph, stashes, remotes, remoteBranches, tags, trackingAll, submodules, identity, undoable, signing] =
        await Promise.all([
          quietly(api.workingTree(path), []),
          api.commitGraph(path),
          quietly(api.stashes(path), []),
          quietly(api.remotes(path), []),
          quietly(api.remoteBranches(path), []),
          quietly(api.tags(path), []),
          quietly(api.trackingAll(path), []),
          quietly(api.submodules(path), []),
          quietly(api.identity(path), null),
          quietly(api.undoable(path), null),
          quietly(api.signing(path), "none" as SigningFormat),
        ]);
      if (!live()) return graph;
      setData({ workingTree, graph, stashes, remotes, remoteBranches, tags, trackingAll, submodules, identity, undoable, signing });

      const worktrees = await quietly(api.worktrees(path), []);
      if (!live()) return graph;
      setData({ worktrees });

      const headDescription = await quietly(api.headDescription(path), null);
      let headMessage: HeadMessage | null = null;
      if (headDescription) {
        const detail = await quietly(api.commitDetail(path, headDescription.commit), null);
        headMessage = detail ? { summary: detail.summary, body: detail.body } : null;
      }
      if (!live()) return graph;
      setData({ headDescription, headMessage });

      const conflicts = await quietly(api.conflicts(path), null);
      if (!live()) return graph;
      setData({ conflicts: conflictsPresent(conflicts) });

      const stacks = await quietly(api.stacks(path), null);
      if (!live()) return graph;
      setData({ stacks });

      const opened = await quietly(api.openRepository(path), null);
      const head = opened && !opened.detached ? opened.head : null;
      const headTracking = head ? await quietly(api.tracking(path, head), null) : null;
      if (!live()) return graph;
      setData({ headTracking });
      // HEAD moved by something else (a checkout in a terminal): the toolbar, the status bar and
      // the tab follow it instead of naming a branch that is no longer checked out.
      const shown = summaryRef.current;
      if (opened && shown && opened.path === shown.path && (opened.head !== shown.head || opened.detached !== shown.detached)) {
        setSummary(opened);
      }
      return graph;
    },
    [setData, setSummary],
  );
  refreshRef.current = refreshRepository;

  // ---- Load ----
  // A load whose repository stopped being the one to show before it finished answers what it
  // opened as `superseded`, and stores nothing.
  const load = useCallback(
    async (path: string): Promise<{ opened: OpenedRepoDto | null; superseded: boolean }> => {
      const started = ++generation.current;
      const current = () => generation.current === started;
      busyCount.begin();
      let opened: OpenedRepoDto | null = null;
      try {
        opened = await api.openRepository(path);
        if (!current()) return { opened, superseded: true };
        if (summaryRef.current?.path !== opened.path) {
          // Another repository: nothing of the one shown before may stay on screen under it,
          // and a dialog opened for that one closes.
          setDataState(EMPTY_DATA);
          setCommitDetail(null);
          setSelectedCommit(null);
          setCommitFile(null);
          setOpenedChangeRequest(null);
          setChangeRequests([]);
          setDialogState((d) => (d && d.kind !== "clone" ? null : d));
        }
        setSummary(opened);
        setSelectedBranch(opened.head);
        setChangesSelection(null);
        setChangesDiff(null);
        setChangesDiffError(null);
        const graph = await refreshRepository(opened.path, "all");
        if (!current()) return { opened, superseded: true };
        setSelectedCommit(graph && graph.rows.length > 0 ? graph.rows[0].id : null);
        return { opened, superseded: false };
      } catch (failure) {
        if (!current()) return { opened, superseded: true };
        toasts.push("danger", errorText(failure));
        return { opened: null, superseded: false };
      } finally {
        busyCount.end();
      }
    },
    [busyCount, refreshRepository, setSummary, toasts],
  );
  const loadRepository = useCallback(
    async (path: string): Promise<OpenedRepoDto | null> => {
      const { opened, superseded } = await load(path);
      return superseded ? null : opened;
    },
    [load],
  );

  // ---- Actions ----
  const runAction = useCallback(
    async (operation: (path: string) => Promise<ActionOutcome>, text?: string, repo?: string | null): Promise<boolean> => {
      const path = repo ?? summaryRef.current?.path;
      if (!path) return false;
      busyCount.begin();
      try {
        const outcome = await operation(path);
        await refreshRepository(path, "all");
        if (typeof outcome === "string") toasts.push("success", outcome);
        else if (outcome) toasts.push(outcome.kind, outcome.text);
        else if (text) toasts.push("success", text);
        return true;
      } catch (failure) {
        toasts.push("danger", errorText(failure));
        return false;
      } finally {
        busyCount.end();
      }
    },
    [busyCount, refreshRepository, toasts],
  );

  // Re-reads the summary after an operation that moved HEAD, while that repository is shown.
  const rereadSummary = useCallback(
    async (path: string) => {
      const started = generation.current;
      const opened = await api.openRepository(path);
      if (generation.current === started && summaryRef.current?.path === opened.path) setSummary(opened);
      return opened;
    },
    [setSummary],
  );

  const refresh = useCallback(() => {
    const shown = summaryRef.current;
    if (shown) refreshRepository(shown.path, "all").catch(() => {});
  }, [refreshRepository]);

  // ---- Tabs ----
  const openRepositoryTab = useCallback(
    async (path: string) => {
      const { opened, superseded } = await load(path);
      if (!opened) return;
      rememberRecentRepository(opened.path);
      const list = tabsRef.current;
      const index = list.findIndex((t) => t.path === opened.path);
      if (superseded) {
        // Another repository was shown meanwhile: this one still gets its tab, in the background.
        if (index < 0) setTabs([...list, { path: opened.path, name: opened.name, branch: opened.head, detached: opened.detached }]);
        return;
      }
      if (index >= 0) {
        setTabs(syncTab(list, opened.path, opened.head, opened.detached));
        setActive(index);
      } else {
        setTabs([...list, { path: opened.path, name: opened.name, branch: opened.head, detached: opened.detached }]);
        setActive(list.length);
      }
    },
    [load, rememberRecentRepository, setActive, setTabs],
  );

  const selectTab = useCallback(
    (index: number) => {
      const tab = tabsRef.current[index];
      if (!tab) return;
      setActive(index);
      void loadRepository(tab.path);
    },
    [loadRepository, setActive],
  );

  const closeTab = useCallback(
    (index: number) => {
      const { tabs: next, active: nextActive } = closeTabAt(tabsRef.current, activeRef.current, index);
      if (next === tabsRef.current) return;
      setTabs(next);
      setActive(nextActive);
      if (next.length > 0) {
        void loadRepository(next[nextActive].path);
        return;
      }
      generation.current += 1;
      setSummary(null);
      setDataState(EMPTY_DATA);
      setCommitDetail(null);
      setSelectedCommit(null);
      setDialogState(null);
      api.unwatchRepository().catch(() => {});
      removeLocalOpenRepos();
    },
    [loadRepository, setActive, setSummary, setTabs],
  );

  const moveTab = useCallback(
    (from: number, to: number) => {
      const moved = moveTabIn(tabsRef.current, activeRef.current, from, to);
      if (moved.tabs === tabsRef.current) return;
      setTabs(moved.tabs);
      setActive(moved.active);
    },
    [setActive, setTabs],
  );

  // ---- Start-up ----
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      const startView = await quietly(api.startupView(), null);
      if (startView === "changes" || startView === "history") setView(startView);
      else if (typeof startView === "string" && startView.startsWith("pulls")) {
        setView("pulls");
        const colon = startView.indexOf(":");
        const rest = colon >= 0 ? startView.slice(colon + 1) : "";
        if (/^\d+$/.test(rest)) setPendingChangeRequest(Number(rest));
      }
      const paths = await quietly(api.startupPaths(), [] as string[]);
      if (paths.length > 0) {
        restoreDone.current = true;
        for (const path of paths) await openRepositoryTab(path);
        if (tabsRef.current.length > 0) {
          setActive(0);
          await loadRepository(tabsRef.current[0].path);
        }
        return;
      }
      const remembered = readOpenRepos();
      restoreDone.current = true;
      if (remembered.length === 0) return;
      setTabs(remembered.map((path) => ({ path, name: lastPathSegment(path), branch: null, detached: false })));
      setActive(0);
      const opened = await loadRepository(remembered[0]);
      if (opened) {
        const index = tabsRef.current.findIndex((t) => t.path === remembered[0]);
        if (index >= 0) {
          const next = tabsRef.current.slice();
          next[index] = { path: opened.path, name: opened.name, branch: opened.head, detached: opened.detached };
          setTabs(next);
        }
      }
    })();
  }, [loadRepository, openRepositoryTab, setActive, setTabs]);

  // ---- Watching and change events ----
  useEffect(() => {
    if (!summary) return;
    api.watchRepository(summary.path).catch(() => {});
  }, [summary]);

  useEffect(() => {
    if (!summary) return;
    const subscription = listen("repo-changed", (event) => {
      const shown = summaryRef.current;
      if (!shown || event.payload.path !== shown.path) return;
      const scope: RefreshScope = event.payload.refs ? "all" : "worktree";
      if (busyCount.busy) {
        pendingRefresh.current = mergeScope(pendingRefresh.current, scope);
        return;
      }
      refreshRepository(shown.path, scope).catch(() => {});
    });
    return () => unlistenWhenReady(subscription);
  }, [summary, busyCount, refreshRepository]);

  // ---- Reads that follow the selection ----
  const path = summary?.path ?? null;

  useEffect(() => {
    if (!path || !selectedCommit) {
      setCommitDetail(null);
      return;
    }
    let stale = false;
    api.commitDetail(path, selectedCommit).then(
      (detail) => !stale && setCommitDetail(detail),
      () => !stale && setCommitDetail(null),
    );
    return () => {
      stale = true;
    };
  }, [path, selectedCommit]);

  // A change of commit closes the file pane.
  useEffect(() => setCommitFile(null), [selectedCommit]);

  useEffect(() => {
    setFilePane("diff");
    setBlame(null);
    setFileHistory(null);
    setPaneError(null);
  }, [commitFile]);

  const workingTree = data.workingTree;
  useEffect(() => {
    if (view !== "changes" || changesSelection || workingTree.length === 0) return;
    const staged = workingTree.find((e) => e.staged !== null);
    if (staged) return setChangesSelection({ file: staged.path, staged: true });
    const unstaged = workingTree.find((e) => e.unstaged !== null);
    if (unstaged) setChangesSelection({ file: unstaged.path, staged: false });
  }, [view, changesSelection, workingTree]);

  useEffect(() => {
    if (!changesSelection) return;
    const still = workingTree.some(
      (e) => e.path === changesSelection.file && (changesSelection.staged ? e.staged !== null : e.unstaged !== null),
    );
    if (!still) setChangesSelection(null);
  }, [workingTree, changesSelection]);

  useEffect(() => {
    if (!path || !changesSelection) {
      setChangesDiff(null);
      return;
    }
    let stale = false;
    setChangesDiffError(null);
    api.fileDiff(path, changesSelection.file, changesSelection.staged).then(
      (diff) => !stale && setChangesDiff(diff),
      (failure) => {
        if (stale) return;
        setChangesDiff(null);
        setChangesDiffError(errorText(failure));
      },
    );
    return () => {
      stale = true;
    };
  }, [path, changesSelection, workingTree]);

  useEffect(() => {
    setCommitFileDiff(null);
    setCommitFileError(null);
    if (!path || !commitDetail || !commitFile) return;
    let stale = false;
    const from = commitDetail.parents.length > 0 ? commitDetail.parents[0] : EMPTY_TREE_ID;
    api.compareFile(path, from, commitDetail.id, commitFile).then(
      (diff) => !stale && setCommitFileDiff(diff),
      (failure) => !stale && setCommitFileError(errorText(failure)),
    );
    return () => {
      stale = true;
    };
  }, [path, commitDetail, commitFile]);

  useEffect(() => {
    if (!path || !commitFile || filePane === "diff") return;
    let stale = false;
    setPaneError(null);
    const fail = (failure: unknown) => !stale && setPaneError(errorText(failure));
    if (filePane === "blame") api.blame(path, commitFile).then((runs) => !stale && setBlame(runs), fail);
    else api.fileHistory(path, commitFile).then((entries) => !stale && setFileHistory(entries), fail);
    return () => {
      stale = true;
    };
  }, [path, commitFile, filePane]);

  useEffect(() => {
    const from = compareFrom.trim();
    const to = compareTo.trim();
    if (!path || view !== "compare" || from === "" || to === "") return;
    let stale = false;
    const timer = setTimeout(() => {
      api.compare(path, from, to).then(
        (files) => {
          if (stale) return;
          setCompareFiles(files);
          setCompareError(null);
        },
        (failure) => {
          if (stale) return;
          setCompareFiles([]);
          setCompareError(errorText(failure));
        },
      );
    }, 250);
    return () => {
      stale = true;
      clearTimeout(timer);
    };
  }, [path, view, compareFrom, compareTo]);

  useEffect(() => {
    if (!path || view !== "compare" || !compareFile) return;
    let stale = false;
    setCompareDiff(null);
    api.compareFile(path, compareFrom.trim(), compareTo.trim(), compareFile).then(
      (diff) => !stale && setCompareDiff(diff),
      () => !stale && setCompareDiff(null),
    );
    return () => {
      stale = true;
    };
  }, [path, view, compareFile, compareFrom, compareTo]);

  const loadChangeRequests = useCallback(async () => {
    const shown = summaryRef.current;
    if (!shown) return;
    const started = generation.current;
    busyCount.begin();
    setChangeRequestsError(null);
    try {
      const list = await api.pullRequests(shown.path);
      if (generation.current === started) setChangeRequests(list);
    } catch (failure) {
      if (generation.current === started) {
        setChangeRequests([]);
        setChangeRequestsError(errorText(failure));
      }
    } finally {
      busyCount.end();
    }
  }, [busyCount]);

  useEffect(() => {
    if (view === "pulls" && summary) void loadChangeRequests();
  }, [view, summary, loadChangeRequests]);

  useEffect(() => {
    if (pendingChangeRequest === null || !path) return;
    const number = pendingChangeRequest;
    setPendingChangeRequest(null);
    const found = changeRequests.find((r) => r.number === number);
    if (found) {
      setOpenedChangeRequest(found);
      return;
    }
    api.pullRequest(path, number).then(setOpenedChangeRequest, () =>
      toasts.push("danger", `Could not find request #${number}`),
    );
  }, [pendingChangeRequest, changeRequests, path, toasts]);

  return {
    toasts,
    // tabs
    tabs,
    active,
    summary,
    summaryRef,
    tabsRef,
    activeRef,
    openRepositoryTab,
    selectTab,
    closeTab,
    moveTab,
    recent,
    rememberRecentRepository,
    forgetRecentRepository,
    togglePinnedRepository,
    // repository data
    data,
    // selection and view
    selectedCommit,
    setSelectedCommit,
    commitDetail,
    setCommitDetail,
    selectedBranch,
    setSelectedBranch,
    changesSelection,
    setChangesSelection,
    changesDiff,
    changesDiffError,
    view,
    setView,
    commitFile,
    setCommitFile,
    filePane,
    setFilePane,
    commitFileDiff,
    commitFileError,
    blame,
    fileHistory,
    paneError,
    compareFrom,
    setCompareFrom,
    compareTo,
    setCompareTo,
    compareFiles,
    compareFile,
    setCompareFile,
    compareDiff,
    setCompareDiff,
    compareError,
    setCompareError,
    changeRequests,
    changeRequestsError,
    openedChangeRequest,
    setOpenedChangeRequest,
    loadChangeRequests,
    searchQuery,
    setSearchQuery,
    paletteOpen,
    setPaletteOpen,
    dialog,
    openDialog,
    closeDialog,
    // preferences
    theme,
    setTheme,
    cycleTheme,
    texture,
    setTexture,
    diffOptions,
    setDiffOptions,
    treeGrouping,
    setTreeGrouping,
    // busy, loads, refreshes, actions
    busy,
    busyCount,
    refreshRepository,
    loadRepository,
    runAction,
    rereadSummary,
    refresh,
  };
}

export type Workspace = ReturnType<typeof useWorkspace>;
