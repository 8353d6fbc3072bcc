// The user's commands, one row each: what it is called on each surface, its keys, its native menu
// id, when it is offered and what it runs. The palette, the context menus, the key handler, the
// native menu and the shortcut help are all drawn from these rows (in the orders of ./layouts),
// so a label, an offer rule or a key is written once, here.
//
// A row's target is what it acts on: nothing, or a branch, a commit, a file… The same row can be
// offered with a target on one surface and without on another (the palette's "Push this branch"
// pushes the head; the branch menu's "Push" the branch clicked).
import type {
  MenuItemId,
  RemoteBranchDto,
  RemoteDto,
  StackBranchDto,
  StacksDto,
  StashDto,
  SubmoduleDto,
  TagDto,
  TrackingDto,
  WorktreeDto,
} from "../bridge/records";
import { formatShortcut } from "../primitives";
import type { ContextMenuActions, PaletteActions, WorkspaceCommands } from "../workspace/types";

// Everything a row can run.
export type Operations = PaletteActions & ContextMenuActions & WorkspaceCommands;

// Where a command was started from: a key toggles what the native menu only opens.
export type Via = "palette" | "menu" | "key" | "native";

// What the palette is built from.
export interface PaletteInput {
  worktrees: readonly WorktreeDto[];
  remotes: readonly RemoteDto[];
  stacks: StacksDto | null;
  stashes: readonly StashDto[];
  head: string | null;
  changedCount: number;
  stagedCount: number;
  on: Operations;
}

// What a context menu is built from.
export interface ContextMenuContext {
  stacks: StacksDto | null;
  tracking: Map<string, TrackingDto> | Record<string, TrackingDto>;
  head: string | null;
  changeRequest: string | null;
  on: Operations;
}

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  inField: boolean;
}

export interface KeyState {
  tabs: number;
  active: number;
  filePaneOpen: boolean;
  searchOpen: boolean;
}

export interface PaletteFacet<T> {
  id: string | ((t: T) => string);
  group: string;
  label: string | ((t: T, c: PaletteInput) => string);
  detail?: (t: T, c: PaletteInput) => string | undefined;
  danger?: boolean;
  // Whether the palette lists it (for a family, per target); always when absent.
  present?: (t: T, c: PaletteInput) => boolean;
  // The row's first key, shown as a key cap.
  showKey?: boolean;
}

export interface MenuFacet<T> {
  label: string | ((t: T, c: ContextMenuContext) => string);
  hint?: (t: T, c: ContextMenuContext) => string | undefined;
  danger?: boolean;
  disabled?: (t: T, c: ContextMenuContext) => boolean;
  present?: (t: T, c: ContextMenuContext) => boolean;
}

export interface CommandRow<T = undefined> {
  id: string;
  run: (on: Operations, target: T, via: Via) => void;
  // Key texts as `formatShortcut` reads them ("mod+shift+T", "R", "Escape"); see ./keys.
  keys?: readonly string[];
  // When the keys are live (a key that matches otherwise is left alone).
  keysWhen?: (s: KeyState) => boolean;
  // The target a key chooses (the tab of Alt+2); null: the key is taken and nothing runs.
  keyTarget?: (e: KeyInput, s: KeyState) => T | null;
  nativeMenu?: MenuItemId;
  palette?: PaletteFacet<T>;
  menu?: MenuFacet<T>;
  // The shortcut help's line; its keys are the row's own unless given ("=" marks a text for
  // `formatShortcut`, any other is shown as written).
  help?: { text: string; keys?: readonly string[] };
}

const row = <T = undefined>(r: CommandRow<T>): CommandRow<T> => r;

// A row's key as shown (in a tooltip, say).
export const keyText = (r: { keys?: readonly string[] }, index = 0): string => formatShortcut(r.keys?.[index] ?? "");

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function branchDetail(branch: StackBranchDto): string {
  if (branch.isTrunk) return "trunk";
  if (branch.state === "landed") return "landed";
  if (branch.state === "squashed") return "squash-merged";
  if (branch.state === "needs-restack") return "needs restack";
  return count(branch.commitsAhead, "commit");
}

