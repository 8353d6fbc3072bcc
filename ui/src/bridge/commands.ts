// One function per back-end command: the page's only road to the back end. Each sends every key
// the command reads, in the order it reads them, null for an optional value not supplied, and
// returns the call's promise as it is: no caching, retrying or conversion. A failed call rejects
// with the back end's text; `errorText` turns any failure into what the user is shown.
import type * as R from "./records";
import { transport, type PickOptions, type ShellEvent } from "./transport";

type Args = Record<string, unknown>;

function invoke<T>(command: string, args: Args = {}): Promise<T> {
  return transport().invoke(command, args) as Promise<T>;
}

// A front-end step that failed shows its own message; a rejected command shows the back end's
// text exactly as it came: no prefix, no translation, no trimming.
export function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

// ---- Shell services ----

export function listen<K extends keyof R.EventPayloads>(
  event: K,
  handler: (event: ShellEvent<R.EventPayloads[K]>) => void,
): Promise<() => void> {
  return transport().listen(event, handler as (event: ShellEvent<unknown>) => void);
}

// Ends a subscription whose `listen` promise may not have settled yet: it ends as soon as it does.
export function unlistenWhenReady(pending: Promise<() => void>): void {
  pending.then(
    (stop) => stop(),
    () => {},
  );
}

export function pickPath(options: PickOptions): Promise<string | string[] | null> {
  return transport().pickPath(Object.freeze({ ...options }));
}

export function openUrl(url: string): Promise<unknown> {
  return transport().openUrl(url);
}

// ---- Application shell ----

export const startupView = () => invoke<R.StartupView>("startup_view");
export const startupPaths = () => invoke<string[]>("startup_paths");
export const installKind = () => invoke<R.InstallKind>("install_kind");
export const readSession = () => invoke<R.SessionState | null>("read_session");
export const writeSession = (state: R.SessionState) => invoke<null>("write_session", { state });
export const watchRepository = (path: string) => invoke<null>("watch_repository", { path });
export const unwatchRepository = () => invoke<null>("unwatch_repository");

// ---- History and diffs ----

export const openRepository = (path: string) => invoke<R.OpenedRepoDto>("open_repository", { path });
// Connections come compact (see GraphRowDto): a large history's full answer runs to hundreds of megabytes.
export const commitGraph = (path: string) =>
  invoke<R.CommitGraphDto>("commit_graph", { path, limit: null, connections: "runs" });
export const commitDetail = (path: string, id: string) => invoke<R.CommitDetailDto>("commit_detail", { path, id });
export const fileDiff = (path: string, file: string, staged: boolean) =>
  invoke<R.FileDiffDto>("file_diff", { path, file, staged });
export const compare = (path: string, from: string, to: string) =>
  invoke<R.CompareFileDto[]>("compare", { path, from, to });
export const compareFile = (path: string, from: string, to: string, file: string) =>
  invoke<R.FileDiffDto>("compare_file", { path, from, to, file });
export const blame = (path: string, file: string) => invoke<R.BlameChunkDto[]>("blame", { path, file });
export const fileHistory = (path: string, file: string) =>
  invoke<R.HistoryEntryDto[]>("file_history", { path, file, limit: null });
export const headDescription = (path: string) => invoke<R.HeadDescriptionDto>("head_description", { path });
export const resolveRevision = (path: string, rev: string) => invoke<string | null>("resolve_revision", { path, rev });
export const cloneRepository = (url: string, into: string) => invoke<string>("clone_repository", { url, into });

// ---- Working tree and commits ----

export const workingTree = (path: string) => invoke<R.StatusEntryDto[]>("working_tree", { path });
export const stage = (path: string, file: string) => invoke<null>("stage", { path, file });
export const unstage = (path: string, file: string) => invoke<null>("unstage", { path, file });
export const untrack = (path: string, file: string) => invoke<null>("untrack", { path, file });
export const discard = (path: string, file: string) => invoke<null>("discard", { path, file });
export const stageHunk = (path: string, file: string, header: string, stage: boolean) =>
  invoke<null>("stage_hunk", { path, file, header, stage });
export const stageLines = (path: string, file: string, header: string, lines: number[], stage: boolean) =>
  invoke<null>("stage_lines", { path, file, header, lines, stage });
export const canIgnore = (path: string, file: string) => invoke<R.CanIgnore>("can_ignore", { path, file });
export const ignore = (path: string, pattern: string, destination: R.IgnoreDestination = "shared") =>
  invoke<null>("ignore", { path, pattern, destination });
