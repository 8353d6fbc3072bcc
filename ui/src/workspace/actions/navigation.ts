// Moving around the workspace: the view, the selection, the file pane, search, comparison, going
// to a revision, copying, notes, opening and cloning repositories. Nothing here writes to a
// repository but a note, which re-reads only the commit details.
import * as api from "../../bridge/client";
import { errorText, pickPath } from "../../bridge/client";
import { cloneFolderName, joinPath } from "../logic";
import { READS } from "../reads";
import type { FilePane, ViewMode } from "../types";
import type { Workspace } from "../workspace";

export function navigationActions(ws: Workspace) {
  const { toasts, openDialog } = ws;
  const head = () => ws.summary()?.head ?? null;

  const setMode = (view: ViewMode) => {
    if (view === "history") ws.set({ commitFile: null, searchQuery: null });
    ws.setView(view);
  };
  const selectCommit = (id: string) => {
    ws.setView("history");
    ws.setCommitFile(null);
    ws.setSelectedCommit(id);
  };
  const selectBranch = (branch: string) => {
    ws.set({ selectedBranch: branch, view: "history" });
    const row = ws.read(READS.graph)?.rows.find((r) => r.refs.some((ref) => ref.name === branch));
    if (row) ws.setSelectedCommit(row.id);
  };
  const selectCommitFromTree = (id: string) => {
    ws.setView("history");
    ws.setSelectedCommit(id);
  };
  // The search opens keeping its query, and its text is selected (by the search box, on the next
  // frame, once it is drawn).
  const findCommit = () => {
    ws.set((s) => ({ view: "history", searchQuery: s.searchQuery ?? "", searchFocus: s.searchFocus + 1 }));
  };
  const compare = () => ws.openCompare(ws.read(READS.stacks)?.trunk ?? "HEAD~1", head() ?? "HEAD");
  const compareWith = (rev: string) => ws.openCompare(rev, head() ?? "HEAD");
  const compareWithParent = (id: string) => ws.openCompare(`${id}^`, id);

  const gotoRevision = async (text: string, repo: string | null) => {
    const rev = text.trim();
    const path = repo ?? ws.shownPath();
    if (rev === "" || !path) return;
    try {
      const id = await api.resolveRevision(path, rev);
      if (ws.shownPath() !== path) return;
      if (!id) {
        toasts.push("danger", `${rev} does not name a commit`);
        return;
      }
      ws.setView("history");
      ws.setSelectedCommit(id);
      if (!ws.read(READS.graph)?.rows.some((r) => r.id === id)) {
        toasts.push("info", `${rev} is outside the loaded history — showing it on its own`);
      }
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    }
  };

  const copy = (text: string, message: string) => {
    const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clipboard) {
      toasts.push("info", text);
      return;
    }
    clipboard.writeText(text).then(
      () => toasts.push("success", message),
      () => toasts.push("info", text),
    );
  };

  // A failure goes back to the commit detail, which shows it beside the note.
  const editNote = async (id: string, namespace: string, message: string) => {
    const path = ws.shownPath();
    if (!path) return;
    await ws.write(path, "refs", () => api.setNote(path, id, namespace, message), (d) => d === READS.commitDetail);
    toasts.push("success", message.trim() !== "" ? "Note saved" : "Note removed");
  };

  const chooseRepository = async () => {
    const folder = await pickPath({ directory: true, multiple: false, title: "Open a repository" }).catch((failure) => {
      toasts.push("danger", errorText(failure));
      return null;
    });
    if (typeof folder === "string") await ws.openRepositoryTab(folder);
  };

  const cloneIntoFolder = async (url: string) => {
    const folder = await pickPath({ directory: true, multiple: false, title: "Clone into which folder?" }).catch(() => null);
    if (typeof folder !== "string") return;
    const name = cloneFolderName(url);
    ws.busyCount.begin();
    let cloned: string | null = null;
    try {
      cloned = await api.cloneRepository(url, joinPath(folder, name));
      toasts.push("success", `Cloned into ${name}`);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
    if (cloned) await ws.openRepositoryTab(cloned);
  };

  const toggleDialog = (kind: "settings" | "shortcuts") => {
    if (ws.get().dialog?.kind === kind) ws.closeDialog();
    else openDialog({ kind });
  };

  return {
    setMode,
    showView: (view: ViewMode) => ws.setView(view),
    selectCommit,
    selectBranch,
    selectCommitFromTree,
    showFilePane: (pane: FilePane) => ws.set({ filePane: pane }),
    findCommit,
    compare,
    compareWith,
    compareWithParent,
    gotoCommit: () => openDialog({ kind: "goto" }),
    gotoRevision,
    copy,
    editNote,
    open: () => void chooseRepository(),
    chooseRepository,
    cloneIntoFolder,
    refresh: ws.refresh,
    cycleTheme: ws.cycleTheme,
    openSettings: () => openDialog({ kind: "settings" }),
    toggleSettings: () => toggleDialog("settings"),
    openShortcuts: () => openDialog({ kind: "shortcuts" }),
    toggleShortcuts: () => toggleDialog("shortcuts"),
    openPalette: () => ws.set({ paletteOpen: true }),
    togglePalette: () => ws.set((s) => ({ paletteOpen: !s.paletteOpen })),
    closeFile: () => ws.setCommitFile(null),
    closeSearch: () => ws.setSearchQuery(null),
    closeTab: () => {
      const { tabs, active } = ws.get();
      if (tabs.length > 0) ws.closeTab(active);
    },
    selectTab: (index: number) => ws.selectTab(index),
  };
}
