// The one dialog the workspace shows: the prompts and confirmations it draws itself, the
// two-branch choice, the restack and switch questions, and the dialogs with their own components.
// Every answer acts on the repository the dialog was opened for.
import { AbsorbDialog } from "../dialogs/AbsorbDialog";
import { DeleteFinishedDialog } from "../dialogs/DeleteFinishedDialog";
import { IdentityDialog } from "../dialogs/IdentityDialog";
import { IgnoreDialog } from "../dialogs/IgnoreDialog";
import { ResetDialog } from "../dialogs/ResetDialog";
import { RewriteDialog } from "../dialogs/RewriteDialog";
import { UndoDialog } from "../dialogs/UndoDialog";
import { ShortcutsDialog } from "../help/ShortcutHelp";
import { ConfirmDialog, Dialog, PromptDialog } from "../primitives";
import { SettingsDialog } from "../settings/SettingsDialog";
import { useActions, useRepoData, useWorkspace, useWs } from "./hooks";
import { finishedBranches } from "./logic";
import { READS } from "./reads";
import { shownSummary } from "./state";
import type { OpenDialog } from "./types";

export const BLOCKED_LIST_LIMIT = 10;

export function BlockedCheckoutDialog({
  branch,
  files,
  busy,
  onSwitch,
  onClose,
}: {
  branch: string;
  files: string[];
  busy: boolean;
  onSwitch: () => void;
  onClose: () => void;
}) {
  const shown = files.slice(0, BLOCKED_LIST_LIMIT);
  const more = files.length - BLOCKED_LIST_LIMIT;
  return (
    <Dialog title="Changes in the way" onClose={onClose}>
      <div className="dialog-body">
        <p>
          Nothing has moved. These changes are on files that <b>{branch}</b> also changes, so switching would overwrite{" "}
          {files.length === 1 ? "it" : "them"}.
        </p>
        <ul className="blocked-list">
          {shown.map((file) => (
            <li key={file} className="path">
              {file}
            </li>
          ))}
          {more > 0 && <li className="blocked-more">and {more} more</li>}
        </ul>
        <p>Everything else you have uncommitted comes along either way — only these are in the way.</p>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Stay here
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={onSwitch}>
          Stash them and switch
        </button>
      </div>
    </Dialog>
  );
}

export function RestackDirtyDialog({
  branch,
  parent,
  busy,
  onRestack,
  onClose,
}: {
  branch: string;
  parent: string;
  busy: boolean;
  onRestack: () => void;
  onClose: () => void;
}) {
  return (
    <Dialog title="Uncommitted changes" onClose={onClose}>
      <div className="dialog-body">
        <p>
          Restacking <b>{branch}</b> onto <b>{parent}</b> replays its commits, and your uncommitted work would be carried
          into that. Nothing has been touched.
        </p>
        <p>
          Brisel can put the work aside, restack, and give it back. If it will not go back cleanly onto the replayed commits
          it stays in the stash and you will be told — nothing is lost either way.
        </p>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Leave it
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={onRestack}>
          Stash and restack
        </button>
      </div>
    </Dialog>
  );
}

export function BranchDropDialog({
  dragged,
  onto,
  onMerge,
  onRebase,
  onClose,
}: {
  dragged: string;
  onto: string;
  onMerge: () => void;
  onRebase: () => void;
  onClose: () => void;
}) {
  return (
    <Dialog title="Two branches" onClose={onClose}>
      <div className="dialog-body">
        You dropped <b>{dragged}</b> onto <b>{onto}</b>.
      </div>
      <div className="choices">
        <button type="button" className="choice as-button" onClick={onMerge}>
          <span className="choice-text">
            <span className="choice-label">
              Merge {dragged} into {onto}
            </span>
            <span className="choice-what">
              Switches to {onto} and brings the other branch in. Adds a commit; neither history is rewritten.
            </span>
          </span>
        </button>
        <button type="button" className="choice as-button" onClick={onRebase}>
          <span className="choice-text">
            <span className="choice-label">
              Rebase {dragged} onto {onto}
            </span>
            <span className="choice-what">
              Replays {dragged}'s own commits on top of {onto}. Rewrites {dragged}, so anybody who has pulled it has
              history you no longer have.
            </span>
          </span>
        </button>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Dialog>
  );
}

