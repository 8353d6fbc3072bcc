// Every read the workspace makes of a repository, with the scope whose change alters it. The
// repository reads are kept current for the shown repository; the reads that follow the selection
// (a commit's detail, a file's diff, blame…) are kept current while a view shows them.
import * as api from "../bridge/client";
import { commitGraphProgressively } from "../bridge/commitGraph";
import type { CommitGraphDto, SigningFormat } from "../bridge/records";
import { readDef, sameAnswer, type AnyRead } from "./queries";

// The graph answers its own timing, which differs on every read: two graphs with the same rows
// are the same graph.
const sameGraph = (a: CommitGraphDto, b: CommitGraphDto) =>
  a.laneCount === b.laneCount && a.rows.length === b.rows.length && sameAnswer(a.rows, b.rows);

export const READS = {
  // A summary that cannot be read again (the folder went away) stays: the next action says why.
  summary: readDef({ command: "open_repository", scope: "refs", witness: true, keepOnFailure: true, call: api.openRepository }),
  workingTree: readDef({ command: "working_tree", scope: "worktree", fallback: [], call: api.workingTree }),
  conflicts: readDef({ command: "conflicts", scope: "worktree", fallback: null, call: api.conflicts }),
  graph: readDef({
    command: "commit_graph",
    scope: "refs",
    heavy: true,
    keepOnFailure: true,
    same: sameGraph,
    call: api.commitGraph,
    callInParts: (first, path: string) => commitGraphProgressively(path, first),
  }),
  stacks: readDef({ command: "stacks", scope: "refs", heavy: true, fallback: null, call: api.stacks }),
  remoteBranches: readDef({ command: "remote_branches", scope: "refs", heavy: true, fallback: [], call: api.remoteBranches }),
  tags: readDef({ command: "tags", scope: "refs", heavy: true, fallback: [], call: api.tags }),
  trackingAll: readDef({ command: "tracking_all", scope: "refs", heavy: true, fallback: [], call: api.trackingAll }),
  stashes: readDef({ command: "stashes", scope: "refs", witness: true, fallback: [], call: api.stashes }),
  undoable: readDef({ command: "undoable", scope: "refs", witness: true, fallback: null, call: api.undoable }),
  worktrees: readDef({ command: "worktrees", scope: "refs", witness: true, fallback: [], call: api.worktrees }),
  headDescription: readDef({ command: "head_description", scope: "refs", witness: true, fallback: null, call: api.headDescription }),
  submodules: readDef({ command: "submodules", scope: "refs", fallback: [], call: api.submodules }),
  remotes: readDef({ command: "remotes", scope: "all", fallback: [], call: api.remotes }),
  identity: readDef({ command: "identity", scope: "all", fallback: null, call: api.identity }),
  signing: readDef({ command: "signing", scope: "all", fallback: "none" as SigningFormat, call: api.signing }),

  // Reads with arguments: the head's tracking and message, and what the views select.
  tracking: readDef({ command: "tracking", scope: "refs", fallback: null, call: api.tracking }),
  commitDetail: readDef({ command: "commit_detail", scope: "refs", call: api.commitDetail }),
  fileDiff: readDef({ command: "file_diff", scope: "worktree", call: api.fileDiff }),
  compareFile: readDef({ command: "compare_file", scope: "refs", call: api.compareFile }),
  compare: readDef({ command: "compare", scope: "refs", call: api.compare }),
  blame: readDef({ command: "blame", scope: "refs", call: api.blame }),
  fileHistory: readDef({ command: "file_history", scope: "refs", call: api.fileHistory }),
} as const;

// The reads that stand for a repository: kept current for the one shown. In the order they are
// asked for, the quick ones and the graph first: a host that answers one call at a time (the test
// host) answers them before the slow ones.
export const REPOSITORY_READS: readonly AnyRead[] = [
  READS.summary,
  READS.workingTree,
  READS.conflicts,
  READS.graph,
  READS.headDescription,
  READS.stashes,
  READS.undoable,
  READS.worktrees,
  READS.submodules,
  READS.remotes,
  READS.identity,
  READS.signing,
  READS.tags,
  READS.trackingAll,
  READS.remoteBranches,
  READS.stacks,
];
