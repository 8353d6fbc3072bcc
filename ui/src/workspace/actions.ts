// Everything the user does to the shown repository: the views, the toolbar, the keys, the menu,
// the palette and the context menus all call these. Most run through `runAction`: busy while
// they run, a full re-read afterwards, one toast for the outcome.
import * as api from "../bridge/client";
import { errorText, openUrl, pickPath } from "../bridge/client";
import type {
  IgnoreDestination,
  PatchSeriesOutcome,
  PushForce,
  ResetMode,
  ResolveSide,
  RewriteStepInput,
  StackBranchDto,
} from "../bridge/records";
import { cloneFolderName, joinPath, plural, restackCandidates, worktreeFolderName } from "./logic";
import type { ContextMenuActions, FilePane, PaletteActions, ViewMode } from "./types";
import type { Workspace } from "./useWorkspace";

const short7 = (id: string) => id.slice(0, 7);
const short8 = (id: string) => id.slice(0, 8);

export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

export function createActions(ws: Workspace) {
  const { toasts, runAction, rereadSummary, openDialog, closeDialog } = ws;
  const shownPath = () => ws.summaryRef.current?.path ?? null;
  const head = () => ws.summaryRef.current?.head ?? null;

  // After a successful switch: the new head, the branch selected, the tab showing it.
  const noteCheckout = async (path: string, branch: string) => {
    await rereadSummary(path);
    if (shownPath() === path) ws.setSelectedBranch(branch);
  };

  // ---- Switching and merging ----

  const checkout = (branch: string, repo?: string | null) =>
    void runAction(
      async (path) => {
        const answer = await api.checkout(path, branch);
        if (answer.blocked.length > 0) {
          openDialog({ kind: "blocked", branch, files: answer.blocked });
          return null;
        }
        await noteCheckout(path, branch);
        return `On ${branch}`;
      },
      undefined,
      repo,
    );

  const checkoutCarryingChanges = (branch: string, repo?: string | null) => {
    closeDialog();
    void runAction(
      async (path) => {
        const answer = await api.checkoutStashing(path, branch);
        await noteCheckout(path, branch);
        return answer.inStash
          ? {
              kind: "info" as const,
              text: `On ${branch}. Your changes conflicted with it, so they are in the stash — pop them when you are ready.`,
            }
          : `On ${branch}, with your changes`;
      },
      undefined,
      repo,
    );
  };

  const track = (remote: string, name: string) =>
    void runAction(async (path) => {
      const local = await api.trackRemoteBranch(path, remote, name);
      const answer = await api.checkout(path, local);
      if (answer.blocked.length > 0) {
        openDialog({ kind: "blocked", branch: local, files: answer.blocked });
        return null;
      }
      await noteCheckout(path, local);
      return `On ${local}, tracking ${remote}/${name}`;
    });

  const checkoutCommit = (id: string) =>
    void runAction(async (path) => {
      await api.checkoutCommit(path, id);
      await rereadSummary(path);
      return `Checked out ${short7(id)}`;
    });

  const visitCommit = (id: string) =>
    void runAction(async (path) => {
      await api.checkoutCommit(path, id);
      await rereadSummary(path);
      return `Visiting ${short8(id)} — HEAD is detached`;
    });

  const merge = (branch: string) =>
    void runAction(async (path) => {
      const outcome = await api.merge(path, branch);
      if (outcome === "conflicted") return { kind: "info", text: `${branch} conflicts — resolve them below` };
      if (outcome === "already-up-to-date") return { kind: "info", text: `${branch} is already in` };
      if (outcome === "fast-forward") return `Fast-forwarded to ${branch}`;
      return `Merged ${branch}`;
    });

  // Switches to the target and merges the branch into it; the trunk unless a target is named.
  const mergeInto = (branch: string, target: string | null, repo?: string | null) => {
    if (!target) return;
    void runAction(
      async (path) => {
        const answer = await api.checkout(path, target);
        if (answer.blocked.length > 0) {
          openDialog({ kind: "blocked", branch: target, files: answer.blocked });
          return null;
        }
        await noteCheckout(path, target);
        const outcome = await api.merge(path, branch);
        if (outcome === "conflicted") return { kind: "info", text: `On ${target}. ${branch} conflicts — resolve them below` };
        if (outcome === "already-up-to-date") return { kind: "info", text: `${target} already has ${branch}` };
        if (outcome === "fast-forward") return `Fast-forwarded ${target} to ${branch}`;
        return `Merged ${branch} into ${target}`;
      },
      undefined,
      repo,
    );
  };
  const mergeIntoTrunk = (branch: string) => mergeInto(branch, ws.data.stacks?.trunk ?? null);

  const restack = (branch: string, parent: string, from: string | null) =>
    void runAction(async (path) => {
      const answer = await api.restack(path, branch, parent, from);
      if (answer.dirty) {
        openDialog({ kind: "restack-dirty", branch, parent, from });
        return null;
      }
      return `Restacked ${branch} onto ${parent}`;
    });

  const restackFirstCandidate = (fromMenu: boolean) => {
    const first: StackBranchDto | undefined = restackCandidates(ws.data.stacks)[0];
    if (!first || first.parent === null) {
      if (fromMenu) toasts.push("info", "Nothing needs restacking.");
      return;
    }
    restack(first.name, first.parent, first.rebaseFrom);
  };

  const restackCarryingChanges = (branch: string, parent: string, from: string | null, repo?: string | null) => {
    closeDialog();
    void runAction(
      async (path) => {
        const answer = await api.restackStashing(path, branch, parent, from);
        return answer.inStash
          ? {
              kind: "info" as const,
              text: `Restacked ${branch} onto ${parent}. Your changes conflicted with the replayed commits, so they are in the stash — pop them when you are ready.`,
            }
          : `Restacked ${branch} onto ${parent}, with your changes`;
      },
      undefined,
      repo,
    );
  };

  const cherryPickAt = (id: string) =>
    void runAction(async (path) =>
      (await api.cherryPick(path, id)) ? "Cherry-picked" : { kind: "info", text: "Cherry-pick conflicts — resolve them below" },
    );
  const revertAt = (id: string) =>
    void runAction(async (path) =>
      (await api.revert(path, id)) ? "Reverted" : { kind: "info", text: "Revert conflicts — resolve them below" },
    );
  const withSelectedCommit = (then: (id: string) => void) => {
    if (!ws.selectedCommit) {
      toasts.push("info", "Pick a commit first");
      return;
    }
    then(ws.selectedCommit);
  };

  // ---- Remotes ----

  const fetch = (remote?: string) =>
    void runAction(async (path) => {
      await api.fetch(path, remote ?? null);
      return remote ? `Fetched ${remote}` : "Fetched";
    });

  const pullBranch = async () => {
    const path = shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const message = await api.pull(path);
      await ws.refreshRepository(path);
      await rereadSummary(path);
      toasts.push("success", message);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const push = () => {
    const branch = head();
    if (!branch) return;
    void runAction(async (path) => {
      await api.push(path, branch);
      return "Pushed";
    });
  };
  const forcePush = () => {
    const branch = head();
    if (!branch) return;
    void runAction(async (path) => {
      await api.push(path, branch, "lease");
      return "Force-pushed";
    });
  };
  const pushBranch = (branch: string, force?: PushForce) =>
    void runAction(async (path) => {
      await api.push(path, branch, force ?? null);
      return force ? "Force-pushed" : "Pushed";
    });

  const openInBrowser = (url: string) => {
    openUrl(url).catch(() => toasts.push("info", url));
  };

  const openChangeRequest = async (branch?: string) => {
    const path = shownPath();
    const name = branch ?? head();
    if (!path || !name) return;
    const url = await api.changeRequestUrl(path, name).catch(() => null);
    if (!url) {
      toasts.push("info", "This remote has no change-request page Brisel knows about.");
      return;
    }
    openInBrowser(url);
  };

  // ---- Stashes, worktrees, submodules, tags ----

  const stash = () =>
    void runAction(async (path) => {
      await api.stashPush(path);
      return "Stashed, working tree clean";
    });
  const popStash = (index: number) =>
    void runAction(async (path) => {
      await api.stashPop(path, index);
      return "Stash restored";
    });
  const applyStash = (index: number) =>
    void runAction(async (path) => {
      await api.stashApply(path, index);
      return "Stash applied, and kept";
    });
  // Dropping a stash, deleting a tag and removing a worktree cannot be undone: each asks first.
  const dropStash = (index: number) =>
    openDialog({ kind: "drop-stash", index, message: ws.data.stashes.find((s) => s.index === index)?.message ?? null });
  const openWorktree = (folder: string) => void ws.openRepositoryTab(folder);
  const removeWorktree = (name: string) => openDialog({ kind: "remove-worktree", name });
  const pruneWorktrees = () =>
    void runAction(async (path) =>
      (await api.pruneWorktrees(path)) === 0 ? { kind: "info", text: "Nothing to prune" } : "Pruned",
    );
  const updateSubmodule = (name: string) =>
    void runAction(async (path) => {
      await api.updateSubmodule(path, name);
      return `${name} updated`;
    });
  const openPath = (relative: string) => {
    const path = shownPath();
    if (path) void ws.openRepositoryTab(joinPath(path, relative));
  };
  const deleteTag = (name: string) => openDialog({ kind: "delete-tag", name });

  // ---- History editing and patches ----

  const rewrite = async () => {
    const path = shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const steps = await api.rewritePlan(path);
      if (shownPath() !== path) return;
      if (steps.length === 0) toasts.push("info", "This branch has no commits of its own to rewrite.");
      else openDialog({ kind: "rewrite", steps });
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const absorb = async () => {
    const path = shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const plan = await api.absorbPlan(path);
      if (shownPath() === path) openDialog({ kind: "absorb", plan });
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const amend = () =>
    void runAction(async (path) => {
      await api.amendHead(path);
      return "Amended the last commit";
    });

  const exportPatchAt = async (id: string) => {
    if (!shownPath()) return;
    const folder = await pickPath({ directory: true, multiple: false, title: "Save the patch into" }).catch(() => null);
    if (typeof folder !== "string") return;
    void runAction(async (path) => {
      const written = await api.exportPatches(path, [id], folder);
      return `Wrote ${written.length > 0 ? fileNameOf(written[0].path) : ""}`;
    });
  };

  const patchOutcome = (outcome: PatchSeriesOutcome, files: number) =>
    outcome.state === "conflicted"
      ? { kind: "info" as const, text: `${outcome.applied} of ${files} applied, then it conflicted — resolve it below` }
      : `Applied ${outcome.commits} ${plural(outcome.commits, "patch", "patches")}`;

  const applyPatches = async () => {
    if (!shownPath()) return;
    const picked = await pickPath({
      multiple: true,
      title: "Apply patches",
      filters: [{ name: "Patches", extensions: ["patch", "diff", "mbox", "eml"] }],
    }).catch(() => null);
    const files = typeof picked === "string" ? [picked] : Array.isArray(picked) ? picked : [];
    if (files.length === 0) return;
    void runAction(async (path) => {
      const outcome = await api.applyPatches(path, files);
      await rereadSummary(path);
      return patchOutcome(outcome, files.length);
    });
  };

  // ---- Working tree and commits ----

  const stageFile = (file: string) => void runAction((path) => api.stage(path, file));
  const unstageFile = (file: string) => void runAction((path) => api.unstage(path, file));
  const stageHunk = (header: string, stage: boolean) => {
    const file = ws.changesDiff?.path;
    if (file) void runAction((path) => api.stageHunk(path, file, header, stage));
  };
  const stageLines = (header: string, lines: number[], stage: boolean) => {
    const file = ws.changesDiff?.path;
    if (!file) return;
    const n = lines.length;
    void runAction(async (path) => {
      await api.stageLines(path, file, header, lines, stage);
      return `${stage ? "Staged" : "Unstaged"} ${n} ${plural(n, "line", "lines")}`;
    });
  };
  // An amend without a message keeps the head commit's own message byte for byte.
  const commit = (message: string | null, { amend: amending }: { amend: boolean }) =>
    runAction(async (path) => {
      if (amending) await api.amendHead(path, message);
      else await api.commit(path, message ?? "");
      if (shownPath() === path) ws.setChangesSelection(null);
      return amending ? "Amended" : "Committed";
    });
  const discardFile = (file: string) => openDialog({ kind: "discard", file });

  const ignoreFile = async (file: string, pattern: string) => {
    const path = shownPath();
    if (!path) return;
    const answer = await api.canIgnore(path, file).catch(() => "yes" as const);
    if (answer === "already") {
      toasts.push("info", `${pattern} is already ignored`);
      return;
    }
    if (answer === "tracked") {
      openDialog({ kind: "untrack", file, pattern });
      return;
    }
    void runAction(async (p) => {
      await api.ignore(p, pattern, "shared");
      return `Ignoring ${pattern}`;
    }, undefined, path);
  };

  // The dialog stays until the rule is written, so a refused pattern is still there to correct.
  const ignoreFromDialog = async (file: string, pattern: string, destination: IgnoreDestination, repo: string | null) => {
    const path = repo ?? shownPath();
    if (!path) return false;
    const answer = await api.canIgnore(path, file).catch(() => "yes" as const);
    if (answer === "tracked") {
      openDialog({ kind: "untrack", file, pattern, destination });
      return true;
    }
    const done = await runAction(
      async (p) => {
        await api.ignore(p, pattern, destination);
        return destination === "private" ? `Ignoring ${pattern}, just for you` : `Ignoring ${pattern}`;
      },
      undefined,
      path,
    );
    if (done) closeDialog();
    return done;
  };

  // ---- Conflicts ----

  const resolveFile = (file: string, side: ResolveSide) => void runAction((path) => api.resolveConflict(path, file, side));
  const resolveRegions = (file: string, content: string) =>
    void runAction(async (path) => {
      await api.resolveRegions(path, file, content);
      return `${file} resolved`;
    });
  const abortOperation = () => {
    const operation = ws.data.conflicts?.operation ?? "none";
    void runAction(async (path) => {
      if (operation === "apply-patch") await api.abortPatching(path);
      else await api.abortOperation(path);
      await rereadSummary(path);
      return `Aborted the ${operation}`;
    });
  };
  const finishMerge = () =>
    void runAction(async (path) => {
      await api.commitMerge(path, "Merge");
      return "Merge committed";
    });
  const continuePatching = () =>
    void runAction(async (path) => {
      const outcome = await api.continuePatching(path);
      await rereadSummary(path);
      return outcome.state === "conflicted"
        ? { kind: "info", text: "The next patch conflicts too — resolve it below" }
        : "The series is applied";
    });
  const skipPatch = () =>
    void runAction(async (path) => {
      await api.skipPatch(path);
      await rereadSummary(path);
      return "Skipped that patch";
    });

  // ---- Navigation ----

  const setMode = (view: ViewMode) => {
    if (view === "history") {
      ws.setCommitFile(null);
      ws.setSearchQuery(null);
    }
    ws.setView(view);
  };
  const selectCommit = (id: string) => {
    ws.setView("history");
    ws.setCommitFile(null);
    ws.setSelectedCommit(id);
  };
  const selectBranch = (branch: string) => {
    ws.setSelectedBranch(branch);
    ws.setView("history");
    const row = ws.data.graph?.rows.find((r) => r.refs.some((ref) => ref.name === branch));
    if (row) ws.setSelectedCommit(row.id);
  };
  const selectCommitFromTree = (id: string) => {
    ws.setView("history");
    ws.setSelectedCommit(id);
  };
  const showFilePane = (pane: FilePane) => ws.setFilePane(pane);
  const findCommit = () => {
    ws.setView("history");
    ws.setSearchQuery((q) => q ?? "");
  };
  const openCompare = (from: string, to: string) => {
    ws.setCompareFrom(from);
    ws.setCompareTo(to);
    ws.setCompareFile(null);
    ws.setCompareDiff(null);
    ws.setCompareError(null);
    ws.setView("compare");
  };
  const compare = () => openCompare(ws.data.stacks?.trunk ?? "HEAD~1", head() ?? "HEAD");
  const compareWith = (rev: string) => openCompare(rev, head() ?? "HEAD");
  const compareWithParent = (id: string) => openCompare(`${id}^`, id);

  const gotoRevision = async (text: string, repo: string | null) => {
    const rev = text.trim();
    const path = repo ?? shownPath();
    if (rev === "" || !path) return;
    try {
      const id = await api.resolveRevision(path, rev);
      if (shownPath() !== path) return;
      if (!id) {
        toasts.push("danger", `${rev} does not name a commit`);
        return;
      }
      ws.setView("history");
      ws.setSelectedCommit(id);
      if (!ws.data.graph?.rows.some((r) => r.id === id)) {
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

  const editNote = async (id: string, namespace: string, message: string) => {
    const path = shownPath();
    if (!path) return;
    await api.setNote(path, id, namespace, message);
    const detail = await api.commitDetail(path, id);
    if (shownPath() === path) ws.setCommitDetail(detail);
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

  // ---- Dialog answers (each acts on the repository the dialog was opened for) ----

  const dialogRepo = () => ws.dialog?.repo ?? null;

  const createBranchNamed = (name: string, at: string | null, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.createBranch(path, name, at, true);
        const opened = await rereadSummary(path);
        if (shownPath() === path) ws.setSelectedBranch(name);
        // The switch can be refused by local changes without an error: say where HEAD is.
        return opened.head === name ? `On ${name}` : { kind: "info", text: `Created ${name}; still on ${opened.head ?? "HEAD"}` };
      },
      undefined,
      repo,
    );

  const renameBranchTo = (branch: string, name: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.renameBranch(path, branch, name);
        if (head() === branch) await rereadSummary(path);
        return `Renamed to ${name}`;
      },
      undefined,
      repo,
    );

  const deleteBranchConfirmed = (branch: string, force: boolean, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.deleteBranch(path, branch, force);
        return `Deleted ${branch}`;
      },
      undefined,
      repo,
    );

  const tagNamed = (name: string, rev: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.createTag(path, name, rev);
        return `Tagged ${name}`;
      },
      undefined,
      repo,
    );

  const addRemoteNamed = (name: string, url: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.addRemote(path, name, url);
        return `Added ${name}`;
      },
      undefined,
      repo,
    );

  const setRemoteUrlTo = (remote: string, url: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.setRemoteUrl(path, remote, url);
        return `${remote} now points at ${url}`;
      },
      undefined,
      repo,
    );

  const renameRemoteTo = async (remote: string, name: string, repo: string | null) => {
    const path = repo ?? shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const left = await api.renameRemote(path, remote, name);
      await ws.refreshRepository(path).catch(() => null);
      if (left.length === 0) toasts.push("success", `Renamed to ${name}`);
      else toasts.push("danger", `Renamed, but ${left.length} refspec(s) still name ${remote}: ${left.join(", ")}`);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const removeRemoteConfirmed = (remote: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.removeRemote(path, remote);
        return `Removed ${remote}`;
      },
      undefined,
      repo,
    );

  const dropStashConfirmed = (index: number, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.stashDrop(path, index);
        return "Stash discarded";
      },
      undefined,
      repo,
    );

  const removeWorktreeConfirmed = (name: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.removeWorktree(path, name, false);
        return `Removed ${name}`;
      },
      undefined,
      repo,
    );

  const deleteTagConfirmed = (name: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.deleteTag(path, name);
        return `Deleted ${name}`;
      },
      undefined,
      repo,
    );

  const discardConfirmed = (file: string, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.discard(path, file);
        return `Discarded ${file}`;
      },
      undefined,
      repo,
    );

  const untrackConfirmed = (file: string, pattern: string, destination: IgnoreDestination | undefined, repo: string | null) =>
    void runAction(
      async (path) => {
        await api.untrack(path, file);
        await api.ignore(path, pattern, destination ?? "shared");
        return `No longer tracking ${file}`;
      },
      undefined,
      repo,
    );

  const addWorktreeFor = async (branch: string, repo: string | null) => {
    const folder = await pickPath({ directory: true, multiple: false, title: "Put the worktree where?" }).catch(() => null);
    if (typeof folder !== "string") return;
    let added: string | null = null;
    await runAction(
      async (path) => {
        added = await api.addWorktree(path, joinPath(folder, worktreeFolderName(branch)), branch);
        return `Worktree for ${branch}`;
      },
      undefined,
      repo,
    );
    if (added) await ws.openRepositoryTab(added);
  };

  const deleteFinishedBranches = (branches: StackBranchDto[], repo: string | null) => {
    closeDialog();
    const total = branches.length;
    void runAction(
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
      async (path) => {
        await api.resetTo(path, rev, mode);
        return "Branch reset";
      },
      undefined,
      repo,
    );

  const applyRewrite = async (steps: RewriteStepInput[], repo: string | null) => {
    const done = await runAction(
      async (path) => {
        await api.rewriteApply(path, steps);
        return "History rewritten";
      },
      undefined,
      repo,
    );
    if (done) closeDialog();
  };

  const applyAbsorb = async (repo: string | null) => {
    const done = await runAction(
      async (path) => {
        await api.absorbApply(path);
        return "Fixups written — fold them in with an autosquash rebase";
      },
      undefined,
      repo,
    );
    if (done) closeDialog();
  };

  // Answers whether it was saved: the dialog keeps what was typed when it was not.
  const saveIdentity = (name: string, email: string, repo?: string | null) =>
    runAction(
      async (path) => {
        await api.setIdentity(path, name, email);
        return "Identity set for this repository";
      },
      undefined,
      repo,
    );
  const clearIdentity = (repo?: string | null) =>
    void runAction(
      async (path) => {
        await api.clearIdentity(path);
        return "Back to your global identity";
      },
      undefined,
      repo,
    );

  const undoTo = async (to: string, branch: string, keepChanges: boolean, repo: string | null) => {
    closeDialog();
    const path = repo ?? shownPath();
    if (!path) return;
    await runAction(
      async (p) => {
        await api.undo(p, to, keepChanges);
        return `${branch} is back at ${short7(to)}`;
      },
      undefined,
      path,
    );
    if (shownPath() === path) await ws.loadRepository(path);
  };

  const rebaseDropped = (dragged: string, onto: string, repo: string | null) => {
    closeDialog();
    void runAction(
      async (path) => {
        const answer = await api.restack(path, dragged, onto, null);
        if (answer.dirty) {
          openDialog({ kind: "restack-dirty", branch: dragged, parent: onto, from: null });
          return null;
        }
        return `Rebased ${dragged} onto ${onto}`;
      },
      undefined,
      repo,
    );
  };
  const mergeDropped = (dragged: string, onto: string, repo: string | null) => {
    closeDialog();
    mergeInto(dragged, onto, repo);
  };

  const branchState = (name: string) => ws.data.stacks?.branches.find((b) => b.name === name)?.state;

  const palette: PaletteActions = {
    checkout: (branch) => checkout(branch),
    fetch,
    push,
    forcePush,
    clone: () => openDialog({ kind: "clone" }),
    addRemote: () => openDialog({ kind: "add-remote" }),
    applyPatches: () => void applyPatches(),
    setRemoteUrl: (remote) => openDialog({ kind: "remote-url", remote }),
    gotoCommit: () => openDialog({ kind: "goto" }),
    findCommit,
    compare,
    merge,
    mergeIntoTrunk,
    cherryPickAt,
    revertAt,
    resetToAt: (id) => openDialog({ kind: "reset", rev: id }),
    tagAt: (id) => openDialog({ kind: "tag", rev: id }),
    branchFrom: (id) => openDialog({ kind: "new-branch", at: id }),
    cherryPick: () => withSelectedCommit(cherryPickAt),
    revert: () => withSelectedCommit(revertAt),
    resetTo: () => withSelectedCommit((id) => openDialog({ kind: "reset", rev: id })),
    createTag: () => withSelectedCommit((id) => openDialog({ kind: "tag", rev: id })),
    deleteTag,
    pruneWorktrees,
    renameRemote: (remote) => openDialog({ kind: "rename-remote", remote }),
    removeRemote: (remote) => openDialog({ kind: "remove-remote", remote }),
    showPulls: () => ws.setView("pulls"),
    rewrite: () => void rewrite(),
    amend,
    addWorktree: () => openDialog({ kind: "worktree" }),
    openWorktree,
    removeWorktree,
    openChangeRequest: (branch) => void openChangeRequest(branch),
    restack,
    deleteFinished: () => openDialog({ kind: "finished" }),
    deleteBranch: (branch) => {
      const state = branchState(branch);
      openDialog({ kind: "delete-branch", branch, safe: state === "landed" || state === "squashed" });
    },
    renameBranch: (branch) => openDialog({ kind: "rename-branch", branch }),
    createBranch: () => openDialog({ kind: "new-branch" }),
    stash,
    absorb: () => void absorb(),
    popStash,
    dropStash,
    setMode,
    refresh: ws.refresh,
    open: () => void chooseRepository(),
    cycleTheme: ws.cycleTheme,
    openSettings: () => openDialog({ kind: "settings" }),
  };

  const menu: ContextMenuActions = {
    openChangeRequest: palette.openChangeRequest,
    mergeIntoTrunk,
    selectCommit,
    checkoutCommit,
    branchFrom: palette.branchFrom,
    tagAt: palette.tagAt,
    cherryPickAt,
    revertAt,
    resetToAt: palette.resetToAt,
    compareWith,
    exportPatchAt: (id) => void exportPatchAt(id),
    copy,
    checkout: palette.checkout,
    merge,
    restack,
    renameBranch: palette.renameBranch,
    deleteBranch: palette.deleteBranch,
    pushBranch,
    pullBranch: () => void pullBranch(),
    track,
    deleteTag,
    applyStash,
    popStash,
    dropStash,
    openWorktree,
    removeWorktree,
    updateSubmodule,
    openPath,
    showFilePane,
    stageFile,
    unstageFile,
    discardFile,
    ignore: (file, pattern) => void ignoreFile(file, pattern),
    ignoreOther: (file) => openDialog({ kind: "ignore", file }),
  };

  return {
    palette,
    menu,
    dialogRepo,
    // switching and merging
    checkout,
    checkoutCarryingChanges,
    track,
    checkoutCommit,
    visitCommit,
    merge,
    mergeIntoTrunk,
    restack,
    restackFirstCandidate,
    restackCarryingChanges,
    cherryPickAt,
    revertAt,
    // remotes
    fetch,
    pullBranch,
    push,
    forcePush,
    pushBranch,
    openChangeRequest,
    openInBrowser,
    // stashes and the like
    stash,
    popStash,
    applyStash,
    dropStash,
    openWorktree,
    removeWorktree,
    pruneWorktrees,
    updateSubmodule,
    openPath,
    deleteTag,
    // editing
    rewrite,
    absorb,
    amend,
    exportPatchAt,
    applyPatches,
    // working tree
    stageFile,
    unstageFile,
    stageHunk,
    stageLines,
    commit,
    discardFile,
    ignoreFile,
    ignoreFromDialog,
    // conflicts
    resolveFile,
    resolveRegions,
    abortOperation,
    finishMerge,
    continuePatching,
    skipPatch,
    // navigation
    setMode,
    selectCommit,
    selectBranch,
    selectCommitFromTree,
    showFilePane,
    findCommit,
    openCompare,
    compare,
    compareWith,
    compareWithParent,
    gotoRevision,
    copy,
    editNote,
    chooseRepository,
    cloneIntoFolder,
    // dialog answers
    createBranchNamed,
    renameBranchTo,
    deleteBranchConfirmed,
    tagNamed,
    addRemoteNamed,
    setRemoteUrlTo,
    renameRemoteTo,
    removeRemoteConfirmed,
    discardConfirmed,
    dropStashConfirmed,
    removeWorktreeConfirmed,
    deleteTagConfirmed,
    untrackConfirmed,
    addWorktreeFor,
    deleteFinishedBranches,
    resetToRev,
    applyRewrite,
    applyAbsorb,
    saveIdentity,
    clearIdentity,
    undoTo,
    rebaseDropped,
    mergeDropped,
  };
}

export type Actions = ReturnType<typeof createActions>;