export const isFinished = (b: StackBranchDto) => b.state === "landed" || b.state === "squashed";

function trackingOf(c: ContextMenuContext, name: string): TrackingDto | undefined {
  const t = c.tracking;
  return t instanceof Map ? t.get(name) : Object.prototype.hasOwnProperty.call(t, name) ? t[name] : undefined;
}

// The extension of the file itself: the text after the last "." of its name, never of a folder
// above it, so notes.d/README has none and src/app.test.ts gives "ts".
export function fileExtension(path: string): string | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1);
}

// ---- Targets ----

// A local branch: its name, and its stack record when the stacks know it.
export interface BranchTarget {
  name: string;
  branch: StackBranchDto | undefined;
}
export interface CommitTarget {
  id: string;
  short: string;
  summary: string;
}
export interface FileTarget {
  path: string;
  where: "commit" | "staged" | "unstaged";
}
export interface StashTarget {
  index: number;
  message: string;
}

const isCurrent = (t: BranchTarget, c: { head: string | null }) => t.name === c.head;
const needsRestack = (t: BranchTarget) => t.branch?.state === "needs-restack" && !!t.branch.parent;

// ---- The window: views, tabs, dialogs ----

export const find = row({
  id: "find",
  run: (on) => on.findCommit(),
  keys: ["mod+F"],
  palette: {
    id: "history-find",
    group: "History",
    label: "Find a commit…",
    detail: () => `by message, author, hash or tag  ${formatShortcut("mod+F")}`,
  },
  help: { text: "Find a commit by message, author, hash or tag" },
});

// Escape closes the file pane, or else the search.
export const back = row<"file" | "search">({
  id: "back",
  run: (on, what) => (what === "file" ? on.closeFile() : on.closeSearch()),
  keys: ["Escape"],
  keysWhen: (s) => s.filePaneOpen || s.searchOpen,
  keyTarget: (_e, s) => (s.filePaneOpen ? "file" : "search"),
  help: { text: "Back to the graph from a diff or a search", keys: ["Esc"] },
});

export const togglePalette = row({
  id: "toggle-palette",
  run: (on, _t, via) => (via === "key" ? on.togglePalette() : on.openPalette()),
  keys: ["mod+K"],
  nativeMenu: "commands",
  help: { text: "Every command, by name" },
});

export const cycleTheme = row({
  id: "cycle-theme",
  run: (on) => on.cycleTheme(),
  keys: ["mod+shift+T"],
  nativeMenu: "cycle-theme",
  palette: { id: "view-theme", group: "View", label: "Switch theme", showKey: true },
  help: { text: "Switch theme" },
});

// The native menu's "History" only switches the view; the key and the palette also close the
// file pane and the search.
export const showHistory = row({
  id: "history",
  run: (on, _t, via) => (via === "native" ? on.showView("history") : on.setMode("history")),
  keys: ["mod+1"],
  nativeMenu: "view-history",
  palette: { id: "view-history", group: "View", label: "Show history", showKey: true },
  help: { text: "History" },
});

export const showChanges = row({
  id: "changes",
  run: (on) => on.setMode("changes"),
  keys: ["mod+2"],
  nativeMenu: "view-changes",
  palette: {
    id: "view-changes",
    group: "View",
    label: "Show changes",
    detail: (_t, c) => (c.changedCount > 0 ? count(c.changedCount, "file") : undefined),
    showKey: true,
  },
  help: { text: "Changes" },
});

export const settings = row({
  id: "toggle-settings",
  run: (on, _t, via) => (via === "key" ? on.toggleSettings() : on.openSettings()),
  keys: ["mod+,"],
  nativeMenu: "settings",
  palette: { id: "view-settings", group: "View", label: "Settings", showKey: true },
  help: { text: "Settings" },
});

