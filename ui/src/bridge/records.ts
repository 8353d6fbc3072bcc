// The records the back end answers with, as JSON. Field names and order as the back end writes
// them; the page reads them as plain data and never sends them back changed (except the two
// argument records at the end).

export type Oid = string;

// ---- Application shell ----

export type StartupView = string | null;
export type InstallKind = string;
export type SessionState = Record<string, unknown>;
export type MenuItemId =
  | "open"
  | "close-tab"
  | "refresh"
  | "settings"
  | "new-branch"
  | "restack"
  | "stash"
  | "view-history"
  | "view-changes"
  | "commands"
  | "cycle-theme"
  | "keyboard"
  | "check-updates";

export interface RepoChangedPayload {
  path: string;
  refs: boolean;
  worktree: boolean;
}

export interface EventPayloads {
  "repo-changed": RepoChangedPayload;
  menu: MenuItemId;
}

// ---- History and diffs ----

export interface OpenedRepoDto {
  path: string;
  name: string;
  head: string | null;
  detached: boolean;
}

export type RefKind = "head" | "branch" | "tag" | "remote";

export interface RefLabelDto {
  name: string;
  kind: RefKind;
}

export interface GraphEdgeDto {
  from: number;
  to: number;
  lane: number;
}

export interface GraphRowDto {
  id: Oid;
  short: string;
  summary: string;
  author: string;
  email: string;
  time: number;
  lane: number;
  connections: GraphEdgeDto[];
  refs: RefLabelDto[];
}

export interface CommitGraphDto {
  rows: GraphRowDto[];
  laneCount: number;
  tookMs: number;
}

export type ChangeStatus = "added" | "deleted" | "modified" | "renamed" | "copied";

export interface ChangedFileDto {
  path: string;
  status: ChangeStatus;
  additions: number;
  deletions: number;
}
export type CompareFileDto = ChangedFileDto;

export interface NoteDto {
  namespace: string;
  message: string;
}

export interface CommitDetailDto {
  id: Oid;
  short: string;
  summary: string;
  body: string;
  author: string;
  email: string;
  time: number;
  parents: Oid[];
  files: ChangedFileDto[];
  additions: number;
  deletions: number;
  notes: NoteDto[];
}

export interface DiffLineDto {
  origin: "+" | "-" | " " | "=" | ">" | "<";
  oldLine: number | null;
  newLine: number | null;
  content: string;
}

export interface HunkDto {
  header: string;
  lines: DiffLineDto[];
}

export interface FileDiffDto {
  path: string;
  hunks: HunkDto[];
  binary: boolean;
}

export interface BlameChunkDto {
  commit: Oid;
  short: string;
  author: string;
  time: number;
  summary: string;
  start: number;
  end: number;
  lines: string[];
}

export interface HistoryEntryDto {
  commit: Oid;
  short: string;
  summary: string;
  author: string;
  time: number;
  additions: number;
  deletions: number;
}

export interface HeadDescriptionDto {
  detached: boolean;
  branch: string | null;
  commit: Oid;
  summary: string;
  onBranches: string[];
}

// ---- Working tree and commits ----

export type StatusKind = "added" | "modified" | "deleted" | "renamed" | "typechange" | "untracked" | "conflicted";

export interface StatusEntryDto {
  path: string;
  staged: StatusKind | null;
  unstaged: StatusKind | null;
  conflicted: boolean;
}

export type IgnoreCandidateKind = "file" | "kind" | "directory";
export interface IgnoreCandidateDto {
  pattern: string;
  kind: IgnoreCandidateKind;
}
export interface IgnorePreviewDto {
  ignored: string[];
  tracked: string[];
}
export type CanIgnore = "yes" | "already" | "tracked";
export type IgnoreDestination = "shared" | "private";

export type IdentitySource = "local" | "inherited" | "unset";
export interface IdentityDto {
  name: string | null;
  email: string | null;
  source: IdentitySource;
}

export type SigningFormat = "none" | "openpgp" | "ssh" | "x509";

export interface StashDto {
  index: number;
  message: string;
  id: Oid;
}

export interface UndoableDto {
  branch: string;
  what: string;
  from: Oid;
  to: Oid;
  dirty: boolean;
}

// ---- Stacks and history editing ----

export type StackState = "current" | "needs-restack" | "landed" | "squashed";

export interface StackBranchDto {
  name: string;
  tip: Oid;
  parent: string | null;
  commitsAhead: number;
  rebaseFrom: Oid | null;
  state: StackState;
  isTrunk: boolean;
  landedIn: Oid | null;
}

export interface StacksDto {
  trunk: string;
  branches: StackBranchDto[];
}

export interface RestackDto {
  tip: Oid | null;
  dirty: boolean;
}

export interface RestackStashingDto {
  tip: Oid;
  inStash: boolean;
}

