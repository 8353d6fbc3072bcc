// The palette's entries, built afresh from the workspace state at every drawing, and how a query
// ranks them.
import type { RemoteDto, StackBranchDto, StacksDto, StashDto, WorktreeDto } from "../bridge/records";
import { formatShortcut } from "../primitives";
import type { PaletteActions } from "../workspace/types";

export type { PaletteActions };

export interface PaletteCommand {
  id: string;
  group: string;
  label: string;
  detail?: string;
  shortcut?: string;
  danger?: boolean;
  run: () => void;
}

export interface PaletteInput {
  worktrees: WorktreeDto[];
  remotes: RemoteDto[];
  stacks: StacksDto | null;
  stashes: StashDto[];
  head: string | null;
  changedCount: number;
  stagedCount: number;
  on: PaletteActions;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function branchDetail(branch: StackBranchDto): string {
  if (branch.isTrunk) return "trunk";
  if (branch.state === "landed") return "landed";
  if (branch.state === "squashed") return "squash-merged";
  if (branch.state === "needs-restack") return "needs restack";
  return plural(branch.commitsAhead, "commit");
}

const isFinished = (b: StackBranchDto) => b.state === "landed" || b.state === "squashed";

export function buildPaletteCommands(input: PaletteInput): PaletteCommand[] {
  const { on, head, stacks, remotes, worktrees, stashes, changedCount, stagedCount } = input;
  const list: PaletteCommand[] = [];
  const add = (entry: PaletteCommand) => list.push(entry);
  const branches = stacks?.branches ?? [];

  add({ id: "remote-fetch", group: "Remote", label: "Fetch", run: () => on.fetch() });
  add({ id: "remote-push", group: "Remote", label: "Push this branch", run: () => on.push() });
  add({
    id: "remote-force-push",
    group: "Remote",
    label: "Force push, with lease",
    detail: "refuses if the remote moved since you last fetched",
    danger: true,
    run: () => on.forcePush(),
  });
  add({ id: "remote-pulls", group: "Remote", label: "Show open change requests", run: () => on.showPulls() });
  add({ id: "remote-pr", group: "Remote", label: "Open a change request for this branch", run: () => on.openChangeRequest() });
  add({ id: "remote-add", group: "Remote", label: "Add a remote…", run: () => on.addRemote() });
  add({
    id: "history-apply-patches",
    group: "History",
    label: "Apply patch files…",
    detail: "a series somebody sent you, applied with git am",
    run: () => on.applyPatches(),
  });
  add({
    id: "history-find",
    group: "History",
    label: "Find a commit…",
    detail: `by message, author, hash or tag  ${formatShortcut("mod+F")}`,
    run: () => on.findCommit(),
  });
  add({
    id: "history-goto",
    group: "History",
    label: "Go to commit…",
    detail: "a hash, a tag, a branch, or HEAD~3",
    run: () => on.gotoCommit(),
  });
  add({ id: "history-compare", group: "History", label: "Compare two revisions…", run: () => on.compare() });
  add({
    id: "view-history",
    group: "View",
    label: "Show history",
    shortcut: formatShortcut("mod+1"),
    run: () => on.setMode("history"),
  });
  add({
    id: "view-changes",
    group: "View",
    label: "Show changes",
    detail: changedCount > 0 ? plural(changedCount, "file") : undefined,
    shortcut: formatShortcut("mod+2"),
    run: () => on.setMode("changes"),
  });
  add({ id: "view-theme", group: "View", label: "Switch theme", shortcut: formatShortcut("mod+shift+T"), run: () => on.cycleTheme() });
  add({ id: "view-settings", group: "View", label: "Settings", shortcut: formatShortcut("mod+,"), run: () => on.openSettings() });
  add({ id: "repo-refresh", group: "Repository", label: "Refresh", shortcut: "R", run: () => on.refresh() });
  add({ id: "repo-clone", group: "Repository", label: "Clone a repository…", run: () => on.clone() });
  add({ id: "repo-open", group: "Repository", label: "Open a repository…", shortcut: formatShortcut("mod+O"), run: () => on.open() });

  for (const b of branches) {
    if (b.state !== "needs-restack" || !b.parent) continue;
    const parent = b.parent;
    add({
      id: `restack-${b.name}`,
      group: "Restack",
      label: `Restack ${b.name}`,
      detail: `onto ${parent}`,
      run: () => on.restack(b.name, parent, b.rebaseFrom),
    });
  }
  for (const b of branches) {
    if (b.name === head) continue;
    add({ id: `checkout-${b.name}`, group: "Branches", label: `Check out ${b.name}`, detail: branchDetail(b), run: () => on.checkout(b.name) });
    add({
      id: `merge-${b.name}`,
      group: "Branches",
      label: `Merge ${b.name} into ${head ?? "this branch"}`,
      detail: branchDetail(b),
      run: () => on.merge(b.name),
    });
  }
  if (remotes.length >= 2) {
    for (const r of remotes) {
      add({ id: `remote-fetch-${r.name}`, group: "Remote", label: `Fetch ${r.name}`, detail: r.url, run: () => on.fetch(r.name) });
    }
  }
  for (const r of remotes) {
    add({ id: `remote-rename-${r.name}`, group: "Remote", label: `Rename ${r.name}…`, detail: r.url, run: () => on.renameRemote(r.name) });
    add({ id: `remote-url-${r.name}`, group: "Remote", label: `Change the URL of ${r.name}…`, detail: r.url, run: () => on.setRemoteUrl(r.name) });
    add({
      id: `remote-remove-${r.name}`,
      group: "Remote",
      label: `Remove ${r.name}`,
      detail: "its remote-tracking branches go with it",
      danger: true,
      run: () => on.removeRemote(r.name),
    });
  }
  add({
    id: "history-cherry-pick",
    group: "History",
    label: "Cherry-pick the selected commit",
    detail: "copies it onto this branch; the original stays where it is",
    run: () => on.cherryPick(),
  });
  add({
    id: "history-revert",
    group: "History",
    label: "Revert the selected commit",
    detail: "adds the inverse rather than rewriting — safe to push",
    run: () => on.revert(),
  });
  add({
    id: "history-reset",
    group: "History",
    label: "Reset this branch to the selected commit…",
    detail: "rewrites where the branch points",
    danger: true,
    run: () => on.resetTo(),
  });
  add({ id: "tag-create", group: "History", label: "Tag the selected commit…", run: () => on.createTag() });
  add({ id: "branch-create", group: "Branches", label: "New branch…", run: () => on.createBranch() });
  const finished = branches.filter(isFinished).length;
  if (finished > 0) {
    add({
      id: "branch-delete-finished",
      group: "Branches",
      label: "Delete finished branches…",
      detail: `${finished} already in the trunk`,
      run: () => on.deleteFinished(),
    });
  }
  for (const b of branches) {
    if (b.isTrunk || b.name === head) continue;
    add({ id: `rename-${b.name}`, group: "Branches", label: `Rename ${b.name}…`, run: () => on.renameBranch(b.name) });
    add({ id: `delete-${b.name}`, group: "Branches", label: `Delete ${b.name}`, detail: branchDetail(b), danger: true, run: () => on.deleteBranch(b.name) });
  }
  for (const w of worktrees) {
    if (w.isCurrent) continue;
    add({
      id: `worktree-open-${w.path}`,
      group: "Worktrees",
      label: `Open ${w.branch ?? w.name}`,
      detail: w.missing ? "the folder is gone" : w.path,
      run: () => on.openWorktree(w.path),
    });
    if (!w.isMain) {
      add({
        id: `worktree-remove-${w.name}`,
        group: "Worktrees",
        label: `Remove the worktree for ${w.branch ?? w.name}`,
        danger: true,
        run: () => on.removeWorktree(w.name),
      });
    }
  }
  add({ id: "history-rewrite", group: "History", label: "Rewrite this branch…", detail: "reorder, drop, reword, squash", run: () => on.rewrite() });
  add({ id: "history-amend", group: "History", label: "Amend the last commit", detail: "fold what is staged into it", run: () => on.amend() });
  if (worktrees.some((w) => w.missing)) {
    add({
      id: "worktree-prune",
      group: "Worktrees",
      label: "Prune the worktrees whose folders are gone",
      detail: "git keeps the record after somebody deletes the directory by hand",
      run: () => on.pruneWorktrees(),
    });
  }
  add({ id: "worktree-add", group: "Worktrees", label: "New worktree…", detail: "check a branch out beside this one", run: () => on.addWorktree() });
  if (changedCount > 0) {
    add({
      id: "absorb",
      group: "Changes",
      label: "Absorb changes into the commits they belong to",
      detail: "writes fixup! commits",
      run: () => on.absorb(),
    });
    add({
      id: "stash-push",
      group: "Stash",
      label: "Stash everything",
      detail: `${plural(changedCount, "file")}, untracked included`,
      run: () => on.stash(),
    });
  }
  for (const s of stashes) {
    add({ id: `stash-pop-${s.index}`, group: "Stash", label: `Restore: ${s.message}`, run: () => on.popStash(s.index) });
    add({ id: `stash-drop-${s.index}`, group: "Stash", label: `Discard stash: ${s.message}`, danger: true, run: () => on.dropStash(s.index) });
  }
  if (stagedCount > 0) {
    add({ id: "goto-commit", group: "Changes", label: "Write a commit message", detail: `${stagedCount} staged`, run: () => on.setMode("changes") });
  }
  return list;
}

// A substring scores by how early it starts; otherwise the query's characters are found in order,
// earning more where they follow one another or begin a word.
export function scoreCommand(query: string, command: PaletteCommand): number {
  const q = query.trim().toLowerCase();
  if (q === "") return 1;
  const t = `${command.label} ${command.detail ?? ""}`.toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) return 1000 - at;
  let start = 0;
  let score = 0;
  let last = -1;
  for (const c of q) {
    const p = t.indexOf(c, start);
    if (p < 0) return 0;
    if (p === last + 1) score += 3;
    else if (p === 0 || t[p - 1] === " " || t[p - 1] === "/") score += 2;
    else score += 1;
    last = p;
    start = p + 1;
  }
  return score;
}

// Sort is stable, so entries of equal score keep the order they were built in.
export function filterCommands(commands: PaletteCommand[], query: string): PaletteCommand[] {
  return commands
    .map((command) => ({ command, score: scoreCommand(query, command) }))
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score)
    .map((entry) => entry.command);
}

// Arrow keys stop at either end of the list. An index past the end (the list shrank while the
// palette was open) leaves ArrowDown on the last entry.
export function stepActive(active: number | null, count: number, key: "ArrowDown" | "ArrowUp"): number | null {
  if (count === 0) return null;
  if (active === null || active >= count) return count - 1;
  return key === "ArrowDown" ? Math.min(active + 1, count - 1) : Math.max(active - 1, 0);
}