export const openRepository = row({
  id: "open",
  run: (on) => on.open(),
  keys: ["mod+O"],
  nativeMenu: "open",
  palette: { id: "repo-open", group: "Repository", label: "Open a repository…", showKey: true },
  help: { text: "Open a repository" },
});

export const closeTab = row({
  id: "close-tab",
  run: (on) => on.closeTab(),
  keys: ["mod+W"],
  keysWhen: (s) => s.tabs > 0,
  nativeMenu: "close-tab",
  help: { text: "Close this tab" },
});

// mod+Tab and mod+PageDown the next tab, mod+PageUp (or Shift held) the previous; both wrap.
export const nextTab = row<number>({
  id: "next-tab",
  run: (on, index) => on.selectTab(index),
  keys: ["mod+tab", "mod+pagedown", "mod+pageup"],
  keysWhen: (s) => s.tabs > 1,
  keyTarget: (e, s) => {
    const backwards = e.key === "PageUp" || (e.key === "Tab" && e.shiftKey);
    return (s.active + (backwards ? -1 : 1) + s.tabs) % s.tabs;
  },
  help: { text: "Next repository", keys: ["=mod+tab", "=mod+pagedown"] },
});

// Alt and the digit row's digit, whatever Alt makes of the key text on some layouts; a digit
// beyond the last tab is taken and does nothing.
export const goToTab = row<number>({
  id: "go-to-tab",
  run: (on, index) => on.selectTab(index),
  keys: ["alt+1", "alt+2", "alt+3", "alt+4", "alt+5", "alt+6", "alt+7", "alt+8", "alt+9"],
  keysWhen: (s) => s.tabs > 0,
  keyTarget: (e, s) => {
    const digit = Number(e.key);
    return digit <= s.tabs ? digit - 1 : null;
  },
  help: { text: "Go to a repository", keys: ["Alt+1…9"] },
});

export const shortcuts = row({
  id: "toggle-shortcuts",
  run: (on, _t, via) => (via === "key" ? on.toggleShortcuts() : on.openShortcuts()),
  keys: ["?"],
  nativeMenu: "keyboard",
  help: { text: "This list" },
});

export const refresh = row({
  id: "refresh",
  run: (on) => on.refresh(),
  keys: ["R"],
  nativeMenu: "refresh",
  palette: { id: "repo-refresh", group: "Repository", label: "Refresh", showKey: true },
  // R is the page's own key; the menu's File › Refresh answers mod+R, and says so.
  help: { text: "Re-read the repository", keys: ["R", "=mod+R"] },
});

export const clone = row({
  id: "clone",
  run: (on) => on.clone(),
  palette: { id: "repo-clone", group: "Repository", label: "Clone a repository…" },
});

// Keys the views handle themselves, listed in the help.
export const graphKeys = {
  step: row({ id: "graph-step", run: () => {}, help: { text: "Previous or next commit", keys: ["↑", "↓"] } }),
  homeRow: row({ id: "graph-home-row", run: () => {}, help: { text: "The same, without leaving the home row", keys: ["J", "K"] } }),
  page: row({ id: "graph-page", run: () => {}, help: { text: "A screenful at a time", keys: ["Page Up", "Page Down"] } }),
  ends: row({ id: "graph-ends", run: () => {}, help: { text: "Newest or oldest", keys: ["Home", "End"] } }),
  open: row({ id: "graph-open", run: () => {}, help: { text: "Open the commit's first file", keys: ["↵"] } }),
};
export const moveTab = row({ id: "move-tab", run: () => {}, help: { text: "Move the tab you are on", keys: ["Shift+←", "Shift+→"] } });
export const commitFromBox = row({ id: "commit-from-box", run: () => {}, help: { text: "Commit, from either box", keys: ["=mod+enter"] } });

// ---- Remote ----

