// The shapes the workspace shares with the views: its state pieces, the dialogs it can show and
// the operations the command registry's rows run.
import type {
  AbsorbPlanDto,
  IgnoreDestination,
  RemoteBranchDto,
  RewriteStepDto,
  SubmoduleDto,
  TagDto,
  UndoableDto,
  WorktreeDto,
} from "../bridge/records";
import type { PushForce } from "../bridge/records";

// What a change touched, and so what is read again (./scopes).
export type RefreshScope = "worktree" | "refs" | "all";
export type ViewMode = "history" | "changes" | "pulls" | "compare";
export type FilePane = "diff" | "blame" | "history";

export interface RepoTab {
  path: string;
  name: string;
  branch: string | null;
  detached: boolean;
}

export interface ChangesSelection {
  file: string;
  staged: boolean;
}

export interface HeadMessage {
  summary: string;
  body: string;
}

export const EMPTY_TREE_ID = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// What a context menu is opened for.
export type ContextTarget =
  | { kind: "commit"; id: string; short: string; summary: string }
  | { kind: "branch"; name: string }
  | { kind: "remote-branch"; branch: RemoteBranchDto }
  | { kind: "tag"; tag: TagDto }
  | { kind: "stash"; index: number; message: string }
  | { kind: "worktree"; tree: WorktreeDto }
  | { kind: "submodule"; submodule: SubmoduleDto }
  | { kind: "file"; path: string; where: "commit" | "staged" | "unstaged" };

export type MenuCallback = (event: { preventDefault(): void; clientX: number; clientY: number }, target: ContextTarget) => void;

// The one dialog the workspace shows, if any.
export type DialogKind =
  | { kind: "new-branch"; at?: string }
  | { kind: "rename-branch"; branch: string }
  | { kind: "delete-branch"; branch: string; safe: boolean }
  | { kind: "finished" }
  | { kind: "tag"; rev: string }
  | { kind: "reset"; rev: string }
  | { kind: "goto" }
  | { kind: "clone" }
  | { kind: "add-remote" }
  | { kind: "name-remote"; url: string }
  | { kind: "remote-url"; remote: string }
  | { kind: "rename-remote"; remote: string }
  | { kind: "remove-remote"; remote: string }
  | { kind: "worktree" }
  | { kind: "rewrite"; steps: RewriteStepDto[] }
  | { kind: "absorb"; plan: AbsorbPlanDto }
  | { kind: "discard"; file: string }
  | { kind: "drop-stash"; index: number; message: string | null }
  | { kind: "delete-tag"; name: string }
  | { kind: "remove-worktree"; name: string }
  | { kind: "drop"; dragged: string; onto: string }
  | { kind: "ignore"; file: string }
  | { kind: "untrack"; file: string; pattern: string; destination?: IgnoreDestination }
  | { kind: "identity" }
  | { kind: "blocked"; branch: string; files: string[] }
  | { kind: "restack-dirty"; branch: string; parent: string; from: string | null }
  | { kind: "undo"; undoable: UndoableDto }
  | { kind: "settings" }
  | { kind: "shortcuts" };

// A dialog as the workspace keeps it: the record and the repository it was opened for, so that
// confirming it never acts on a repository shown later.
export type OpenDialog = DialogKind & { repo: string | null };

export interface PaletteActions {
  checkout(branch: string): void;
  fetch(remote?: string): void;
  push(): void;
  forcePush(): void;
  clone(): void;
  addRemote(): void;
  applyPatches(): void;
  setRemoteUrl(remote: string): void;
  gotoCommit(): void;
  findCommit(): void;
  compare(): void;
  merge(branch: string): void;
  mergeIntoTrunk(branch: string): void;
  cherryPickAt(id: string): void;
  revertAt(id: string): void;
  resetToAt(id: string): void;
  tagAt(id: string): void;
  branchFrom(id: string): void;
  cherryPick(): void;
  revert(): void;
  resetTo(): void;
  createTag(): void;
  deleteTag(name: string): void;
  pruneWorktrees(): void;
  renameRemote(remote: string): void;
  removeRemote(remote: string): void;
  showPulls(): void;
  rewrite(): void;
  amend(): void;
  addWorktree(): void;
  openWorktree(folder: string): void;
  removeWorktree(name: string): void;
  openChangeRequest(branch?: string): void;
  restack(branch: string, parent: string, from: string | null): void;
  deleteFinished(): void;
  deleteBranch(branch: string): void;
  renameBranch(branch: string): void;
  createBranch(): void;
  stash(): void;
  absorb(): void;
  popStash(index: number): void;
  dropStash(index: number): void;
  setMode(view: ViewMode): void;
  refresh(): void;
  open(): void;
  cycleTheme(): void;
  openSettings(): void;
}

export interface ContextMenuActions {
  openChangeRequest(branch?: string): void;
  mergeIntoTrunk(branch: string): void;
  selectCommit(id: string): void;
  checkoutCommit(id: string): void;
  branchFrom(id: string): void;
  tagAt(id: string): void;
  cherryPickAt(id: string): void;
  revertAt(id: string): void;
  resetToAt(id: string): void;
  compareWith(rev: string): void;
  exportPatchAt(id: string): void;
  copy(text: string, message: string): void;
  checkout(branch: string): void;
  merge(branch: string): void;
  restack(branch: string, parent: string, from: string | null): void;
  renameBranch(branch: string): void;
  deleteBranch(branch: string): void;
  pushBranch(branch: string, force?: PushForce): void;
  pullBranch(): void;
  track(remote: string, name: string): void;
  deleteTag(name: string): void;
  applyStash(index: number): void;
  popStash(index: number): void;
  dropStash(index: number): void;
  openWorktree(folder: string): void;
  removeWorktree(name: string): void;
  updateSubmodule(name: string): void;
  openPath(relative: string): void;
  showFilePane(pane: FilePane): void;
  stageFile(file: string): void;
  unstageFile(file: string): void;
  discardFile(file: string): void;
  ignore(file: string, pattern: string): void;
  ignoreOther(file: string): void;
}

// The commands of the keys and the native menu that neither the palette nor a menu offers.
export interface WorkspaceCommands {
  closeFile(): void;
  closeSearch(): void;
  openPalette(): void;
  togglePalette(): void;
  openSettings(): void;
  toggleSettings(): void;
  openShortcuts(): void;
  toggleShortcuts(): void;
  closeTab(): void;
  selectTab(index: number): void;
  // The view alone, keeping the file pane and the search as they are.
  showView(view: ViewMode): void;
  restackFirstCandidate(fromMenu: boolean): void;
}
