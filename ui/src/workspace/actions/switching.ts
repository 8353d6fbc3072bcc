// Switching and merging: checking out branches and commits, merging, restacking, cherry-picking
// and reverting. A switch changes the references and the work tree; a merge can touch anything.
import * as api from "../../bridge/client";
import { restackCandidates } from "../logic";
import { READS } from "../reads";
import type { Workspace } from "../workspace";

const short7 = (id: string) => id.slice(0, 7);
const short8 = (id: string) => id.slice(0, 8);

export function switchingActions(ws: Workspace) {
  const { runAction, openDialog, closeDialog, toasts } = ws;

  // After a successful switch the branch is the selected one (the summary and the tab follow it
  // through the re-read of the references).
  const noteCheckout = (path: string, branch: string) => {
    if (ws.shownPath() === path) ws.set({ selectedBranch: branch });
  };

  const checkout = (branch: string) =>
    void runAction("refs", async (path) => {
      const answer = await api.checkout(path, branch);
      if (answer.blocked.length > 0) {
        openDialog({ kind: "blocked", branch, files: answer.blocked });
        return null;
      }
      noteCheckout(path, branch);
      return `On ${branch}`;
    });

  const checkoutCarryingChanges = (branch: string, repo?: string | null) => {
    closeDialog();
    void runAction(
      "refs",
      async (path) => {
        const answer = await api.checkoutStashing(path, branch);
        noteCheckout(path, branch);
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
    void runAction("refs", async (path) => {
      const local = await api.trackRemoteBranch(path, remote, name);
      const answer = await api.checkout(path, local);
      if (answer.blocked.length > 0) {
        openDialog({ kind: "blocked", branch: local, files: answer.blocked });
        return null;
      }
      noteCheckout(path, local);
      return `On ${local}, tracking ${remote}/${name}`;
    });

  const checkoutCommit = (id: string) =>
    void runAction("refs", async (path) => {
      await api.checkoutCommit(path, id);
      return `Checked out ${short7(id)}`;
    });

  const visitCommit = (id: string) =>
    void runAction("refs", async (path) => {
      await api.checkoutCommit(path, id);
      return `Visiting ${short8(id)} — HEAD is detached`;
    });

  const merge = (branch: string) =>
    void runAction("all", async (path) => {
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
      "all",
      async (path) => {
        const answer = await api.checkout(path, target);
        if (answer.blocked.length > 0) {
          openDialog({ kind: "blocked", branch: target, files: answer.blocked });
          return null;
        }
        noteCheckout(path, target);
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
  const mergeIntoTrunk = (branch: string) => mergeInto(branch, ws.read(READS.stacks)?.trunk ?? null);

  const restack = (branch: string, parent: string, from: string | null) =>
    void runAction("refs", async (path) => {
      const answer = await api.restack(path, branch, parent, from);
      if (answer.dirty) {
        openDialog({ kind: "restack-dirty", branch, parent, from });
        return null;
      }
      return `Restacked ${branch} onto ${parent}`;
    });

  const restackFirstCandidate = (fromMenu: boolean) => {
    const first = restackCandidates(ws.read(READS.stacks) ?? null)[0];
    if (!first || first.parent === null) {
      if (fromMenu) toasts.push("info", "Nothing needs restacking.");
      return;
    }
    restack(first.name, first.parent, first.rebaseFrom);
  };

  const restackCarryingChanges = (branch: string, parent: string, from: string | null, repo?: string | null) => {
    closeDialog();
    void runAction(
      "refs",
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
    void runAction("refs", async (path) =>
      (await api.cherryPick(path, id)) ? "Cherry-picked" : { kind: "info", text: "Cherry-pick conflicts — resolve them below" },
    );
  const revertAt = (id: string) =>
    void runAction("refs", async (path) =>
      (await api.revert(path, id)) ? "Reverted" : { kind: "info", text: "Revert conflicts — resolve them below" },
    );
  const withSelectedCommit = (then: (id: string) => void) => {
    const id = ws.get().selectedCommit;
    if (!id) {
      toasts.push("info", "Pick a commit first");
      return;
    }
    then(id);
  };

  // The two answers of a branch dropped onto another.
  const rebaseDropped = (dragged: string, onto: string, repo: string | null) => {
    closeDialog();
    void runAction(
      "refs",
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

  return {
    checkout: (branch: string) => checkout(branch),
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
    cherryPick: () => withSelectedCommit(cherryPickAt),
    revert: () => withSelectedCommit(revertAt),
    resetTo: () => withSelectedCommit((id) => openDialog({ kind: "reset", rev: id })),
    createTag: () => withSelectedCommit((id) => openDialog({ kind: "tag", rev: id })),
    rebaseDropped,
    mergeDropped,
  };
}