export const fetchAll = row({
  id: "fetch",
  run: (on) => on.fetch(),
  palette: { id: "remote-fetch", group: "Remote", label: "Fetch" },
});

export const push = row<BranchTarget | undefined>({
  id: "push",
  run: (on, t) => (t ? on.pushBranch(t.name) : on.push()),
  palette: { id: "remote-push", group: "Remote", label: "Push this branch" },
  menu: {
    label: "Push",
    hint: (t, c) => {
      const tracking = t && trackingOf(c, t.name);
      return tracking && tracking.ahead > 0 ? `↑${tracking.ahead}` : undefined;
    },
    present: (t, c) => !!t && isCurrent(t, c),
  },
});

export const forcePush = row<BranchTarget | undefined>({
  id: "force-push",
  run: (on, t) => (t ? on.pushBranch(t.name, "lease") : on.forcePush()),
  palette: {
    id: "remote-force-push",
    group: "Remote",
    label: "Force push, with lease",
    detail: () => "refuses if the remote moved since you last fetched",
    danger: true,
  },
  menu: { label: "Force push, with lease", danger: true, present: (t, c) => !!t && isCurrent(t, c) },
});

export const pull = row<BranchTarget>({
  id: "pull",
  run: (on) => on.pullBranch(),
  menu: {
    label: "Pull",
    hint: (t, c) => {
      const tracking = trackingOf(c, t.name);
      return tracking && tracking.behind > 0 ? `↓${tracking.behind}` : undefined;
    },
    disabled: (t, c) => {
      const tracking = trackingOf(c, t.name);
      return !tracking || tracking.behind === 0;
    },
    present: (t, c) => isCurrent(t, c),
  },
});

export const showPulls = row({
  id: "show-pulls",
  run: (on) => on.showPulls(),
  palette: { id: "remote-pulls", group: "Remote", label: "Show open change requests" },
});

export const openChangeRequest = row<BranchTarget | undefined>({
  id: "open-change-request",
  run: (on, t) => (t ? on.openChangeRequest(t.name) : on.openChangeRequest()),
  palette: { id: "remote-pr", group: "Remote", label: "Open a change request for this branch" },
  menu: { label: "Open a change request", hint: (_t, c) => c.changeRequest ?? undefined },
});

export const addRemote = row({
  id: "add-remote",
  run: (on) => on.addRemote(),
  palette: { id: "remote-add", group: "Remote", label: "Add a remote…" },
});

export const fetchRemote = row<RemoteDto>({
  id: "fetch-remote",
  run: (on, r) => on.fetch(r.name),
  palette: {
    id: (r) => `remote-fetch-${r.name}`,
    group: "Remote",
    label: (r) => `Fetch ${r.name}`,
    detail: (r) => r.url,
    // One remote is what "Fetch" fetches already.
    present: (_r, c) => c.remotes.length >= 2,
  },
});

export const renameRemote = row<RemoteDto>({
  id: "rename-remote",
  run: (on, r) => on.renameRemote(r.name),
  palette: { id: (r) => `remote-rename-${r.name}`, group: "Remote", label: (r) => `Rename ${r.name}…`, detail: (r) => r.url },
});

export const remoteUrl = row<RemoteDto>({
  id: "remote-url",
  run: (on, r) => on.setRemoteUrl(r.name),
  palette: { id: (r) => `remote-url-${r.name}`, group: "Remote", label: (r) => `Change the URL of ${r.name}…`, detail: (r) => r.url },
});

export const removeRemote = row<RemoteDto>({
  id: "remove-remote",
  run: (on, r) => on.removeRemote(r.name),
  palette: {
    id: (r) => `remote-remove-${r.name}`,
    group: "Remote",
    label: (r) => `Remove ${r.name}`,
    detail: () => "its remote-tracking branches go with it",
    danger: true,
  },
});

// ---- History ----