export const ignoreCandidates = (file: string) => invoke<R.IgnoreCandidateDto[]>("ignore_candidates", { file });
export const ignorePreview = (path: string, pattern: string) =>
  invoke<R.IgnorePreviewDto>("ignore_preview", { path, pattern });
export const commit = (path: string, message: string) => invoke<string>("commit", { path, message });
export const amendHead = (path: string, message?: string | null) =>
  invoke<string>("amend_head", { path, message: message ?? null });
export const commitMerge = (path: string, message: string) => invoke<string>("commit_merge", { path, message });
export const mergeMessage = (path: string) => invoke<string | null>("merge_message", { path });
export const signing = (path: string) => invoke<R.SigningFormat>("signing", { path });
export const identity = (path: string) => invoke<R.IdentityDto>("identity", { path });
export const setIdentity = (path: string, name: string, email: string) =>
  invoke<null>("set_identity", { path, name, email });
export const clearIdentity = (path: string) => invoke<null>("clear_identity", { path });
export const noteNamespaces = (path: string) => invoke<string[]>("note_namespaces", { path });
export const setNote = (path: string, id: string, namespace: string, message: string) =>
  invoke<null>("set_note", { path, id, namespace, message });
export const stashes = (path: string) => invoke<R.StashDto[]>("stashes", { path });
export const stashPush = (path: string) => invoke<string>("stash_push", { path, message: null });
export const stashApply = (path: string, index: number) => invoke<null>("stash_apply", { path, index });
export const stashPop = (path: string, index: number) => invoke<null>("stash_pop", { path, index });
export const stashDrop = (path: string, index: number) => invoke<null>("stash_drop", { path, index });
export const undoable = (path: string) => invoke<R.UndoableDto | null>("undoable", { path });
export const undo = (path: string, to: string, keepChanges: boolean) => invoke<null>("undo", { path, to, keepChanges });

// ---- Stacks and history editing ----

export const stacks = (path: string) => invoke<R.StacksDto>("stacks", { path, trunk: null });
export const restack = (path: string, branch: string, parent: string, from: string | null) =>
  invoke<R.RestackDto>("restack", { path, branch, parent, from });
export const restackStashing = (path: string, branch: string, parent: string, from: string | null) =>
  invoke<R.RestackStashingDto>("restack_stashing", { path, branch, parent, from });
export const rewritePlan = (path: string) => invoke<R.RewriteStepDto[]>("rewrite_plan", { path });
export const rewriteApply = (path: string, steps: R.RewriteStepInput[]) =>
  invoke<string>("rewrite_apply", {
    path,
    steps: steps.map((s) => ({ verb: s.verb, commit: s.commit, message: s.message ?? null })),
  });
export const absorbPlan = (path: string) => invoke<R.AbsorbPlanDto>("absorb_plan", { path });
export const absorbApply = (path: string) => invoke<number>("absorb_apply", { path });
export const exportPatches = (path: string, commits: string[], into: string) =>
  invoke<R.PatchFileDto[]>("export_patches", { path, commits, into });
export const applyPatches = (path: string, files: string[]) =>
  invoke<R.PatchSeriesOutcome>("apply_patches", { path, files });
export const continuePatching = (path: string) => invoke<R.PatchSeriesOutcome>("continue_patching", { path });
export const skipPatch = (path: string) => invoke<R.PatchSeriesOutcome>("skip_patch", { path });
export const abortPatching = (path: string) => invoke<R.PatchSeriesOutcome>("abort_patching", { path });

// ---- Branches, remotes and merging ----

export const remotes = (path: string) => invoke<R.RemoteDto[]>("remotes", { path });
export const addRemote = (path: string, name: string, url: string) => invoke<null>("add_remote", { path, name, url });
export const removeRemote = (path: string, name: string) => invoke<null>("remove_remote", { path, name });
export const renameRemote = (path: string, from: string, to: string) =>
  invoke<string[]>("rename_remote", { path, from, to });
export const setRemoteUrl = (path: string, name: string, url: string) =>
  invoke<null>("set_remote_url", { path, name, url });
export const fetch = (path: string, remote?: string | null) => invoke<null>("fetch", { path, remote: remote ?? null });
export const pull = (path: string) => invoke<string>("pull", { path, remote: null });
export const push = (path: string, branch: string, force?: R.PushForce | null, remote?: string | null) =>
  invoke<null>("push", { path, branch, remote: remote ?? null, force: force ?? null });
