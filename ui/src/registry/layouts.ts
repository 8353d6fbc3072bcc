// The orders in which each surface lists the rows of ./rows: the palette's entries (single rows,
// and families repeated per branch, remote, worktree or stash), each context menu's items and
// separators, the key map's precedence, and the shortcut help's sections. Only the order and the
// grouping live here; every text, key and offer rule stays on its row.
import type { ContextTarget } from "../workspace/types";
import * as R from "./rows";
import type { BranchTarget, CommandRow, ContextMenuContext, PaletteInput } from "./rows";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyRow = CommandRow<any>;

// ---- Palette ----

export type PaletteSlot =
  | { row: AnyRow }
  // One entry per target, the family's rows taking turns for each.
  | { each: (c: PaletteInput) => readonly unknown[]; rows: readonly AnyRow[] };

const one = (row: AnyRow): PaletteSlot => ({ row });
const each = <T>(targets: (c: PaletteInput) => readonly T[], ...rows: CommandRow<T>[]): PaletteSlot => ({ each: targets, rows });

const branchTargets = (c: PaletteInput): BranchTarget[] => (c.stacks?.branches ?? []).map((b) => ({ name: b.name, branch: b }));

export const PALETTE: readonly PaletteSlot[] = [
  one(R.fetchAll),
  one(R.push),
  one(R.forcePush),
  one(R.showPulls),
  one(R.openChangeRequest),
  one(R.addRemote),
  one(R.applyPatches),
  one(R.find),
  one(R.gotoCommit),
  one(R.compareRevisions),
  one(R.showHistory),
  one(R.showChanges),
  one(R.cycleTheme),
  one(R.settings),
  one(R.refresh),
  one(R.clone),
  one(R.openRepository),
  each(branchTargets, R.restackBranch),
  each(branchTargets, R.checkoutBranch, R.mergeBranch),
  each((c) => c.remotes, R.fetchRemote),
  each((c) => c.remotes, R.renameRemote, R.remoteUrl, R.removeRemote),
  one(R.cherryPick),
  one(R.revert),
  one(R.resetTo),
  one(R.tag),
  one(R.createBranch),
  one(R.deleteFinished),
  each(branchTargets, R.renameBranch, R.deleteBranch),
  each((c) => c.worktrees, R.openWorktree, R.removeWorktree),
  one(R.rewrite),
  one(R.amend),
  one(R.pruneWorktrees),
  one(R.addWorktree),
  one(R.absorb),
  one(R.stash),
  each((c) => c.stashes, R.popStash, R.dropStash),
  one(R.writeCommitMessage),
];

// ---- Context menus ----

export const SEPARATOR = { separator: true } as const;
export type MenuSlot = typeof SEPARATOR | { row: AnyRow; target?: (t: never, c: ContextMenuContext) => unknown };

const item = (row: AnyRow, target?: (t: never, c: ContextMenuContext) => unknown): MenuSlot => ({ row, target });
const SEP = SEPARATOR;

const asBranch = (t: { name: string }, c: ContextMenuContext): BranchTarget => ({
  name: t.name,
  branch: c.stacks?.branches.find((b) => b.name === t.name),
});
const taggedCommit = (t: { tag: { target: string } }) => ({ id: t.tag.target });

// Separators collapse: none leads or ends a menu, and two never meet (./surfaces).
export const MENUS: { readonly [K in ContextTarget["kind"]]: readonly MenuSlot[] } = {
  commit: [
    item(R.checkoutCommit),
    item(R.branchFrom),
    item(R.tag),
    SEP,
    item(R.cherryPick),
    item(R.revert),
    SEP,
    item(R.compareWith),
    SEP,
    item(R.exportPatch),
    SEP,
    item(R.copyHash),
    item(R.copyMessage),
    SEP,
    item(R.resetTo),
  ],
  branch: [
    item(R.checkoutBranch, asBranch),
    item(R.mergeBranch, asBranch),
    item(R.mergeIntoTrunk, asBranch),
    item(R.restackBranch, asBranch),
    SEP,
    item(R.push, asBranch),
    item(R.forcePush, asBranch),
    item(R.pull, asBranch),
    SEP,
    item(R.openChangeRequest, asBranch),
    SEP,
    item(R.renameBranch, asBranch),
    item(R.copyBranchName, asBranch),
    SEP,
    item(R.deleteBranch, asBranch),
  ],
  "remote-branch": [
    item(R.checkoutRemoteBranch, (t: { branch: unknown }) => t.branch),
    SEP,
    item(R.copyRemoteBranchName, (t: { branch: unknown }) => t.branch),
  ],
  tag: [
    item(R.goToTagged, (t: { tag: unknown }) => t.tag),
    item(R.branchFrom, taggedCommit),
    SEP,
    item(R.copyTagName, (t: { tag: unknown }) => t.tag),
    SEP,
    item(R.deleteTag, (t: { tag: unknown }) => t.tag),
  ],
  stash: [item(R.applyStash), item(R.popStash), SEP, item(R.dropStash)],
  worktree: [
    item(R.openWorktree, (t: { tree: unknown }) => t.tree),
    item(R.copyPath, (t: { tree: { path: string } }) => ({ path: t.tree.path })),
    SEP,
    item(R.removeWorktree, (t: { tree: unknown }) => t.tree),
  ],
  submodule: [
    item(R.updateSubmodule, (t: { submodule: unknown }) => t.submodule),
    item(R.openSubmodule, (t: { submodule: unknown }) => t.submodule),
    SEP,
    item(R.copyPath, (t: { submodule: { path: string } }) => ({ path: t.submodule.path })),
  ],
  file: [
    item(R.blameFile),
    item(R.fileCommits),
    SEP,
    item(R.stageFile),
    item(R.unstageFile),
    item(R.copyPath),
    SEP,
    item(R.ignoreFile),
    item(R.ignoreExtension),
    item(R.ignoreOther),
    SEP,
    item(R.discardFile),
  ],
};

// ---- Keys, in order of precedence: the first row whose key matches runs ----

export const KEY_MAP: readonly AnyRow[] = [
  R.find,
  R.back,
  R.togglePalette,
  R.cycleTheme,
  R.showHistory,
  R.showChanges,
  R.settings,
  R.openRepository,
  R.closeTab,
  R.nextTab,
  R.goToTab,
  R.shortcuts,
  R.refresh,
];

// ---- The native menu's items the workspace answers ("check-updates" is the update checker's) ----

export const NATIVE_MENU: readonly AnyRow[] = [
  R.openRepository,
  R.closeTab,
  R.refresh,
  R.settings,
  R.createBranch,
  R.restackStale,
  R.stash,
  R.showHistory,
  R.showChanges,
  R.togglePalette,
  R.cycleTheme,
  R.shortcuts,
];

// ---- The shortcut help ----

export const HELP: readonly { title: string; rows: readonly AnyRow[] }[] = [
  {
    title: "Moving through the history",
    rows: [R.graphKeys.step, R.graphKeys.homeRow, R.graphKeys.page, R.graphKeys.ends, R.graphKeys.open, R.back],
  },
  { title: "Finding things", rows: [R.togglePalette, R.find, R.refresh] },
  {
    title: "The window",
    rows: [R.showHistory, R.showChanges, R.openRepository, R.closeTab, R.settings, R.cycleTheme, R.nextTab, R.goToTab, R.moveTab, R.shortcuts],
  },
  { title: "Writing a commit", rows: [R.commitFromBox] },
];