export const applyPatches = row({
  id: "apply-patches",
  run: (on) => on.applyPatches(),
  palette: {
    id: "history-apply-patches",
    group: "History",
    label: "Apply patch files…",
    detail: () => "a series somebody sent you, applied with git am",
  },
});

export const gotoCommit = row({
  id: "goto-commit",
  run: (on) => on.gotoCommit(),
  palette: { id: "history-goto", group: "History", label: "Go to commit…", detail: () => "a hash, a tag, a branch, or HEAD~3" },
});

export const compareRevisions = row({
  id: "compare",
  run: (on) => on.compare(),
  palette: { id: "history-compare", group: "History", label: "Compare two revisions…" },
});

// The palette acts on the selected commit, a commit's menu on that commit.
export const cherryPick = row<CommitTarget | undefined>({
  id: "cherry-pick",
  run: (on, t) => (t ? on.cherryPickAt(t.id) : on.cherryPick()),
  palette: {
    id: "history-cherry-pick",
    group: "History",
    label: "Cherry-pick the selected commit",
    detail: () => "copies it onto this branch; the original stays where it is",
  },
  menu: { label: "Cherry-pick onto this branch" },
});

export const revert = row<CommitTarget | undefined>({
  id: "revert",
  run: (on, t) => (t ? on.revertAt(t.id) : on.revert()),
  palette: {
    id: "history-revert",
    group: "History",
    label: "Revert the selected commit",
    detail: () => "adds the inverse rather than rewriting — safe to push",
  },
  menu: { label: "Revert this commit" },
});

export const resetTo = row<CommitTarget | undefined>({
  id: "reset",
  run: (on, t) => (t ? on.resetToAt(t.id) : on.resetTo()),
  palette: {
    id: "history-reset",
    group: "History",
    label: "Reset this branch to the selected commit…",
    detail: () => "rewrites where the branch points",
    danger: true,
  },
  menu: { label: "Reset this branch to here…", danger: true },
});

export const tag = row<CommitTarget | undefined>({
  id: "tag",
  run: (on, t) => (t ? on.tagAt(t.id) : on.createTag()),
  palette: { id: "tag-create", group: "History", label: "Tag the selected commit…" },
  menu: { label: "Tag this commit…" },
});

export const checkoutCommit = row<CommitTarget>({
  id: "checkout-commit",
  run: (on, t) => on.checkoutCommit(t.id),
  menu: { label: "Check out this commit" },
});

export const branchFrom = row<{ id: string }>({
  id: "branch-from",
  run: (on, t) => on.branchFrom(t.id),
  menu: { label: "Branch from here…" },
});

export const compareWith = row<CommitTarget>({
  id: "compare-with",
  run: (on, t) => on.compareWith(t.id),
  menu: { label: "Compare with this commit" },
});

export const exportPatch = row<CommitTarget>({
  id: "export-patch",
  run: (on, t) => on.exportPatchAt(t.id),
  menu: { label: "Save as a patch…" },
});

export const copyHash = row<CommitTarget>({
  id: "copy-hash",
  run: (on, t) => on.copy(t.id, "Hash copied"),
  menu: { label: "Copy hash", hint: (t) => t.short },
});

export const copyMessage = row<CommitTarget>({
  id: "copy-message",
  run: (on, t) => on.copy(t.summary, "Message copied"),
  menu: { label: "Copy message", disabled: (t) => t.summary === "" },
});

export const rewrite = row({
  id: "rewrite",
  run: (on) => on.rewrite(),
  palette: { id: "history-rewrite", group: "History", label: "Rewrite this branch…", detail: () => "reorder, drop, reword, squash" },
});

export const amend = row({
  id: "amend",
  run: (on) => on.amend(),
  palette: { id: "history-amend", group: "History", label: "Amend the last commit", detail: () => "fold what is staged into it" },
});

// ---- Branches and stacks ----

export const restackStale = row({
  id: "restack-stale",
  run: (on, _t, via) => on.restackFirstCandidate(via === "native"),
  nativeMenu: "restack",
});

