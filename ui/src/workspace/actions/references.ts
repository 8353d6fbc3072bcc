// Branches, tags, stashes, worktrees and submodules: creating, renaming and deleting them, and the
// dialogs that ask first. Each changes references (a stash is one too), never the configuration;
// a reset moves the branch and may rewrite the work tree, and re-reads everything.
import * as api from "../../bridge/client";
import { pickPath } from "../../bridge/client";
import type { ResetMode, StackBranchDto } from "../../bridge/records";
import { joinPath, plural, worktreeFolderName } from "../logic";
import { READS } from "../reads";
import type { Workspace } from "../workspace";

export function referenceActions(ws: Workspace) {
  const { runAction, openDialog, closeDialog } = ws;

  // ---- Stashes ----

  const stash = () =>
    void runAction("refs", async (path) => {
      await api.stashPush(path);
      return "Stashed, working tree clean";
    });
  const popStash = (index: number) =>
    void runAction("refs", async (path) => {
      await api.stashPop(path, index);
      return "Stash restored";
    });
  const applyStash = (index: number) =>
    void runAction("refs", async (path) => {
      await api.stashApply(path, index);
      return "Stash applied, and kept";
    });
  // Dropping a stash, deleting a tag and removing a worktree cannot be undone: each asks first.
  const dropStash = (index: number) =>
    openDialog({ kind: "drop-stash", index, message: ws.read(READS.stashes)?.find((s) => s.index === index)?.message ?? null });
  const dropStashConfirmed = (index: number, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.stashDrop(path, index);
        return "Stash discarded";
      },
      undefined,
      repo,
    );

  // ---- Worktrees and submodules ----

  const openWorktree = (folder: string) => void ws.openRepositoryTab(folder);
  const removeWorktree = (name: string) => openDialog({ kind: "remove-worktree", name });
  const removeWorktreeConfirmed = (name: string, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.removeWorktree(path, name, false);
        return `Removed ${name}`;
      },
      undefined,
      repo,
    );
  const pruneWorktrees = () =>
    void runAction("refs", async (path) =>
      (await api.pruneWorktrees(path)) === 0 ? { kind: "info", text: "Nothing to prune" } : "Pruned",
    );
  const addWorktreeFor = async (branch: string, repo: string | null) => {
    const folder = await pickPath({ directory: true, multiple: false, title: "Put the worktree where?" }).catch(() => null);
    if (typeof folder !== "string") return;
    let added: string | null = null;
    await runAction(
      "refs",
      async (path) => {
        added = await api.addWorktree(path, joinPath(folder, worktreeFolderName(branch)), branch);
        return `Worktree for ${branch}`;
      },
      undefined,
      repo,
    );
    if (added) await ws.openRepositoryTab(added);
  };
  const updateSubmodule = (name: string) =>
    void runAction("refs", async (path) => {
      await api.updateSubmodule(path, name);
      return `${name} updated`;
    });
  const openPath = (relative: string) => {
    const path = ws.shownPath();
    if (path) void ws.openRepositoryTab(joinPath(path, relative));
  };

  // ---- Tags ----

  const deleteTag = (name: string) => openDialog({ kind: "delete-tag", name });
  const deleteTagConfirmed = (name: string, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.deleteTag(path, name);
        return `Deleted ${name}`;
      },
      undefined,
      repo,
    );
  const tagNamed = (name: string, rev: string, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.createTag(path, name, rev);
        return `Tagged ${name}`;
      },
      undefined,
      repo,
    );

  // ---- Branches ----

  const branchState = (name: string) => ws.read(READS.stacks)?.branches.find((b) => b.name === name)?.state;
  const deleteBranch = (branch: string) => {
    const state = branchState(branch);
    openDialog({ kind: "delete-branch", branch, safe: state === "landed" || state === "squashed" });
  };

  const createBranchNamed = (name: string, at: string | null, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.createBranch(path, name, at, true);
        const opened = await ws.rereadSummary(path);
        if (ws.shownPath() === path) ws.set({ selectedBranch: name });
        // The switch can be refused by local changes without an error: say where HEAD is.
        return opened.head === name ? `On ${name}` : { kind: "info", text: `Created ${name}; still on ${opened.head ?? "HEAD"}` };
      },
      undefined,
      repo,
    );

  const renameBranchTo = (branch: string, name: string, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.renameBranch(path, branch, name);
        return `Renamed to ${name}`;
      },
      undefined,
      repo,
    );

  const deleteBranchConfirmed = (branch: string, force: boolean, repo: string | null) =>
    void runAction(
      "refs",
      async (path) => {
        await api.deleteBranch(path, branch, force);
        return `Deleted ${branch}`;
      },
      undefined,
      repo,
    );

  const deleteFinishedBranches = (branches: StackBranchDto[], repo: string | null) => {
    closeDialog();
    const total = branches.length;
    void runAction(
      "refs",
      async (path) => {
        const failed = await api.deleteFinished(
          path,
          branches.map((b) => ({ name: b.name, landedIn: b.landedIn, squashed: b.state === "squashed" })),
        );
        const deleted = total - failed.length;
        if (failed.length === 0) return `Deleted ${deleted} ${plural(deleted, "branch", "branches")}`;
        const more = failed.length - 1;
        const text = `Deleted ${deleted} of ${total}. ${failed[0].name}: ${failed[0].why}${more > 0 ? ` (and ${more} more)` : ""}`;
        return { kind: "danger", text };
      },
      undefined,
      repo,
    );
  };

  const resetToRev = (rev: string, mode: ResetMode, repo: string | null) =>
    void runAction(
      "all",
      async (path) => {
        await api.resetTo(path, rev, mode);
        return "Branch reset";
      },
      undefined,
      repo,
    );

  // The branch first, the folder after.
  const addWorktree = () => openDialog({ kind: "worktree" });

  return {
    stash,
    popStash,
    applyStash,
    dropStash,
    dropStashConfirmed,
    openWorktree,
    removeWorktree,
    removeWorktreeConfirmed,
    pruneWorktrees,
    addWorktree,
    addWorktreeFor,
    updateSubmodule,
    openPath,
    deleteTag,
    deleteTagConfirmed,
    tagNamed,
    tagAt: (id: string) => openDialog({ kind: "tag", rev: id }),
    resetToAt: (id: string) => openDialog({ kind: "reset", rev: id }),
    branchFrom: (id: string) => openDialog({ kind: "new-branch", at: id }),
    createBranch: () => openDialog({ kind: "new-branch" }),
    renameBranch: (branch: string) => openDialog({ kind: "rename-branch", branch }),
    deleteBranch,
    deleteFinished: () => openDialog({ kind: "finished" }),
    createBranchNamed,
    renameBranchTo,
    deleteBranchConfirmed,
    deleteFinishedBranches,
    resetToRev,
    // A branch dragged onto another asks which of the two it means.
    dropBranch: (dragged: string, onto: string) => openDialog({ kind: "drop", dragged, onto }),
  };
}