export type RewriteVerb = "pick" | "reword" | "drop" | "fixup" | "squash";

export interface RewriteStepDto {
  verb: RewriteVerb;
  commit: Oid;
  short: string;
  summary: string;
  author: string;
}

export interface AbsorbHunkDto {
  path: string;
  header: string;
  added: number;
  removed: number;
}
export interface AbsorbTargetDto {
  commit: Oid;
  short: string;
  summary: string;
  hunks: AbsorbHunkDto[];
}
export type UnplacedReason =
  | "new file — no commit owns it yet"
  | "those lines are already on the trunk"
  | "spans several commits, so you choose"
  | "nothing next to it to attribute it to";
export interface UnplacedHunkDto {
  path: string;
  header: string;
  reason: UnplacedReason;
}
export interface AbsorbPlanDto {
  targets: AbsorbTargetDto[];
  unplaced: UnplacedHunkDto[];
}

export interface PatchFileDto {
  path: string;
  subject: string;
}

export type PatchSeriesOutcome =
  | { state: "all"; commits: number }
  | { state: "conflicted"; applied: number; detail: string };

// ---- Branches, remotes and merging ----

export interface RemoteDto {
  name: string;
  url: string;
  kind: string;
  changeRequest: string;
  webUrl: string | null;
}

export type RemoteLanded = "no" | "merged" | "squashed";

export interface RemoteBranchDto {
  remote: string;
  name: string;
  full: string;
  tip: Oid;
  hasLocal: boolean;
  isHead: boolean;
  landed: RemoteLanded;
}

export interface TagDto {
  name: string;
  target: Oid;
  message: string | null;
  annotated: boolean;
}

export interface TrackingDto {
  branch: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  gone: boolean;
}

export interface AheadBehindDto {
  ahead: number;
  behind: number;
}

export interface NotDeletedDto {
  name: string;
  why: string;
}

export interface CheckoutDto {
  blocked: string[];
}

export interface StashedCheckoutDto {
  inStash: boolean;
}

export type MergeOutcome = "already-up-to-date" | "fast-forward" | "merged" | "conflicted";
export type ResetMode = "soft" | "mixed" | "hard";
export type PushForce = "lease" | "yes";

export type RepoOperation = "merge" | "rebase" | "cherry-pick" | "revert" | "apply-patch" | "none";
export type ConflictKind =
  | "both changed it"
  | "both added it"
  | "deleted here, changed there"
  | "changed here, deleted there";

export interface ConflictFileDto {
  path: string;
  kind: ConflictKind;
  hasBase: boolean;
  hasOurs: boolean;
  hasTheirs: boolean;
}

export interface ConflictsDto {
  operation: RepoOperation;
  oursLabel: string;
  theirsLabel: string;
  files: ConflictFileDto[];
}

export type ConflictSide = "base" | "ours" | "theirs";
export type ResolveSide = ConflictSide | "worktree";

// lineEnding and finalNewline describe the conflicted file as a whole (the same on every region):
// a resolution is written back with the file's own line ending, and without a final one when the
// file had none.
interface RegionFileShape {
  lineEnding?: string;
  finalNewline?: boolean;
}
export type RegionDto =
  | ({ kind: "settled"; lines: string[] } & RegionFileShape)
  | ({ kind: "hunk"; ours: string[]; theirs: string[]; base: string[] | null } & RegionFileShape);

export interface WorktreeDto {
  name: string;
  path: string;
  branch: string | null;
  isMain: boolean;
  isCurrent: boolean;
  missing: boolean;
}

export interface SubmoduleDto {
  name: string;
  path: string;
  url: string | null;
  recorded: Oid | null;
  checkedOut: Oid | null;
  initialised: boolean;
  modified: boolean;
}

// ---- Forge integration ----

export type ForgeKindWord = string;

export interface PullRequest {
  number: number;
  title: string;
  author: string;
  source: string;
  target: string;
  draft: boolean;
  url: string;
  comments: number;
}

export interface Review {
  author: string;
  state: string;
  body: string;
  submitted: string;
}

export interface ReviewComment {
  author: string;
  body: string;
  created: string;
  path: string | null;
  line: number | null;
  context: string | null;
  outdated: boolean;
}

export interface PullDiscussion {
  reviews: Review[];
  comments: ReviewComment[];
  conversation: ReviewComment[];
}

export interface AccountDto {
  host: string;
  kind: ForgeKindWord;
  username: string;
  connected: boolean;
  source: "remote" | "configured";
}

export interface AccountRepository {
  fullName: string;
  cloneUrl: string;
  description: string;
  private: boolean;
  defaultBranch: string;
}

// ---- Argument records ----

export interface FinishedDto {
  name: string;
  landedIn: Oid | null;
  squashed: boolean;
}

export interface RewriteStepInput {
  verb: RewriteVerb;
  commit: Oid;
  message?: string | null;
}