export const restackBranch = row<BranchTarget>({
  id: "restack-branch",
  run: (on, t) => {
    const b = t.branch;
    if (b?.parent) on.restack(t.name, b.parent, b.rebaseFrom);
  },
  palette: {
    id: (t) => `restack-${t.name}`,
    group: "Restack",
    label: (t) => `Restack ${t.name}`,
    detail: (t) => `onto ${t.branch?.parent}`,
    present: needsRestack,
  },
  menu: { label: (t) => `Restack onto ${t.branch?.parent}`, present: needsRestack },
});

// Offered on every branch but the one checked out (the trunk included).
export const checkoutBranch = row<BranchTarget>({
  id: "checkout-branch",
  run: (on, t) => on.checkout(t.name),
  palette: {
    id: (t) => `checkout-${t.name}`,
    group: "Branches",
    label: (t) => `Check out ${t.name}`,
    detail: (t) => (t.branch ? branchDetail(t.branch) : undefined),
    present: (t, c) => !isCurrent(t, c),
  },
  menu: { label: (t) => `Check out ${t.name}`, present: (t, c) => !isCurrent(t, c) },
});

export const mergeBranch = row<BranchTarget>({
  id: "merge-branch",
  run: (on, t) => on.merge(t.name),
  palette: {
    id: (t) => `merge-${t.name}`,
    group: "Branches",
    label: (t, c) => `Merge ${t.name} into ${c.head ?? "this branch"}`,
    detail: (t) => (t.branch ? branchDetail(t.branch) : undefined),
    present: (t, c) => !isCurrent(t, c),
  },
  menu: { label: (_t, c) => `Merge into ${c.head}`, present: (t, c) => !isCurrent(t, c) && c.head !== null },
});

export const mergeIntoTrunk = row<BranchTarget>({
  id: "merge-into-trunk",
  run: (on, t) => on.mergeIntoTrunk(t.name),
  menu: {
    label: (_t, c) => `Merge into ${c.stacks?.trunk}`,
    hint: (_t, c) => `switches to ${c.stacks?.trunk} first`,
    present: (t, c) => {
      const trunk = c.stacks?.trunk ?? null;
      return trunk !== null && t.name !== trunk && c.head !== trunk;
    },
  },
});

export const createBranch = row({
  id: "new-branch",
  run: (on) => on.createBranch(),
  nativeMenu: "new-branch",
  palette: { id: "branch-create", group: "Branches", label: "New branch…" },
});

export const deleteFinished = row({
  id: "delete-finished",
  run: (on) => on.deleteFinished(),
  palette: {
    id: "branch-delete-finished",
    group: "Branches",
    label: "Delete finished branches…",
    detail: (_t, c) => `${(c.stacks?.branches ?? []).filter(isFinished).length} already in the trunk`,
    present: (_t, c) => (c.stacks?.branches ?? []).some(isFinished),
  },
});

// The palette offers renaming and deleting for branches that are neither the trunk nor checked
// out; the branch menu renames any branch and deletes any but the one checked out.
export const renameBranch = row<BranchTarget>({
  id: "rename-branch",
  run: (on, t) => on.renameBranch(t.name),
  palette: {
    id: (t) => `rename-${t.name}`,
    group: "Branches",
    label: (t) => `Rename ${t.name}…`,
    present: (t, c) => !t.branch?.isTrunk && !isCurrent(t, c),
  },
  menu: { label: "Rename…" },
});

export const copyBranchName = row<BranchTarget>({
  id: "copy-branch-name",
  run: (on, t) => on.copy(t.name, "Branch name copied"),
  menu: { label: "Copy branch name" },
});