export const trackingAll = (path: string) => invoke<R.TrackingDto[]>("tracking_all", { path });
export const tracking = (path: string, branch: string) => invoke<R.AheadBehindDto | null>("tracking", { path, branch });
export const remoteBranches = (path: string) => invoke<R.RemoteBranchDto[]>("remote_branches", { path });
export const trackRemoteBranch = (path: string, remote: string, name: string) =>
  invoke<string>("track_remote_branch", { path, remote, name, local: null });
export const createBranch = (path: string, name: string, at: string | null, switchTo: boolean) =>
  invoke<null>("create_branch", { path, name, at, switch: switchTo });
export const deleteBranch = (path: string, name: string, force: boolean) =>
  invoke<null>("delete_branch", { path, name, force });
export const renameBranch = (path: string, from: string, to: string) => invoke<null>("rename_branch", { path, from, to });
export const deleteFinished = (path: string, branches: R.FinishedDto[]) =>
  invoke<R.NotDeletedDto[]>("delete_finished", { path, branches });
export const tags = (path: string) => invoke<R.TagDto[]>("tags", { path });
export const createTag = (path: string, name: string, rev: string) =>
  invoke<null>("create_tag", { path, name, rev, message: null });
export const deleteTag = (path: string, name: string) => invoke<null>("delete_tag", { path, name });
export const checkout = (path: string, branch: string) => invoke<R.CheckoutDto>("checkout", { path, branch });
export const checkoutStashing = (path: string, branch: string) =>
  invoke<R.StashedCheckoutDto>("checkout_stashing", { path, branch });
export const checkoutCommit = (path: string, rev: string) => invoke<null>("checkout_commit", { path, rev });
export const merge = (path: string, branch: string) => invoke<R.MergeOutcome>("merge", { path, branch });
export const cherryPick = (path: string, rev: string) => invoke<boolean>("cherry_pick", { path, rev });
export const revert = (path: string, rev: string) => invoke<boolean>("revert", { path, rev });
export const resetTo = (path: string, rev: string, mode: R.ResetMode) => invoke<null>("reset_to", { path, rev, mode });
export const abortOperation = (path: string) => invoke<null>("abort_operation", { path });
export const conflicts = (path: string) => invoke<R.ConflictsDto>("conflicts", { path });
export const conflictSide = (path: string, file: string, side: R.ConflictSide) =>
  invoke<string | null>("conflict_side", { path, file, side });
export const conflictRegions = (path: string, file: string) =>
  invoke<R.RegionDto[] | null>("conflict_regions", { path, file });
export const resolveRegions = (path: string, file: string, content: string) =>
  invoke<null>("resolve_regions", { path, file, content });
export const resolveConflict = (path: string, file: string, side: R.ResolveSide) =>
  invoke<null>("resolve_conflict", { path, file, side });
export const worktrees = (path: string) => invoke<R.WorktreeDto[]>("worktrees", { path });
export const addWorktree = (path: string, at: string, branch: string) =>
  invoke<string>("add_worktree", { path, at, branch });
export const removeWorktree = (path: string, name: string, force: boolean) =>
  invoke<null>("remove_worktree", { path, name, force });
export const pruneWorktrees = (path: string) => invoke<number>("prune_worktrees", { path });
export const submodules = (path: string) => invoke<R.SubmoduleDto[]>("submodules", { path });
export const updateSubmodule = (path: string, name: string) => invoke<null>("update_submodule", { path, name });

// ---- Forge integration ----

export const pullRequests = (path: string) => invoke<R.PullRequest[]>("pull_requests", { path });
export const pullRequest = (path: string, number: number) => invoke<R.PullRequest>("pull_request", { path, number });
export const pullDiscussion = (path: string, number: number) =>
  invoke<R.PullDiscussion>("pull_discussion", { path, number });
export const accounts = (path: string) => invoke<R.AccountDto[]>("accounts", { path });
export const connectAccount = (path: string, host: string, kind: string, username: string, secret: string) =>
  invoke<R.AccountDto>("connect_account", { path, host, kind, username, secret });
export const disconnectAccount = (path: string, host: string) => invoke<null>("disconnect_account", { path, host });
export const checkAccount = (host: string, kind: string, username: string, secret: string) =>
  invoke<string>("check_account", { host, kind, username, secret });
export const accountRepositories = (host: string, kind: string, query: string) =>
  invoke<R.AccountRepository[]>("account_repositories", { host, kind, query });
export const changeRequestUrl = (path: string, branch: string) =>
  invoke<string | null>("change_request_url", { path, branch });
