// Editing history: rewriting a branch, absorbing changes as fixups, amending, patch series in
// and out, undoing the last movement of a branch, and the operations of the conflicts panel.
import * as api from "../../bridge/client";
import { errorText, pickPath } from "../../bridge/client";
import type { PatchSeriesOutcome, ResolveSide, RewriteStepInput } from "../../bridge/records";
import { plural } from "../logic";
import { READS } from "../reads";
import type { Workspace } from "../workspace";

const short7 = (id: string) => id.slice(0, 7);

export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

export function editingActions(ws: Workspace) {
  const { runAction, openDialog, closeDialog, toasts } = ws;

  // Reads a plan and opens its dialog: busy while it is read, and nothing written.
  const readPlan = async <T>(read: (path: string) => Promise<T>, then: (plan: T) => void) => {
    const path = ws.shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const plan = await read(path);
      if (ws.shownPath() === path) then(plan);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const rewrite = () =>
    readPlan(api.rewritePlan, (steps) => {
      if (steps.length === 0) toasts.push("info", "This branch has no commits of its own to rewrite.");
      else openDialog({ kind: "rewrite", steps });
    });
  const absorb = () => readPlan(api.absorbPlan, (plan) => openDialog({ kind: "absorb", plan }));

  const amend = () =>
    void runAction("refs", async (path) => {
      await api.amendHead(path);
      return "Amended the last commit";
    });

  const exportPatchAt = async (id: string) => {
    if (!ws.shownPath()) return;
    const folder = await pickPath({ directory: true, multiple: false, title: "Save the patch into" }).catch(() => null);
    if (typeof folder !== "string") return;
    // The folder may lie inside the work tree.
    void runAction("worktree", async (path) => {
      const written = await api.exportPatches(path, [id], folder);
      return `Wrote ${written.length > 0 ? fileNameOf(written[0].path) : ""}`;
    });
  };

  const patchOutcome = (outcome: PatchSeriesOutcome, files: number) =>
    outcome.state === "conflicted"
      ? { kind: "info" as const, text: `${outcome.applied} of ${files} applied, then it conflicted — resolve it below` }
      : `Applied ${outcome.commits} ${plural(outcome.commits, "patch", "patches")}`;

  const applyPatches = async () => {
    if (!ws.shownPath()) return;
    const picked = await pickPath({
      multiple: true,
      title: "Apply patches",
      filters: [{ name: "Patches", extensions: ["patch", "diff", "mbox", "eml"] }],
    }).catch(() => null);
    const files = typeof picked === "string" ? [picked] : Array.isArray(picked) ? picked : [];
    if (files.length === 0) return;
    void runAction("refs", async (path) => patchOutcome(await api.applyPatches(path, files), files.length));
  };

  const applyRewrite = async (steps: RewriteStepInput[], repo: string | null) => {
    const done = await runAction(
      "refs",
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
      "refs",
      async (path) => {
        await api.absorbApply(path);
        return "Fixups written — fold them in with an autosquash rebase";
      },
      undefined,
      repo,
    );
    if (done) closeDialog();
  };

  // After an undo the newest commit and the head branch are selected, as after a load.
  const undoTo = async (to: string, branch: string, keepChanges: boolean, repo: string | null) => {
    closeDialog();
    const path = repo ?? ws.shownPath();
    if (!path) return;
    const done = await runAction(
      "all",
      async (p) => {
        await api.undo(p, to, keepChanges);
        return `${branch} is back at ${short7(to)}`;
      },
      undefined,
      path,
    );
    if (!done || ws.shownPath() !== path) return;
    const graph = await ws.queries.fetch(READS.graph, path).catch(() => null);
    if (ws.shownPath() !== path) return;
    ws.set({ selectedBranch: ws.summary()?.head ?? null, changesSelection: null });
    ws.setSelectedCommit(graph && graph.rows.length > 0 ? graph.rows[0].id : null);
  };

  // ---- The conflicts panel ----

  const resolveFile = (file: string, side: ResolveSide) => void runAction("worktree", (path) => api.resolveConflict(path, file, side));
  const resolveRegions = (file: string, content: string) =>
    void runAction("worktree", async (path) => {
      await api.resolveRegions(path, file, content);
      return `${file} resolved`;
    });
  const abortOperation = () => {
    const operation = ws.read(READS.conflicts)?.operation ?? "none";
    void runAction("all", async (path) => {
      if (operation === "apply-patch") await api.abortPatching(path);
      else await api.abortOperation(path);
      return `Aborted the ${operation}`;
    });
  };
  const finishMerge = (message: string) =>
    void runAction("refs", async (path) => {
      await api.commitMerge(path, message);
      return "Merge committed";
    });
  const continuePatching = () =>
    void runAction("refs", async (path) => {
      const outcome = await api.continuePatching(path);
      return outcome.state === "conflicted"
        ? { kind: "info", text: "The next patch conflicts too — resolve it below" }
        : "The series is applied";
    });
  const skipPatch = () =>
    void runAction("refs", async (path) => {
      await api.skipPatch(path);
      return "Skipped that patch";
    });

  return {
    rewrite: () => void rewrite(),
    absorb: () => void absorb(),
    amend,
    exportPatchAt: (id: string) => void exportPatchAt(id),
    applyPatches: () => void applyPatches(),
    applyRewrite,
    applyAbsorb,
    undoTo,
    resolveFile,
    resolveRegions,
    abortOperation,
    finishMerge,
    continuePatching,
    skipPatch,
  };
}