export const deleteBranch = row<BranchTarget>({
  id: "delete-branch",
  run: (on, t) => on.deleteBranch(t.name),
  palette: {
    id: (t) => `delete-${t.name}`,
    group: "Branches",
    label: (t) => `Delete ${t.name}`,
    detail: (t) => (t.branch ? branchDetail(t.branch) : undefined),
    danger: true,
    present: (t, c) => !t.branch?.isTrunk && !isCurrent(t, c),
  },
  menu: { label: (t) => `Delete ${t.name}`, danger: true, present: (t, c) => !isCurrent(t, c) },
});

export const checkoutRemoteBranch = row<RemoteBranchDto>({
  id: "checkout-remote-branch",
  run: (on, r) => (r.hasLocal ? on.checkout(r.name) : on.track(r.remote, r.name)),
  menu: { label: (r) => (r.hasLocal ? `Check out ${r.name}` : "Check out as a local branch") },
});

export const copyRemoteBranchName = row<RemoteBranchDto>({
  id: "copy-remote-branch-name",
  run: (on, r) => on.copy(r.full, "Name copied"),
  menu: { label: "Copy name", hint: (r) => r.full },
});

// ---- Tags ----

export const goToTagged = row<TagDto>({
  id: "go-to-tagged",
  run: (on, t) => on.selectCommit(t.target),
  menu: { label: "Go to the commit" },
});

export const copyTagName = row<TagDto>({
  id: "copy-tag-name",
  run: (on, t) => on.copy(t.name, "Tag copied"),
  menu: { label: "Copy tag name" },
});

export const deleteTag = row<TagDto>({
  id: "delete-tag",
  run: (on, t) => on.deleteTag(t.name),
  menu: { label: (t) => `Delete ${t.name}`, danger: true },
});

// ---- Worktrees and submodules ----

export const openWorktree = row<WorktreeDto>({
  id: "open-worktree",
  run: (on, w) => on.openWorktree(w.path),
  palette: {
    id: (w) => `worktree-open-${w.path}`,
    group: "Worktrees",
    label: (w) => `Open ${w.branch ?? w.name}`,
    detail: (w) => (w.missing ? "the folder is gone" : w.path),
    present: (w) => !w.isCurrent,
  },
  menu: { label: "Open in a tab", disabled: (w) => w.missing },
});

export const removeWorktree = row<WorktreeDto>({
  id: "remove-worktree",
  run: (on, w) => on.removeWorktree(w.name),
  palette: {
    id: (w) => `worktree-remove-${w.name}`,
    group: "Worktrees",
    label: (w) => `Remove the worktree for ${w.branch ?? w.name}`,
    danger: true,
    present: (w) => !w.isCurrent && !w.isMain,
  },
  menu: { label: (w) => (w.missing ? "Remove this record" : `Remove ${w.name}`), danger: true },
});

export const pruneWorktrees = row({
  id: "prune-worktrees",
  run: (on) => on.pruneWorktrees(),
  palette: {
    id: "worktree-prune",
    group: "Worktrees",
    label: "Prune the worktrees whose folders are gone",
    detail: () => "git keeps the record after somebody deletes the directory by hand",
    present: (_t, c) => c.worktrees.some((w) => w.missing),
  },
});

export const addWorktree = row({
  id: "add-worktree",
  run: (on) => on.addWorktree(),
  palette: { id: "worktree-add", group: "Worktrees", label: "New worktree…", detail: () => "check a branch out beside this one" },
});

export const updateSubmodule = row<SubmoduleDto>({
  id: "update-submodule",
  run: (on, m) => on.updateSubmodule(m.name),
  menu: {
    label: (m) => (m.initialised ? "Check out the recorded commit" : "Clone and check out"),
    disabled: (m) => m.initialised && !(m.recorded !== null && m.checkedOut !== null && m.recorded !== m.checkedOut),
  },
});

export const openSubmodule = row<SubmoduleDto>({
  id: "open-submodule",
  run: (on, m) => on.openPath(m.path),
  menu: { label: "Open as a repository", disabled: (m) => !m.initialised },
});