export function WorkspaceDialogs({ dialog }: { dialog: OpenDialog }) {
  const ws = useWorkspace();
  const actions = useActions();
  const close = ws.closeDialog;
  const repo = dialog.repo;
  const busy = useWs((s) => s.busy);
  const summary = useWs(shownSummary);
  const stacks = useRepoData(READS.stacks) ?? null;
  const remotes = useRepoData(READS.remotes) ?? [];
  const identity = useRepoData(READS.identity) ?? null;
  const theme = useWs((s) => s.theme);
  const diffOptions = useWs((s) => s.diffOptions);
  const texture = useWs((s) => s.texture);
  const trunk = stacks?.trunk ?? null;
  switch (dialog.kind) {
    case "new-branch":
      return (
        <PromptDialog
          title={dialog.at ? `New branch at ${dialog.at.slice(0, 7)}` : "New branch"}
          label="Name"
          placeholder="fix/the-thing"
          confirmLabel="Create and switch"
          onSubmit={(name) => actions.createBranchNamed(name, dialog.at ?? null, repo)}
          onClose={close}
        />
      );
    case "rename-branch":
      return (
        <PromptDialog
          title={`Rename ${dialog.branch}`}
          label="New name"
          initial={dialog.branch}
          confirmLabel="Rename"
          onSubmit={(name) => actions.renameBranchTo(dialog.branch, name, repo)}
          onClose={close}
        />
      );
    case "delete-branch":
      return dialog.safe ? (
        <ConfirmDialog
          title={`Delete ${dialog.branch}?`}
          body={
            <>
              Its work is already on {trunk ? <b>{trunk}</b> : "the trunk"}, so nothing is lost.
            </>
          }
          confirmLabel="Delete"
          onConfirm={() => actions.deleteBranchConfirmed(dialog.branch, false, repo)}
          onClose={close}
        />
      ) : (
        <ConfirmDialog
          title={`Delete ${dialog.branch}?`}
          body={
            <>
              This branch has work that is <b>not</b> on {trunk ?? "the trunk"}. Deleting it leaves those commits
              unreachable — only the reflog will know where they were.
            </>
          }
          confirmLabel="Delete anyway"
          danger
          onConfirm={() => actions.deleteBranchConfirmed(dialog.branch, true, repo)}
          onClose={close}
        />
      );
    case "finished":
      return (
        <DeleteFinishedDialog
          branches={finishedBranches(stacks)}
          busy={busy}
          onConfirm={(branches) => actions.deleteFinishedBranches(branches, repo)}
          onClose={close}
        />
      );
    case "tag":
      return (
        <PromptDialog
          title={`Tag ${dialog.rev.slice(0, 8)}`}
          label="Name"
          placeholder="v1.2.0"
          confirmLabel="Tag"
          onSubmit={(name) => actions.tagNamed(name, dialog.rev, repo)}
          onClose={close}
        />
      );
    case "reset":
      return (
        <ResetDialog
          branch={summary?.head && !summary.detached ? summary.head : "HEAD"}
          rev={dialog.rev}
          busy={busy}
          onReset={(mode) => actions.resetToRev(dialog.rev, mode, repo)}
          onClose={close}
        />
      );
    case "goto":
      return (
        <PromptDialog
          title="Go to commit"
          label="Revision"
          placeholder="4044ae1, v0.1.0, main, HEAD~3"
          confirmLabel="Go"
          onSubmit={(text) => void actions.gotoRevision(text, repo)}
          onClose={close}
        />
      );
    case "clone":
      return (
        <PromptDialog
          title="Clone a repository"
          label="URL"
          placeholder="https://github.com/owner/repository.git"
          confirmLabel="Choose a folder…"
          onSubmit={(url) => void actions.cloneIntoFolder(url)}
          onClose={close}
        />
      );
    case "add-remote":
      return (
        <PromptDialog
          title="Add a remote"
          label="URL"
          placeholder="git@github.com:owner/repository.git"
          confirmLabel="Next: name it"
          onSubmit={(url) => setTimeout(() => ws.openDialog({ kind: "name-remote", url }))}
          onClose={close}
        />
      );
    case "name-remote":
      return (
        <PromptDialog
          title="Name the remote"
          label="Name"
          placeholder="upstream"
          initial={remotes.some((r) => r.name === "origin") ? "upstream" : "origin"}
          confirmLabel="Add"
          onSubmit={(name) => actions.addRemoteNamed(name, dialog.url, repo)}
          onClose={close}
        />
      );
    case "remote-url":
      return (
        <PromptDialog
          title={`Change the URL of ${dialog.remote}`}
          label="URL"
          initial={remotes.find((r) => r.name === dialog.remote)?.url ?? ""}
          confirmLabel="Save"
          onSubmit={(url) => actions.setRemoteUrlTo(dialog.remote, url, repo)}
          onClose={close}
        />
      );
    case "rename-remote":
      return (
        <PromptDialog
          title={`Rename ${dialog.remote}`}
          label="New name"
          initial={dialog.remote}
          confirmLabel="Rename"
          onSubmit={(name) => void actions.renameRemoteTo(dialog.remote, name, repo)}
          onClose={close}
        />
      );
    case "remove-remote":
      return (
        <ConfirmDialog
          title={`Remove ${dialog.remote}?`}
          body="Its remote-tracking branches go with it. Nothing local is touched, and nothing on the server is either."
          confirmLabel="Remove"
          danger
          onConfirm={() => actions.removeRemoteConfirmed(dialog.remote, repo)}
          onClose={close}
        />
      );
    case "worktree":
      return (
        <PromptDialog
          title="New worktree"
          label="Branch"
          placeholder="feat/review"
          confirmLabel="Choose a folder…"
          onSubmit={(branch) => void actions.addWorktreeFor(branch, repo)}
          onClose={close}
        />
      );
    case "rewrite":
      return (
        <RewriteDialog
          steps={dialog.steps}
          repoPath={repo ?? ""}
          busy={busy}
          onApply={(steps) => void actions.applyRewrite(steps, repo)}
          onClose={close}
        />
      );
    case "absorb":
      return <AbsorbDialog plan={dialog.plan} busy={busy} onConfirm={() => void actions.applyAbsorb(repo)} onClose={close} />;
    case "discard":
      return (
        <ConfirmDialog
          title={`Discard changes to ${dialog.file}?`}
          body="The file goes back to what it was at the last commit. This is the one thing here with no reflog entry to find it in again."
          confirmLabel="Discard"
          danger
          onConfirm={() => actions.discardConfirmed(dialog.file, repo)}
          onClose={close}
        />
      );
    case "drop-stash":
      return (
        <ConfirmDialog
          title={dialog.message ? `Discard the stash “${dialog.message}”?` : "Discard this stash?"}
          body="Its changes go with it. A dropped stash has no reflog entry to find it in again."
          confirmLabel="Discard"
          danger
          onConfirm={() => actions.dropStashConfirmed(dialog.index, repo)}
          onClose={close}
        />
      );
    case "delete-tag":
      return (
        <ConfirmDialog
          title={`Delete ${dialog.name}?`}
          body="The tag goes, the commits it points at stay. Nothing records where a deleted tag pointed."
          confirmLabel="Delete"
          danger
          onConfirm={() => actions.deleteTagConfirmed(dialog.name, repo)}
          onClose={close}
        />
      );
    case "remove-worktree":
      return (
        <ConfirmDialog
          title={`Remove ${dialog.name}?`}
          body="Its folder is deleted from the disk. A worktree with uncommitted changes is refused rather than removed."
          confirmLabel="Remove"
          danger
          onConfirm={() => actions.removeWorktreeConfirmed(dialog.name, repo)}
          onClose={close}
        />
      );
    case "drop":
      return (
        <BranchDropDialog
          dragged={dialog.dragged}
          onto={dialog.onto}
          onMerge={() => actions.mergeDropped(dialog.dragged, dialog.onto, repo)}
          onRebase={() => actions.rebaseDropped(dialog.dragged, dialog.onto, repo)}
          onClose={close}
        />
      );
    case "ignore":
      return (
        <IgnoreDialog
          repoPath={repo ?? ""}
          file={dialog.file}
          busy={busy}
          onConfirm={(pattern, destination) => actions.ignoreFromDialog(dialog.file, pattern, destination, repo)}
          onClose={close}
        />
      );
    case "untrack":
      return (
        <ConfirmDialog
          title={`${dialog.file} is tracked by git`}
          body={
            <>
              <p className="untrack-first">
                An ignore rule does nothing for a file git is already following — it keeps appearing however many rules
                you add. git has to stop tracking it first.
              </p>
              <p className="muted">
                The file stays on disk. It becomes a deletion to commit, so everybody else stops getting it too — which is
                usually the point.
              </p>
            </>
          }
          confirmLabel="Stop tracking and ignore"
          onConfirm={() => actions.untrackConfirmed(dialog.file, dialog.pattern, dialog.destination, repo)}
          onClose={close}
        />
      );
    case "identity":
      return (
        <IdentityDialog
          identity={identity}
          onSave={(name, email) => actions.saveIdentity(name, email, repo)}
          onClear={() => actions.clearIdentity(repo)}
          onClose={close}
        />
      );
    case "blocked":
      return (
        <BlockedCheckoutDialog
          branch={dialog.branch}
          files={dialog.files}
          busy={busy}
          onSwitch={() => actions.checkoutCarryingChanges(dialog.branch, repo)}
          onClose={close}
        />
      );
    case "restack-dirty":
      return (
        <RestackDirtyDialog
          branch={dialog.branch}
          parent={dialog.parent}
          busy={busy}
          onRestack={() => actions.restackCarryingChanges(dialog.branch, dialog.parent, dialog.from, repo)}
          onClose={close}
        />
      );
    case "undo":
      return (
        <UndoDialog
          undoable={dialog.undoable}
          busy={busy}
          onUndo={(keep) => void actions.undoTo(dialog.undoable.to, dialog.undoable.branch, keep, repo)}
          onClose={close}
        />
      );
    case "settings":
      return (
        <SettingsDialog
          repoPath={repo ?? ""}
          identity={identity}
          theme={theme}
          diffOptions={diffOptions}
          texture={texture}
          onSaveIdentity={(name, email) => actions.saveIdentity(name, email, repo)}
          onClearIdentity={() => actions.clearIdentity(repo)}
          onTheme={ws.setTheme}
          onDiffOptions={ws.setDiffOptions}
          onTexture={ws.setTexture}
          onOpenRepository={(path) => {
            close();
            void ws.openRepositoryTab(path);
          }}
          onClose={close}
        />
      );
    case "shortcuts":
      return <ShortcutsDialog onClose={close} />;
  }
}
