// The work tree and commits: staging by file, hunk or line, discarding, untracking and ignoring,
// committing and amending, and the identity commits are made with. Staging touches the index and
// the work tree only, so it re-reads nothing else: on a large history the file shows as staged as
// soon as the status is read again. A commit moves the branch and re-reads the references.
import * as api from "../../bridge/client";
import type { IgnoreDestination } from "../../bridge/records";
import { plural } from "../logic";
import type { Workspace } from "../workspace";

export function changeActions(ws: Workspace) {
  const { runAction, openDialog, closeDialog, toasts } = ws;

  const stageFile = (file: string) => void runAction("worktree", (path) => api.stage(path, file));
  const unstageFile = (file: string) => void runAction("worktree", (path) => api.unstage(path, file));
  const stageHunk = (file: string, header: string, stage: boolean) =>
    void runAction("worktree", (path) => api.stageHunk(path, file, header, stage));
  const stageLines = (file: string, header: string, lines: number[], stage: boolean) => {
    const n = lines.length;
    void runAction("worktree", async (path) => {
      await api.stageLines(path, file, header, lines, stage);
      return `${stage ? "Staged" : "Unstaged"} ${n} ${plural(n, "line", "lines")}`;
    });
  };

  // An amend without a message keeps the head commit's own message byte for byte.
  const commit = (message: string | null, { amend: amending }: { amend: boolean }) =>
    runAction("refs", async (path) => {
      if (amending) await api.amendHead(path, message);
      else await api.commit(path, message ?? "");
      if (ws.shownPath() === path) ws.set({ changesSelection: null });
      return amending ? "Amended" : "Committed";
    });

  const discardFile = (file: string) => openDialog({ kind: "discard", file });
  const discardConfirmed = (file: string, repo: string | null) =>
    void runAction(
      "worktree",
      async (path) => {
        await api.discard(path, file);
        return `Discarded ${file}`;
      },
      undefined,
      repo,
    );

  const ignoreFile = async (file: string, pattern: string) => {
    const path = ws.shownPath();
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
    void runAction(
      "worktree",
      async (p) => {
        await api.ignore(p, pattern, "shared");
        return `Ignoring ${pattern}`;
      },
      undefined,
      path,
    );
  };

  // The dialog stays until the rule is written, so a refused pattern is still there to correct.
  const ignoreFromDialog = async (file: string, pattern: string, destination: IgnoreDestination, repo: string | null) => {
    const path = repo ?? ws.shownPath();
    if (!path) return false;
    const answer = await api.canIgnore(path, file).catch(() => "yes" as const);
    if (answer === "tracked") {
      openDialog({ kind: "untrack", file, pattern, destination });
      return true;
    }
    const done = await runAction(
      "worktree",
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

  const untrackConfirmed = (file: string, pattern: string, destination: IgnoreDestination | undefined, repo: string | null) =>
    void runAction(
      "worktree",
      async (path) => {
        await api.untrack(path, file);
        await api.ignore(path, pattern, destination ?? "shared");
        return `No longer tracking ${file}`;
      },
      undefined,
      repo,
    );

  // Answers whether it was saved: the dialog keeps what was typed when it was not.
  const saveIdentity = (name: string, email: string, repo?: string | null) =>
    runAction(
      "all",
      async (path) => {
        await api.setIdentity(path, name, email);
        return "Identity set for this repository";
      },
      undefined,
      repo,
    );
  const clearIdentity = (repo?: string | null) =>
    void runAction(
      "all",
      async (path) => {
        await api.clearIdentity(path);
        return "Back to your global identity";
      },
      undefined,
      repo,
    );

  return {
    stageFile,
    unstageFile,
    stageHunk,
    stageLines,
    commit,
    discardFile,
    discardConfirmed,
    ignore: (file: string, pattern: string) => void ignoreFile(file, pattern),
    ignoreOther: (file: string) => openDialog({ kind: "ignore", file }),
    ignoreFromDialog,
    untrackConfirmed,
    saveIdentity,
    clearIdentity,
    fixIdentity: () => openDialog({ kind: "identity" }),
  };
}