// A worktree's, a submodule's or a file's path.
export const copyPath = row<{ path: string }>({
  id: "copy-path",
  run: (on, t) => on.copy(t.path, "Path copied"),
  menu: { label: "Copy path" },
});

// ---- Changes and stashes ----

export const absorb = row({
  id: "absorb",
  run: (on) => on.absorb(),
  palette: {
    id: "absorb",
    group: "Changes",
    label: "Absorb changes into the commits they belong to",
    detail: () => "writes fixup! commits",
    present: (_t, c) => c.changedCount > 0,
  },
});

export const stash = row({
  id: "stash",
  run: (on) => on.stash(),
  nativeMenu: "stash",
  palette: {
    id: "stash-push",
    group: "Stash",
    label: "Stash everything",
    detail: (_t, c) => `${count(c.changedCount, "file")}, untracked included`,
    present: (_t, c) => c.changedCount > 0,
  },
});

export const applyStash = row<StashTarget>({
  id: "apply-stash",
  run: (on, s) => on.applyStash(s.index),
  menu: { label: "Apply, keeping the stash" },
});

export const popStash = row<StashTarget>({
  id: "pop-stash",
  run: (on, s) => on.popStash(s.index),
  palette: { id: (s) => `stash-pop-${s.index}`, group: "Stash", label: (s) => `Restore: ${s.message}` },
  menu: { label: "Restore and drop it" },
});

export const dropStash = row<StashTarget>({
  id: "drop-stash",
  run: (on, s) => on.dropStash(s.index),
  palette: { id: (s) => `stash-drop-${s.index}`, group: "Stash", label: (s) => `Discard stash: ${s.message}`, danger: true },
  menu: { label: "Discard this stash", danger: true },
});

export const writeCommitMessage = row({
  id: "write-commit-message",
  run: (on) => on.setMode("changes"),
  palette: {
    id: "goto-commit",
    group: "Changes",
    label: "Write a commit message",
    detail: (_t, c) => `${c.stagedCount} staged`,
    present: (_t, c) => c.stagedCount > 0,
  },
});

// ---- Files ----

const inChanges = (t: FileTarget) => t.where !== "commit";

export const blameFile = row<FileTarget>({
  id: "blame-file",
  run: (on) => on.showFilePane("blame"),
  menu: { label: "Blame this file", present: (t) => t.where === "commit" },
});

export const fileCommits = row<FileTarget>({
  id: "file-commits",
  run: (on) => on.showFilePane("history"),
  menu: { label: "Commits that changed it", present: (t) => t.where === "commit" },
});

export const stageFile = row<FileTarget>({
  id: "stage-file",
  run: (on, t) => on.stageFile(t.path),
  menu: { label: "Stage this file", present: (t) => t.where === "unstaged" },
});

export const unstageFile = row<FileTarget>({
  id: "unstage-file",
  run: (on, t) => on.unstageFile(t.path),
  menu: { label: "Unstage this file", present: (t) => t.where === "staged" },
});

export const ignoreFile = row<FileTarget>({
  id: "ignore-file",
  run: (on, t) => on.ignore(t.path, `/${t.path}`),
  menu: { label: "Ignore this file", present: inChanges },
});

export const ignoreExtension = row<FileTarget>({
  id: "ignore-extension",
  run: (on, t) => on.ignore(t.path, `*.${fileExtension(t.path)}`),
  menu: { label: (t) => `Ignore every *.${fileExtension(t.path)}`, present: (t) => inChanges(t) && fileExtension(t.path) !== null },
});

export const ignoreOther = row<FileTarget>({
  id: "ignore-other",
  run: (on, t) => on.ignoreOther(t.path),
  menu: { label: "Ignore…", present: inChanges },
});

export const discardFile = row<FileTarget>({
  id: "discard-file",
  run: (on, t) => on.discardFile(t.path),
  menu: { label: "Discard changes to this file", danger: true, present: inChanges },
});
